// The heap: blocks come and go without overlapping, freed neighbours merge,
// the top follows the highest block, and a limited end is kept to.
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The room a resident copy keeps for its popups.
constexpr uint16_t PopupRoom = 4000;

class Heap : public ::testing::Test {
   protected:
    void SetUp() override {
        InitialiseHeap();
        ASSERT_TRUE(SetHeapEnd(HeapBottom() + PopupRoom));
    }

    // Reserves a block and fills it with a pattern of its own.
    uint8_t* Take(uint16_t bytes) {
        auto* p = static_cast<uint8_t*>(HeapAllocate(bytes));
        if (p) {
            for (uint16_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(next_ + i);
            blocks_.push_back({p, bytes, next_});
            next_ = static_cast<uint8_t>(next_ + 37);
        }
        return p;
    }
    bool Give(uint8_t* p) {
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (it->At == p) {
                const uint16_t bytes = it->Bytes;
                blocks_.erase(it);
                return HeapFree(p, bytes);
            }
        ADD_FAILURE() << "not a block of this test";
        return false;
    }
    // Every block still reserved holds what was written into it.
    void ExpectBlocksIntact() {
        for (const auto& b : blocks_)
            for (uint16_t i = 0; i < b.Bytes; ++i)
                ASSERT_EQ(b.At[i], static_cast<uint8_t>(b.Pattern + i))
                    << "block of " << b.Bytes << " byte " << i;
    }

    struct Block {
        uint8_t* At;
        uint16_t Bytes;
        uint8_t Pattern;
    };
    std::vector<Block> blocks_;
    uint8_t next_ = 1;
};

TEST_F(Heap, FreedAlternateBlocksAreReusedAndMergeWhenTheirNeighbourGoes) {
    uint8_t* a = Take(1000);
    uint8_t* b = Take(1000);
    uint8_t* c = Take(1000);
    uint8_t* d = Take(1000);
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(LargestFreeBlock(), 0);
    EXPECT_EQ(HeapAllocate(1), nullptr);

    ASSERT_TRUE(Give(a));
    ASSERT_TRUE(Give(c));
    EXPECT_EQ(LargestFreeBlock(), 1000);
    EXPECT_EQ(HeapAllocate(1001), nullptr);
    EXPECT_EQ(HeapAllocate(2000), nullptr);  // a and c are not neighbours

    // With b gone, a, b and c are one block.
    ASSERT_TRUE(Give(b));
    EXPECT_EQ(LargestFreeBlock(), 3000);
    uint8_t* big = Take(2000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big, a);
    uint8_t* rest = Take(1000);
    EXPECT_EQ(rest, c);
    EXPECT_EQ(LargestFreeBlock(), 0);
    ExpectBlocksIntact();
}

TEST_F(Heap, TheLargestFreeBlockIsWhatARequestGets) {
    // Odd sizes, freed out of order, leave holes of several sizes.
    uint8_t* p[6];
    const uint16_t sizes[6] = {13, 501, 7, 999, 250, 1};
    for (int i = 0; i < 6; ++i) ASSERT_NE(p[i] = Take(sizes[i]), nullptr);
    ASSERT_TRUE(Give(p[1]));
    ASSERT_TRUE(Give(p[3]));
    ASSERT_TRUE(Give(p[4]));  // merges with p[3]'s hole
    // Fill the room above the top, so the holes are all there is.
    while (LargestFreeBlock() > 0 && HeapTop() != HeapEnd() &&
           Take(static_cast<uint16_t>(HeapEnd() - HeapTop()))) {
    }
    const uint16_t largest = LargestFreeBlock();
    EXPECT_GE(largest, 999 + 250);
    EXPECT_EQ(HeapAllocate(static_cast<uint16_t>(largest + 1)), nullptr);
    uint8_t* got = Take(largest);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, p[3]);
    ExpectBlocksIntact();
}

TEST_F(Heap, ARefusedRequestChangesNothing) {
    ASSERT_NE(Take(3000), nullptr);
    uint8_t* const top = HeapTop();
    const uint16_t largest = LargestFreeBlock();
    EXPECT_EQ(largest, 1000);
    for (uint16_t bytes : {uint16_t{1001}, uint16_t{4000}, uint16_t{0xFFFF}, uint16_t{0}})
        EXPECT_EQ(HeapAllocate(bytes), nullptr) << bytes;
    EXPECT_EQ(HeapTop(), top);
    EXPECT_EQ(LargestFreeBlock(), largest);
    EXPECT_NE(Take(1000), nullptr);
    ExpectBlocksIntact();
}

TEST_F(Heap, TheTopFollowsTheHighestBlockInUse) {
    EXPECT_EQ(HeapTop(), HeapBottom());
    uint8_t* a = Take(100);
    uint8_t* b = Take(200);
    uint8_t* c = Take(30);
    EXPECT_EQ(HeapTop(), HeapBottom() + 332);  // 30 is reserved as whole granules
    ASSERT_TRUE(Give(b));
    EXPECT_EQ(HeapTop(), HeapBottom() + 332);
    // Freeing the highest block also gives back the free block below it.
    ASSERT_TRUE(Give(c));
    EXPECT_EQ(HeapTop(), a + 100);
    ASSERT_TRUE(Give(a));
    EXPECT_EQ(HeapTop(), HeapBottom());
    EXPECT_EQ(LargestFreeBlock(), PopupRoom);
}

TEST_F(Heap, TheEndCannotGoBelowTheTopNorBeyondTheArea) {
    ASSERT_NE(Take(100), nullptr);
    uint8_t* const end = HeapEnd();
    EXPECT_FALSE(SetHeapEnd(HeapTop() - 4));
    EXPECT_EQ(HeapEnd(), end);
    InitialiseHeap();
    blocks_.clear();
    uint8_t* const areaEnd = HeapEnd();
    EXPECT_FALSE(SetHeapEnd(areaEnd + 1));
    EXPECT_EQ(HeapEnd(), areaEnd);

    // Lowered to the top, the heap grants nothing more until raised again.
    ASSERT_NE(Take(100), nullptr);
    ASSERT_TRUE(SetHeapEnd(HeapTop()));
    EXPECT_EQ(LargestFreeBlock(), 0);
    EXPECT_EQ(HeapAllocate(4), nullptr);
    // An end between granules: the part granule above the last whole one is no use.
    ASSERT_TRUE(SetHeapEnd(HeapTop() + PopupRoom + 3));
    EXPECT_EQ(LargestFreeBlock(), PopupRoom);
    EXPECT_NE(Take(PopupRoom), nullptr);
    ExpectBlocksIntact();
}

TEST_F(Heap, FreeingWhatIsNotAReservedBlockIsRefused) {
    uint8_t* a = Take(100);
    uint8_t* b = Take(100);
    ASSERT_TRUE(a && b);
    ASSERT_NE(Take(100), nullptr);
    uint8_t outside[8];
    EXPECT_FALSE(HeapFree(nullptr, 100));
    EXPECT_FALSE(HeapFree(outside, 8));
    EXPECT_FALSE(HeapFree(HeapTop(), 4));  // above the used heap
    EXPECT_FALSE(HeapFree(a, 4000));       // runs past the top
    ASSERT_TRUE(Give(b));
    EXPECT_FALSE(HeapFree(b, 100));     // freed twice
    EXPECT_FALSE(HeapFree(a + 96, 8));  // reaches into the free block
    EXPECT_EQ(LargestFreeBlock(), PopupRoom - 300);
    EXPECT_EQ(Take(100), b);
    ExpectBlocksIntact();
}

}  // namespace
