// What the program learns of the machine at start, before the kernel: the
// video state, the mouse and the XMS driver.
#include "fixture.h"
#include "popup/video_state.h"
#include "startup/program_globals.h"
#include "swap/xms_driver.h"

namespace {

// Runs the detection routines on simulated PCs of known make-up and compares the globals they fill
// with what the machine was given. Video state goes through a table of adapters and modes, the
// active page through the BIOS data area, and the mouse and XMS driver through machines with and
// without them. The program's globals outlive each simulated PC, so ResetProgramGlobals has to
// come before each detection, or a finding from an earlier case could pass for a new one.
struct VideoCase {
    const char* Name;
    sim::VideoAdapter Adapter;
    uint8_t Mode;
    uint8_t RowsLess1;  // BIOS byte 0040:0084
    AdapterType Expected;
    uint8_t Rows;
    uint16_t Segment;
    bool Snow, TextOk;
};

TEST(StartupState, VideoStateByAdapterAndMode) {
    const VideoCase cases[] = {
        {"VGA colour text", sim::VideoAdapter::Vga, 3, 24, AdapterType::Vga, 25, 0xB800, false,
         true},
        {"VGA 50 rows", sim::VideoAdapter::Vga, 3, 49, AdapterType::Vga, 50, 0xB800, false, true},
        {"EGA 43 rows", sim::VideoAdapter::Ega, 3, 42, AdapterType::Ega, 43, 0xB800, false, true},
        {"CGA: snow", sim::VideoAdapter::Cga, 3, 24, AdapterType::Cga, 25, 0xB800, true, true},
        {"CGA graphics", sim::VideoAdapter::Cga, 4, 24, AdapterType::Cga, 25, 0xB800, true, false},
        {"monochrome", sim::VideoAdapter::Cga, 7, 24, AdapterType::Mono, 25, 0xB000, false, true},
        {"monochrome adapter", sim::VideoAdapter::Mono, 7, 24, AdapterType::Mono, 25, 0xB000, false,
         true},
        {"EGA monochrome", sim::VideoAdapter::Ega, 7, 24, AdapterType::Ega, 25, 0xB000, false,
         true},
        {"MCGA", sim::VideoAdapter::Mcga, 3, 24, AdapterType::Mcga, 25, 0xB800, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::MachineConfig config;
        config.Adapter = c.Adapter;
        sim::SimPc pc(config);
        ResetProgramGlobals();
        Registers r{};
        r.AX = c.Mode;
        CallInterrupt(0x10, r);
        // Written after the mode call, because setting a mode can rewrite this BIOS byte and
        // QueryVideoState has to see the row count of the case. 49 here must come out as 50 rows.
        pc.Memory()[0x484] = c.RowsLess1;
        QueryVideoState();
        EXPECT_EQ(VideoState.Adapter, c.Expected);
        EXPECT_EQ(VideoState.Mode, c.Mode);
        EXPECT_EQ(VideoState.Rows, c.Rows);
        EXPECT_EQ(VideoState.ScreenSegment, c.Segment);
        EXPECT_EQ(SnowCheck, c.Snow);
        EXPECT_EQ(VideoState.TextModeOk, c.TextOk);
    }
}

TEST(StartupState, TheActivePageMovesTheScreenSegment) {
    sim::SimPc pc;
    ResetProgramGlobals();
    pc.Memory()[0x44E] = 0x00;  // page 1 of mode 3 starts at offset 1000h
    pc.Memory()[0x44F] = 0x10;
    QueryVideoState();
    // 1000h bytes are 100h paragraphs, so the colour text segment B800h moves up to B900h.
    EXPECT_EQ(VideoState.ScreenSegment, 0xB900);
}

TEST(StartupState, MouseAndXmsDriverFoundOnlyWhereTheyAre) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present);
        sim::MachineConfig config;
        config.MousePresent = present;
        // Zero kilobytes stands for a machine without an XMS driver.
        config.XmsKb = present ? 1024 : 0;
        sim::SimPc pc(config);
        ResetProgramGlobals();
        DetectMouse();
        DetectXmsDriver();
        EXPECT_EQ(MousePresent, present);
        EXPECT_EQ(XmsPresent(), present);
    }
    sim::MachineConfig dos2;
    dos2.DosMajor = 2;
    dos2.DosMinor = 11;
    sim::SimPc pc(dos2);
    ResetProgramGlobals();
    DetectXmsDriver();
    EXPECT_FALSE(XmsPresent()) << "no XMS below DOS 3";
}

}  // namespace
