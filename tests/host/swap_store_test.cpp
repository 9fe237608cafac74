// The swap store on the simulated PC: which store the planner picks, the
// swap path check, the store prepared and the image written, the exchange
// with the foreground's memory for EMS, XMS and the disk, the fatal stop
// when a transfer fails, the message row, and the release.
#include "swap/swap_store.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "fixture.h"
#include "platform/heap.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "resident/scheduler.h"
#include "resident/swap_exchange.h"
#include "stored_image.h"
#include "swap/initial_image.h"
#include "swap/swap_planning.h"
#include "swap/xms_driver.h"

namespace {

namespace fs = std::filesystem;

// Tests how a store for the program's image is chosen, prepared, exchanged with memory and
// released. StartKernel brings the program up on a simulated PC, directly or through Machine;
// Prepare then makes the store and writes the first image, and ExchangeImage swaps image and
// region, one call in and one call out. The tests share the program's globals, chiefly Kernel and
// SwapPlanner, so the kernel must be started before these are read or set. Fill overwrites the
// program's own variables in the region, so the image has to be put back before a test goes on to
// other work.
enum class Store { Ems, Xms, Disk, None };

// Gives failures and parameterised tests a readable name. Where two results are compared, one side
// is wrapped in std::string so that the text is compared and not the pointers.
const char* Name(Store s) {
    return s == Store::Ems ? "EMS" : s == Store::Xms ? "XMS" : s == Store::Disk ? "disk" : "none";
}

// The program started as start-up starts it, up to the kernel's hooks.
void StartKernel(sim::SimPc& pc) {
    test::StartProgram(pc);
    DetectXmsDriver();
    InitialiseManager();
    OfferKernelServices();
    InitialiseKernel();
    InstallManager();
}

// Paragraphs to keep for a swap image of exactly `bytes` (a multiple of 16).
uint16_t ParagraphsFor(int32_t bytes) {
    const FarPointer start = SwapImageStartAddress();
    // Turns the end of the image into a paragraph count from the PSP. With the PSP at 1000h, the
    // image at 1010h:0100h and 40,000 bytes, this is 10h + (256 + 40,000) / 16 = 16 + 2,516 =
    // 2,532. The division is exact only when the start offset is a multiple of 16 too.
    return static_cast<uint16_t>(start.Segment + (start.Offset + bytes) / 16 - Kernel.ProgramPsp);
}

// EMS is asked first whatever the preference, so EmsSufficient itself has to say no when PreferEms
// is false and XMS would do. The second and third planner cases pin that down. None means that
// neither memory store fits; the disk is not considered here.
Store Planned(uint16_t paragraphs) {
    if (EmsSufficient(paragraphs)) return Store::Ems;
    if (XmsSufficient(paragraphs)) return Store::Xms;
    return Store::None;
}

// XmsLargestKb limits the largest single free block; 0 sets no limit of its own, as the cases with
// 79 KB and 0 show.
struct PlannerCase {
    const char* What;
    uint32_t EmsKb, XmsKb, XmsLargestKb;
    bool EmsRemote, PreferEms;
    Store Expected;
};

TEST(SwapPlanning, TheStoreThatCanHoldTheImageWins) {
    // A 40,000-byte image: 3 EMS pages (48 KB), (80,000 + 1,023) div 1,024 =
    // 79 KB of XMS in one block.
    const PlannerCase cases[] = {
        {"both enough, no options", 48, 79, 0, false, true, Store::Ems},
        {"both enough, PreferEms false", 48, 79, 0, false, false, Store::Xms},
        {"only EMS enough, PreferEms false", 48, 78, 0, false, false, Store::Ems},
        {"only XMS enough, PreferEms true", 32, 79, 0, false, true, Store::Xms},
        {"neither", 32, 78, 0, false, true, Store::None},
        {"XMS largest block too small, total enough", 0, 200, 78, false, true, Store::None},
        {"EMS only as a remote handle", 48, 0, 0, true, true, Store::None},
    };
    // The amounts sit right at the limits: 32 KB is two EMS pages of 16 KB, one too few, and 78 KB
    // is one short of the 79 KB that two copies of the image need under XMS.
    for (const PlannerCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto dir = test::FreshFolder();
        sim::MachineConfig config = test::Config(dir);
        config.EmsKb = c.EmsKb;
        config.XmsKb = c.XmsKb;
        config.XmsLargestKb = c.XmsLargestKb;
        config.EmsRemote = c.EmsRemote;
        // With one pool behind both, the two amounts would not be independent, and a case could
        // not make one store too small while the other is big enough.
        config.SharedEmsXmsPool = false;
        sim::SimPc pc{config};
        StartKernel(pc);
        SwapPlanner = {true, true, c.PreferEms};
        const uint16_t p = ParagraphsFor(40000);
        // The expected stores hold for exactly 40,000 bytes, so a rounding slip in ParagraphsFor
        // must stop the case here and not show up as a wrong store.
        ASSERT_EQ(SwapImageBytes(p), 40000);
        EXPECT_EQ(Name(Planned(p)), std::string(Name(c.Expected)));
    }
}

TEST(SwapPlanning, SizesFromThePsp) {
    sim::SimPc pc{test::Config(test::FreshFolder())};
    StartKernel(pc);
    const FarPointer top = ProgramAddress(HeapTop());
    // The final 1 counts the paragraph the heap top lies in. A top 16 paragraphs above the PSP
    // with offset 8 gives 16 + 0 + 1 = 17.
    EXPECT_EQ(UsedParagraphs(), top.Segment + top.Offset / 16 - sim::ProgramSegment + 1);
    // The word at offset 2 of a PSP is the segment just past the memory DOS gave the program.
    EXPECT_EQ(BlockParagraphs(), PeekWord(sim::ProgramSegment, 2) - sim::ProgramSegment);
    const FarPointer start = SwapImageStartAddress();
    EXPECT_EQ(SwapImageBytes(300),
              16 * (sim::ProgramSegment + 300) - (16 * int32_t{start.Segment} + start.Offset));
}

// The path is tried by creating the file; whatever the answer, the disk is
// left as it was.
TEST(SwapPath, TriesTheFileAndCountsTheFreeSpace) {
    auto dir = test::FreshFolder();
    sim::MachineConfig config = test::Config(dir);
    config.FreeDiskBytes = 80002;  // exactly two copies of 40,001 bytes
    sim::SimPc pc{config};
    StartKernel(pc);
    EXPECT_TRUE(CheckSwapPath("C:\\", "TALVO1.$$$", 40001, false));
    EXPECT_FALSE(CheckSwapPath("C:\\", "TALVO1.$$$", 40002, false));
    EXPECT_TRUE(fs::is_empty(dir)) << "no file left by the tries";
    EXPECT_TRUE(CheckSwapPath("C:\\", "TALVO1.$$$", 80002, true));
    EXPECT_FALSE(CheckSwapPath("C:\\NOWHERE\\", "TALVO1.$$$", 100, false)) << "path not found";
    EXPECT_FALSE(CheckSwapPath("Q:\\", "TALVO1.$$$", 100, false)) << "invalid drive";
    EXPECT_TRUE(CheckSwapPath("", "TALVO1.$$$", 100, false)) << "the current drive";
}

// Free space as int 21h AH=36h reports it (sectors a cluster x bytes a
// sector x free clusters) counts up to 2 GiB: a product past 2^31 is no
// negative count and one past 2^32 is not what is left of it in 32 bits.
TEST(SwapPath, FreeSpacePast2GiBCountsAs2GiB) {
    struct Case {
        const char* What;
        uint16_t Sectors, Bytes, Clusters;
        int32_t Free;
        bool Room;  // for two images of 40,000 bytes
    };
    const Case cases[] = {
        {"38,912 bytes", 4, 512, 19, 38912, false},
        {"2^31 - 32 KiB", 64, 512, 65535, 2147450880, true},
        {"2^31", 128, 512, 32768, 0x7FFFFFFF, true},
        {"between 2^31 and 2^32", 128, 512, 65535, 0x7FFFFFFF, true},
        {"2^32", 0x8000, 512, 256, 0x7FFFFFFF, true},
        {"2^32 + 16 MiB", 0x8000, 512, 257, 0x7FFFFFFF, true},
        {"the largest fields (AX = FFFFh: no drive)", 0xFFFE, 0xFFFF, 0xFFFF, 0x7FFFFFFF, true},
        {"an invalid drive", 0xFFFF, 0, 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        sim::SimPc pc{test::Config(test::FreshFolder())};
        StartKernel(pc);
        const FarPointer dos = pc.Vector(0x21);
        const FarPointer answering = pc.AddHostRoutine([&pc, &c, dos](Registers& r) {
            if (HighByte(r.AX) != 0x36) {
                pc.MakeCurrent();
                return CallHandler(dos, 0x21, r);
            }
            r.AX = c.Sectors;
            r.CX = c.Bytes;
            r.BX = c.Clusters;
        });
        WriteVector(0x21, answering);
        EXPECT_EQ(DiskFreeBytes(3), c.Free);
        EXPECT_EQ(CheckSwapPath("C:\\", "TALVO1.$$$", 40000, false), c.Room);
        WriteVector(0x21, dos);
    }
}

// A swap file already there (a resident copy's image) is never created
// anew, whether DOS would refuse that (hidden and system) or not (a drive
// that keeps no attributes, as a folder of the host in DOSBox).
TEST(SwapPath, ASwapFileAlreadyThereIsAcceptedUnchanged) {
    // 6 is the hidden bit (2) plus the system bit (4); 0 is a plain file. Both must keep their
    // three bytes and their attributes, as creating the file anew would cut it to nothing.
    for (const uint8_t attributes : {6, 0}) {
        SCOPED_TRACE(attributes);
        auto dir = test::FreshFolder();
        sim::SimPc pc{test::Config(dir)};
        StartKernel(pc);
        test::WriteFile(dir / "TALVO1.$$$", {1, 2, 3});
        pc.SetAttributes("TALVO1.$$$", attributes);
        EXPECT_TRUE(CheckSwapPath("C:\\", "TALVO1.$$$", 1000, false));
        EXPECT_EQ(test::ReadFile(dir / "TALVO1.$$$"), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(pc.Attributes("TALVO1.$$$"), attributes);
    }
}

// ---- the store prepared, the image written, and the exchange ----

struct Machine {
    fs::path Dir = test::FreshFolder();
    sim::SimPc Pc;
    // Dir is declared before Pc and so exists when this runs; swapping the two members would read
    // it before it is built. The comma expression puts the folder into the config and then hands
    // that config to Pc, which needs it on construction.
    explicit Machine(sim::MachineConfig config) : Pc((config.DiskFolder = Dir.string(), config)) {
        StartKernel(Pc);
    }
};

// Takes away the memory stores a test does not want, which forces the planner's hand. For
// Store::Disk both amounts become 0, so the disk is what remains.
sim::MachineConfig StoreConfig(Store store) {
    sim::MachineConfig c;
    c.SharedEmsXmsPool = false;
    if (store != Store::Ems) c.EmsKb = 0;
    if (store != Store::Xms) c.XmsKb = 0;
    return c;
}

// The swap region as the memory holds it now (the program's image through
// the machine's window on it).
uint32_t RegionLinear() { return Kernel.ImageStart.Segment * 16u + Kernel.ImageStart.Offset; }

// Returns a copy, so a snapshot taken here keeps its bytes through later Fill and ExchangeImage
// calls.
std::vector<uint8_t> Region(sim::SimPc& pc, uint32_t bytes) {
    std::vector<uint8_t> r(bytes);
    for (uint32_t i = 0; i < bytes; ++i) r[i] = pc.Read8(RegionLinear() + i);
    return r;
}

// Whatever a foreground program leaves in the memory the resident copy
// gave back: a pattern no image has. Written through the machine, as the
// region holds the program's own variables.
std::vector<uint8_t> ForegroundBytes(uint32_t bytes) {
    std::vector<uint8_t> f(bytes);
    // The i / 251 term breaks the 256-byte period that i * 7 alone would have, so data put back
    // 256 bytes off is noticed. Byte 0 is 5Ah, and byte 256 is 1,792 + 1 + 90, which leaves 5Bh.
    for (uint32_t i = 0; i < bytes; ++i) f[i] = static_cast<uint8_t>(i * 7 + i / 251 + 0x5A);
    return f;
}

// Splits each linear address into a segment and an offset of 0 to 15, so 12345h becomes
// 1234h:0005h and no offset can wrap. After this the program's variables in the region are gone
// until the image comes back.
void Fill(sim::SimPc&, const std::vector<uint8_t>& bytes) {
    const uint32_t start = RegionLinear();
    for (uint32_t i = 0; i < bytes.size(); ++i)
        PokeByte(static_cast<uint16_t>((start + i) >> 4), static_cast<uint16_t>((start + i) & 15),
                 bytes[i]);
}

const PathText ImageFile = "C:\\TALVO1.$$$";
const PathText ExchangeFile = "C:\\TALVO2.$$$";

// Prepares the store for an image of `bytes` (a multiple of 16) and, for
// an odd count, writes the image once more with one byte less than that.
bool Prepare(int32_t bytes, bool odd) {
    SwapPlanner = {true, true, true};
    const FarPointer start = SwapImageStartAddress();
    // An absolute segment, unlike the count from the PSP that ParagraphsFor returns.
    const auto top = static_cast<uint16_t>(start.Segment + (start.Offset + bytes) / 16);
    if (!PrepareSwapStore(top, ImageFile, ExchangeFile)) return false;
    if (odd) {
        // Lowered after the store has been made, so the store keeps its size for the even image
        // while the image written again, and each later exchange, covers 39,999 bytes.
        Kernel.Store.SwapByteCount -= 1;
        return WriteInitialImage();
    }
    return true;
}

// Reads what the preparation recorded in Kernel, not what the planner would say, so a fallback to
// the disk shows up here.
Store Chosen() {
    if (Kernel.OptionWord & Option::StoreEms) return Store::Ems;
    if (Kernel.OptionWord & Option::StoreXms) return Store::Xms;
    return Kernel.Store.DiskInUse ? Store::Disk : Store::None;
}

class Exchange : public ::testing::TestWithParam<std::tuple<Store, bool>> {};

TEST_P(Exchange, ImageInAndForegroundOutByteForByte) {
    const auto [store, odd] = GetParam();
    Machine m{StoreConfig(store)};
    const int32_t even = 40000;
    ASSERT_TRUE(Prepare(even, odd));
    ASSERT_EQ(Name(Chosen()), std::string(Name(store)));
    const uint32_t s = Kernel.Store.SwapByteCount;
    ASSERT_EQ(s, odd ? 39999u : 40000u);
    if (store == Store::Ems) EXPECT_EQ(Kernel.Store.StoreUnits, 3);
    if (store == Store::Xms) EXPECT_EQ(Kernel.Store.StoreUnits, 79);
    EXPECT_EQ(Kernel.SwapResident, 1);

    // One byte beyond the region belongs to the foreground as well.
    const std::vector<uint8_t> image = Region(m.Pc, s);
    const std::vector<uint8_t> foreground = ForegroundBytes(s + 16);
    const std::vector<uint8_t> foregroundRegion(foreground.begin(), foreground.begin() + s);
    for (int popup = 0; popup < 2; ++popup) {
        SCOPED_TRACE(popup);
        // Between popups the foreground owns the memory.
        Fill(m.Pc, foreground);
        ASSERT_TRUE(ExchangeImage(true));
        EXPECT_TRUE(Region(m.Pc, s) == image) << "the image is back";
        std::vector<uint8_t> beyond = Region(m.Pc, s + 16);
        if (store != Store::Xms || !odd)
            EXPECT_TRUE(std::equal(beyond.begin() + s, beyond.end(), foreground.begin() + s))
                << "nothing beyond the region touched";
        ASSERT_TRUE(ExchangeImage(false));
        EXPECT_TRUE(Region(m.Pc, s + 16) == foreground) << "the foreground is back";
    }
    if (store == Store::Disk) {
        EXPECT_TRUE(fs::exists(m.Dir / "TALVO1.$$$"));
        EXPECT_FALSE(fs::exists(m.Dir / "TALVO2.$$$"));
        EXPECT_EQ(m.Pc.Attributes("TALVO1.$$$"), 6);
        EXPECT_TRUE(test::ReadFile(m.Dir / "TALVO1.$$$") == image);
    }
    Fill(m.Pc, image);  // the program's own variables back for the rest of the test
}

INSTANTIATE_TEST_SUITE_P(Stores, Exchange,
                         ::testing::Combine(::testing::Values(Store::Ems, Store::Xms, Store::Disk),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Test names may hold letters and digits only and must differ, which
                             // gives names such as EMSOdd and diskEven.
                             return std::string(Name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "Odd" : "Even");
                         });

TEST(SwapStore, TheDiskStoreIsOneHiddenSystemFileOfTheImage) {
    Machine m{StoreConfig(Store::Disk)};
    test::WriteFile(m.Dir / "TALVO1.$$$", {9, 9});  // left by an earlier copy
    // 7 adds the read-only bit to hidden and system. The preparation has to get past that and
    // replace the two old bytes, whereas CheckSwapPath leaves a file it finds as it is.
    m.Pc.SetAttributes("TALVO1.$$$", 7);
    ASSERT_TRUE(Prepare(40000, false));
    EXPECT_EQ(Chosen(), Store::Disk);
    EXPECT_STREQ(Kernel.Store.ImageFileName, "C:\\TALVO1.$$$");
    EXPECT_STREQ(Kernel.Store.ExchangeFileName, "C:\\TALVO2.$$$");
    EXPECT_EQ(fs::file_size(m.Dir / "TALVO1.$$$"), 40000u);
    EXPECT_EQ(m.Pc.Attributes("TALVO1.$$$"), 6);
    EXPECT_FALSE(fs::exists(m.Dir / "TALVO2.$$$"));
    EXPECT_TRUE(test::ReadFile(m.Dir / "TALVO1.$$$") == Region(m.Pc, 40000));
}

TEST(SwapStore, ARefusedAllocationFallsBackToTheDisk) {
    for (Store store : {Store::Ems, Store::Xms}) {
        SCOPED_TRACE(Name(store));
        Machine m{StoreConfig(store)};
        // The free amounts still look sufficient, so the planner settles on the memory store and
        // the refusal comes only at the allocation. The limit for the store that is absent has no
        // effect.
        m.Pc.Faults().EmsAllocationsLeft = 0;
        m.Pc.Faults().XmsAllocationsLeft = 0;
        ASSERT_TRUE(Prepare(40000, false));
        EXPECT_EQ(Name(Chosen()), std::string("disk"));
        EXPECT_FALSE(Kernel.OptionWord & (Option::StoreEms | Option::StoreXms));
        EXPECT_EQ(fs::file_size(m.Dir / "TALVO1.$$$"), 40000u);
    }
}

// Preparing is stricter than CheckSwapPath: 80,000 free bytes for two images of 40,000 are
// refused, and 80,001 are accepted.
TEST(SwapStore, TheDiskNeedsMoreThanTwoImagesAndANameThatFits) {
    struct Case {
        const char* What;
        uint32_t FreeBytes;
        PathText Image;
        bool Prepared;
    };
    // Folders of 8.3 names: six of nine characters make a name of 67.
    const std::string folders67 = "DIRNAME1\\DIRNAME2\\DIRNAME3\\DIRNAME4\\DIRNAME5\\DIRNAME6\\";
    // The last folder is one character longer: 3 for the drive and root, 45 for five folders, 10
    // for this one and 10 for the file name make 68. The other chain has 3 + 54 + 10 = 67.
    const std::string folders68 = "DIRNAME1\\DIRNAME2\\DIRNAME3\\DIRNAME4\\DIRNAME5\\DIRNAME.X\\";
    auto named = [](const std::string& folders) {
        PathText p = "C:\\";
        p.Append(folders.c_str());
        p.Append("TALVO1.$$$");
        return p;
    };
    const PathText long67 = named(folders67), long68 = named(folders68);
    ASSERT_EQ(long67.Length, 67);
    ASSERT_EQ(long68.Length, 68);
    const Case cases[] = {
        {"exactly two images free", 80000, ImageFile, false},
        {"one byte more", 80001, ImageFile, true},
        {"a 67-character name", 1u << 20, long67, true},
        {"a 68-character name", 1u << 20, long68, false},
        {"an empty name", 1u << 20, PathText(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        sim::MachineConfig config = StoreConfig(Store::Disk);
        config.FreeDiskBytes = c.FreeBytes;
        Machine m{config};
        // Both folder chains exist in each case, so the 68-character name can be refused for its
        // length only and not for a missing path. The host wants forward slashes.
        for (const std::string& folders : {folders67, folders68}) {
            std::string host = folders;
            std::replace(host.begin(), host.end(), '\\', '/');
            fs::create_directories(m.Dir / host);
        }
        SwapPlanner = {true, true, true};
        const FarPointer start = SwapImageStartAddress();
        const auto top = static_cast<uint16_t>(start.Segment + (start.Offset + 40000) / 16);
        EXPECT_EQ(PrepareSwapStore(top, c.Image, ExchangeFile), c.Prepared);
    }
}

TEST(SwapStore, AFailedFirstWriteEndsTheProgramWithItsMessage) {
    for (Store store : {Store::Ems, Store::Xms, Store::Disk}) {
        SCOPED_TRACE(Name(store));
        Machine m{StoreConfig(store)};
        m.Pc.Faults().EmsMapsLeft = 1;
        m.Pc.Faults().XmsMovesLeft = 0;
        m.Pc.Faults().DiskBytesLeft = 20000;
        ManagerFlags.WentResident = true;
        ManagerFlags.SwapRequested = true;
        const FarPointer timer = Kernel.VectorSlots[1].PreviousHandler;
        EXPECT_EQ(test::RunToEnd([] { Prepare(40000, false); }), 1);
        EXPECT_TRUE(test::Shows(m.Pc, "Error attempting to swap memory - program aborting"));
        EXPECT_FALSE(ManagerFlags.WentResident);
        EXPECT_TRUE(m.Pc.Vector(0x08) == timer) << "the hooks are gone, as for a direct run";
        EXPECT_TRUE(fs::is_empty(m.Dir)) << "no part of the image left on the disk";
    }
}

TEST(SwapStore, BusyComPortsAreLeftAlone) {
    sim::SimPc pc{test::Config(test::FreshFolder())};
    StartKernel(pc);
    // 2F9h is the interrupt enable register, one above COM2's base of 2F8h, and bit 0 turns on the
    // receive interrupt. COM1's register is not touched, so its LeaveAlone stays 0.
    OutPort(0x2F9, 0x01);  // COM2's receive interrupt in use (a serial mouse)
    MarkBusyComPorts();
    EXPECT_EQ(Kernel.SerialPorts[0].LeaveAlone, 0);
    EXPECT_EQ(Kernel.SerialPorts[1].LeaveAlone, 1);
}

// ---- failures during a popup's exchange ----

// What a store holds, to see that a refused exchange leaves it as it was:
// the EMS pages, the XMS block or the swap files (names, attributes, bytes).
std::vector<uint8_t> StoreContents(sim::SimPc& pc, Store store, const fs::path& dir) {
    std::vector<uint8_t> out;
    if (store == Store::Ems) {
        for (uint16_t page = 0; page < Kernel.Store.StoreUnits; ++page) {
            Registers r{};
            r.AX = 0x4400;
            r.BX = page;
            r.DX = Kernel.Store.StoreHandle;
            CallInterrupt(0x67, r);
            const uint8_t* frame = pc.Memory() + Kernel.Store.FrameSegment * 16u;
            out.insert(out.end(), frame, frame + 16384);
        }
    } else if (store == Store::Xms) {
        // Slot 0, the image's (slot 1 is the foreground's during a popup),
        // through conventional memory above the region, 16 KB at a time.
        const uint32_t scratch = 0x60000;
        const uint32_t slot = (Kernel.Store.SwapByteCount + 1) & ~1u;
        for (uint32_t at = 0; at < slot; at += 16384) {
            const uint32_t n = std::min<uint32_t>(16384, slot - at);
            const XmsMoveRecord move{n, Kernel.Store.StoreHandle, at, 0, scratch << 12};
            test::MoveXms(move);
            out.insert(out.end(), pc.Memory() + scratch, pc.Memory() + scratch + n);
        }
    } else {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("TALVO", 0) != 0) continue;
            out.insert(out.end(), name.begin(), name.end());
            out.push_back(pc.Attributes(name));
            const std::vector<uint8_t> bytes = test::ReadFile(entry.path());
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    return out;
}

// Coming in, a store that cannot give the image back whole, or gives back
// another image than went in, is refused: the foreground's memory is as it
// was, the store too, and once the fault is gone the next exchange works.
TEST(SwapExchange, AnImageThatCannotComeInWholeIsRefusedWithTheForegroundIntact) {
    struct Case {
        const char* What;
        Store Kind;
        // A fault of the driver or the disk (lifted after the exchange), or
        // a change another program made to the store.
        void (*Inject)(sim::InjectedFaults&);
        void (*Change)(Machine&);
    };
    const Case cases[] = {
        {"EMS: the first page not mapped", Store::Ems,
         [](sim::InjectedFaults& f) { f.EmsMapsLeft = 0; }, nullptr},
        {"XMS: the first move refused", Store::Xms,
         [](sim::InjectedFaults& f) { f.XmsMovesLeft = 0; }, nullptr},
        {"disk: full before swap file 2 is written", Store::Disk,
         [](sim::InjectedFaults& f) { f.DiskBytesLeft = 3584; }, nullptr},
        {"disk: swap file 1 cut to 1,024 bytes", Store::Disk, nullptr,
         [](Machine& m) { fs::resize_file(m.Dir / "TALVO1.$$$", 1024); }},
        {"disk: swap file 1 deleted", Store::Disk, nullptr,
         [](Machine& m) { fs::remove(m.Dir / "TALVO1.$$$"); }},
        {"EMS: the image changed", Store::Ems, nullptr,
         [](Machine& m) { test::ChangeStoredImage(m.Pc, m.Dir); }},
        {"XMS: the image changed", Store::Xms, nullptr,
         [](Machine& m) { test::ChangeStoredImage(m.Pc, m.Dir); }},
        {"disk: the image changed", Store::Disk, nullptr,
         [](Machine& m) { test::ChangeStoredImage(m.Pc, m.Dir); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Machine m{StoreConfig(c.Kind)};
        ASSERT_TRUE(Prepare(40000, false));
        const std::vector<uint8_t> image = Region(m.Pc, 40000);
        const std::vector<uint8_t> foreground = ForegroundBytes(40000);
        Fill(m.Pc, foreground);
        if (c.Change) c.Change(m);
        const std::vector<uint8_t> stored = StoreContents(m.Pc, c.Kind, m.Dir);
        if (c.Inject) c.Inject(m.Pc.Faults());
        EXPECT_FALSE(ExchangeImage(true));
        m.Pc.Faults() = sim::InjectedFaults{};
        EXPECT_FALSE(m.Pc.Halted());
        EXPECT_TRUE(Region(m.Pc, 40000) == foreground) << "the foreground's memory as it was";
        EXPECT_TRUE(StoreContents(m.Pc, c.Kind, m.Dir) == stored) << "the store as it was";
        EXPECT_FALSE(fs::exists(m.Dir / "TALVO2.$$$"));
        EXPECT_FALSE(Kernel.OptionWord & Option::XmsToggle);
        if (c.Inject) {
            ASSERT_TRUE(ExchangeImage(true)) << "the next exchange, with the fault gone";
            EXPECT_TRUE(Region(m.Pc, 40000) == image);
            ASSERT_TRUE(ExchangeImage(false));
            EXPECT_TRUE(Region(m.Pc, 40000) == foreground);
        }
        Fill(m.Pc, image);
    }
}

// A check word kept with the image goes with every change the program
// makes to itself during a popup: the next popup's image is the changed one.
TEST(SwapExchange, AnImageChangedByThePopupComesInAgain) {
    for (Store store : {Store::Ems, Store::Xms, Store::Disk}) {
        SCOPED_TRACE(Name(store));
        Machine m{StoreConfig(store)};
        ASSERT_TRUE(Prepare(40000, false));
        const std::vector<uint8_t> foreground = ForegroundBytes(40000);
        Fill(m.Pc, foreground);
        ASSERT_TRUE(ExchangeImage(true));
        std::vector<uint8_t> image = Region(m.Pc, 40000);
        image[39998] ^= 0xFF;  // the popup's last heap byte
        Fill(m.Pc, image);
        ASSERT_TRUE(ExchangeImage(false));
        ASSERT_TRUE(ExchangeImage(true));
        EXPECT_TRUE(Region(m.Pc, 40000) == image);
        ASSERT_TRUE(ExchangeImage(false));
        EXPECT_TRUE(Region(m.Pc, 40000) == foreground);
        image[39998] ^= 0xFF;
        Fill(m.Pc, image);
    }
}

// Where the foreground's memory is already overwritten and nothing can put
// it back, or where the image cannot go out again, the machine stops.
TEST(SwapExchange, AFailureThatLeavesMemoryHalfExchangedStopsTheMachine) {
    struct Case {
        const char* What;
        Store Kind;
        bool In;
        void (*Inject)(sim::InjectedFaults&);
    };
    const Case cases[] = {
        {"EMS: the second page coming in", Store::Ems, true,
         [](sim::InjectedFaults& f) { f.EmsMapsLeft = 1; }},
        {"XMS: the second move coming in, and the move back", Store::Xms, true,
         [](sim::InjectedFaults& f) { f.XmsMovesLeft = 1; }},
        {"EMS: the first page going out", Store::Ems, false,
         [](sim::InjectedFaults& f) { f.EmsMapsLeft = 0; }},
        {"XMS: the first move going out", Store::Xms, false,
         [](sim::InjectedFaults& f) { f.XmsMovesLeft = 0; }},
        {"disk: full going out", Store::Disk, false,
         [](sim::InjectedFaults& f) { f.DiskBytesLeft = 32768; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Machine m{StoreConfig(c.Kind)};
        ASSERT_TRUE(Prepare(40000, false));
        const std::vector<uint8_t> image = Region(m.Pc, 40000);
        if (!c.In) ASSERT_TRUE(ExchangeImage(true));
        c.Inject(m.Pc.Faults());
        try {
            ExchangeImage(c.In);
            ADD_FAILURE() << "the exchange came back";
        } catch (const sim::ProgramEnded&) {
        }
        EXPECT_TRUE(m.Pc.Halted());
        const std::string text =
            "Fatal error swapping between file and memory. Restart with <Ctrl>,<Alt><Del>.";
        EXPECT_EQ(test::Text(m.Pc, 25, 3, 2 + static_cast<int>(text.size())), text);
        EXPECT_EQ(m.Pc.Cell(1, 25).Attr, 0x70);
        EXPECT_EQ(m.Pc.Cell(80, 25).Attr, 0x70);
        Fill(m.Pc, image);
    }
}

// ---- the message row ----

TEST(SwapMessages, ShownOnTheMessageRowAndPutBack) {
    constexpr uint32_t VideoMemory = 0xA0000;
    constexpr uint32_t PspLinear = sim::ProgramSegment * 16u;
    struct Case {
        const char* What;
        uint8_t Mode;
        uint8_t LastRow;  // BIOS 0040:0084h
        uint8_t MessageRow;
        int ShownOn;  // 1-based, 0: not shown
    };
    const Case cases[] = {
        {"25 rows, the 25th row", 3, 24, 0x18, 25},
        {"43 rows, the bottom row", 3, 42, 0xFE, 43},
        {"25 rows, the bottom row", 3, 24, 0xFE, 25},
        // Under 24 the count is not believed: the message stays on the 25th
        // row, which the simulated BIOS, keeping to its count, does not show.
        {"a BIOS that keeps no row count, the bottom row", 3, 0, 0xFE, 0},
        {"a row count of 20, the bottom row", 3, 19, 0xFE, 0},
        {"a row of its own", 3, 24, 4, 5},
        {"monochrome", 7, 24, 0x18, 25},
        {"CGA graphics, 320 x 200 in colour", 4, 24, 0x18, 0},
        {"CGA graphics, 320 x 200 in grey", 5, 24, 0x18, 0},
        {"CGA graphics, 640 x 200", 6, 24, 0x18, 0},
        {"VGA graphics", 0x12, 24, 0x18, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        sim::SimPc pc{test::Config(test::FreshFolder())};
        StartKernel(pc);
        Registers r{};
        r.AX = c.Mode;
        CallInterrupt(0x10, r);
        PokeByte(0x40, 0x84, c.LastRow);
        Kernel.MessageRow = c.MessageRow;
        const int row = c.ShownOn ? c.ShownOn : 25;
        for (int column = 0; column < 80; ++column) {
            r = Registers{};
            r.AX = 0x0200;
            r.DX = MakeWord(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column));
            CallInterrupt(0x10, r);
            r.AX = MakeWord(0x09, static_cast<uint8_t>('a' + column % 26));
            r.BX = static_cast<uint16_t>(0x10 + column % 7);
            r.CX = 1;
            CallInterrupt(0x10, r);
        }
        r = Registers{};
        r.AX = 0x0200;
        r.DX = 0x0A14;
        CallInterrupt(0x10, r);
        std::vector<sim::ScreenCell> before, screen;
        for (int column = 1; column <= 80; ++column) before.push_back(pc.Cell(column, row));
        for (int at = 0; at < 80 * 25; ++at) screen.push_back(pc.Cell(at % 80 + 1, at / 80 + 1));
        const std::vector<uint8_t> memoryBefore(pc.Memory(), pc.Memory() + VideoMemory);

        ShowSwapMessage(SwappingInMessage);
        int changedRow = 0;
        for (int at = 0; at < 80 * 25 && !changedRow; ++at) {
            const sim::ScreenCell now = pc.Cell(at % 80 + 1, at / 80 + 1);
            if (at / 80 + 1 != c.ShownOn &&
                (now.Char != screen[at].Char || now.Attr != screen[at].Attr))
                changedRow = at / 80 + 1;
        }
        EXPECT_EQ(changedRow, 0) << "no other row is touched";
        if (c.ShownOn) {
            EXPECT_EQ(test::Text(pc, row), "  Swapping in..." + std::string(64, ' '));
            EXPECT_EQ(pc.Cell(1, row).Attr, 0x70);
            EXPECT_EQ(pc.Cell(5, row).Attr, 0x70);
            EXPECT_EQ(pc.Cell(80, row).Attr, 0x70);
            // The cells under the message wait in the PSP, from 60h on.
            for (int column = 1; column <= 80; ++column)
                EXPECT_EQ(pc.Read16(PspLinear + 0x60 + 2 * (column - 1)),
                          MakeWord(before[column - 1].Attr, before[column - 1].Char))
                    << column;
        }
        EXPECT_EQ(pc.CursorRow(), 11);
        EXPECT_EQ(pc.CursorColumn(), 21);
        RestoreMessageRow();
        for (int column = 1; column <= 80; ++column) {
            EXPECT_EQ(pc.Cell(column, row).Char, before[column - 1].Char) << column;
            EXPECT_EQ(pc.Cell(column, row).Attr, before[column - 1].Attr) << column;
        }
        EXPECT_EQ(pc.CursorRow(), 11);
        EXPECT_EQ(pc.CursorColumn(), 21);
        // Nothing else of conventional memory was written: not the vector
        // table, not the rest of the PSP, not the foreground's memory. (The
        // BIOS data area keeps the cursor and the clock, the image the
        // kernel's own record, and the services' interrupt frames go below
        // the stack pointer.)
        const sim::SimPc::ImageArea image = pc.Image();
        const uint32_t imageStart = image.Start.Segment * 16u + image.Start.Offset;
        const FarPointer sp = StackPosition();
        const uint32_t stack = sp.Segment * 16u + sp.Offset;
        for (uint32_t at = 0; at < VideoMemory; ++at) {
            const bool free = (at >= PspLinear + 0x60 && at < PspLinear + 0x100) ||
                              (at >= 0x400 && at < 0x500) ||
                              (at >= imageStart && at < imageStart + image.Bytes) ||
                              (at >= stack - 64 && at < stack);
            if (!free && pc.Memory()[at] != memoryBefore[at]) {
                ADD_FAILURE() << "memory written at " << std::hex << at;
                break;
            }
        }
    }
}

// ---- the release after an unload ----

TEST(SwapStore, ReleasedWithNothingLeftBehind) {
    for (Store store : {Store::Ems, Store::Xms, Store::Disk}) {
        SCOPED_TRACE(Name(store));
        Machine m{StoreConfig(store)};
        Registers r{};
        // EMS function 4Bh returns the number of open handles in BX, and XMS function 08h returns
        // the free kilobytes in DX. Both are taken before the store is made, so the checks compare
        // with this machine's own starting point.
        r.AX = 0x4B00;
        CallInterrupt(0x67, r);
        const uint16_t emsHandles = r.BX;
        r = Registers{};
        r.AX = 0x0800;
        // Without XMS there is no driver behind XmsEntry, so the call is made for that store
        // alone.
        if (store == Store::Xms) CallFar(XmsEntry, r);
        const uint16_t xmsFree = r.DX;
        ASSERT_TRUE(Prepare(40000, false));
        ReleaseSwapStore();
        r = Registers{};
        r.AX = 0x4B00;
        CallInterrupt(0x67, r);
        if (store == Store::Ems) EXPECT_EQ(r.BX, emsHandles);
        r = Registers{};
        r.AX = 0x0800;
        if (store == Store::Xms) {
            CallFar(XmsEntry, r);
            EXPECT_EQ(r.DX, xmsFree);
        }
        EXPECT_FALSE(fs::exists(m.Dir / "TALVO1.$$$"));
        EXPECT_FALSE(fs::exists(m.Dir / "TALVO2.$$$"));
    }
}

TEST(SwapStore, AnUnloadGivesBackTheEnvironmentAndTheProgramsMemory) {
    Machine m{StoreConfig(Store::Xms)};
    ASSERT_TRUE(Prepare(40000, false));
    const uint16_t psp = Kernel.ProgramPsp;
    // Offset 2Ch of the PSP holds the segment of the environment, a memory block separate from the
    // program's own.
    const uint16_t environment = PeekWord(psp, 0x2C);
    // DOS keeps a control block in the paragraph just below each memory block; the word at its
    // offset 1 is the owner's PSP, or 0 when the block is free.
    auto owner = [](uint16_t segment) { return PeekWord(static_cast<uint16_t>(segment - 1), 1); };
    ASSERT_EQ(owner(psp), psp);
    ASSERT_EQ(owner(environment), psp);
    Registers r{};
    r.AX = 0x0800;
    CallFar(XmsEntry, r);
    const uint16_t xmsFree = r.DX;
    ReleaseResident();
    EXPECT_EQ(owner(environment), 0) << "the environment block is free";
    EXPECT_EQ(owner(psp), 0) << "the program's block is free";
    r = Registers{};
    r.AX = 0x0800;
    CallFar(XmsEntry, r);
    // StoreUnits counts kilobytes for XMS, as the driver does, so the two can be added. It must
    // still hold its value after the release.
    EXPECT_EQ(r.DX, xmsFree + Kernel.Store.StoreUnits) << "the XMS block is free";
}

TEST(KernelServiceEntries, FarCalledEntriesComeBackWithTheCallersFlags) {
    sim::SimPc pc{test::Config(test::FreshFolder())};
    StartKernel(pc);
    for (const FarPointer entry :
         {KernelEntries.WriteInitialImage, HandlerAddress(ExternalEntry)}) {
        Registers r{};
        r.Flags = InterruptFlag;
        CallFar(entry, r);
        // 0500h is the trace bit (0100h) plus the direction bit (0400h). The caller had both clear
        // and interrupts on, and must find them so after the far return.
        EXPECT_EQ(r.Flags & 0x0500, 0) << "trace or direction flag from the caller's stack";
        EXPECT_TRUE(r.Flags & InterruptFlag);
    }
}

TEST(KernelServiceEntries, TheKernelsEntriesAndTheSwapImageStart) {
    sim::SimPc pc{test::Config(test::FreshFolder())};
    StartKernel(pc);
    EXPECT_TRUE(KernelService(2) == SwapImageStartAddress());
    EXPECT_TRUE(KernelEntries.KeepResident == KernelService(0));
    EXPECT_TRUE(KernelEntries.WriteInitialImage == KernelService(1));
    EXPECT_TRUE(KernelService(3) == (FarPointer{0, 0}));
    // The kernel's data lies below the swap image.
    const FarPointer kernel = ProgramAddress(&Kernel);
    // Comparing offsets alone is enough only while both addresses share a segment.
    EXPECT_LE(kernel.Offset + sizeof Kernel, SwapImageStartAddress().Offset);

    // Entry 0 keeps the paragraphs up to the swap image's start.
    Registers r{};
    // The low byte is the exit code that RunToEnd must hand back.
    r.AX = 0x0007;
    EXPECT_EQ(test::RunToEnd([&] { CallFar(KernelEntries.KeepResident, r); }), 7);
    EXPECT_TRUE(pc.EndedResident());
    // Offset 3 of the control block below the PSP holds the size of the block in paragraphs.
    const uint16_t kept = PeekWord(sim::ProgramSegment - 1, 3);
    // Rounded up, so that a started paragraph is kept whole: an offset of 1234h gives 124h
    // paragraphs, not 123h.
    EXPECT_EQ(kept, (SwapImageStartAddress().Offset + 15) / 16);
}

}  // namespace
