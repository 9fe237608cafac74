// The popup procedures over a foreground program: its screen, cursor, video
// mode, mouse and current directory are put back exactly; and the screen,
// cursor and mouse services they use.
#include <cstring>

#include "fixture.h"
#include "modem/sim_modem.h"
#include "platform/bios_data.h"
#include "platform/crtc6845.h"
#include "platform/heap.h"
#include "popup/mouse_state.h"
#include "popup/popup_entries.h"
#include "popup/video_state.h"

namespace {

void Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r{};
    r.AX = ax;
    r.BX = bx;
    r.CX = cx;
    r.DX = dx;
    CallInterrupt(0x10, r);
}

Registers Mouse(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0) {
    Registers r{};
    r.AX = ax;
    r.CX = cx;
    r.DX = dx;
    r.ES = es;
    CallInterrupt(0x33, r);
    return r;
}

bool ChangeDirectory(const std::string& path) {
    const FarPointer p = ProgramAddress(path.c_str());
    Registers r{};
    r.AX = 0x3B00;
    r.DS = p.Segment;
    r.DX = p.Offset;
    CallInterrupt(0x21, r);
    return !(r.Flags & CarryFlag);
}

void SelectDrive(uint8_t drive) {
    Registers r{};
    r.AX = 0x0E00;
    r.DX = drive;
    CallInterrupt(0x21, r);
}

uint16_t Bda16(sim::SimPc& pc, uint16_t offset) {
    return pc.Read16(Bios::DataSegment * 16u + offset);
}

// The cells of the shown page, characters and attributes.
std::vector<sim::ScreenCell> Screen(const sim::SimPc& pc, int columns, int rows) {
    std::vector<sim::ScreenCell> cells;
    for (int row = 1; row <= rows; ++row)
        for (int column = 1; column <= columns; ++column) cells.push_back(pc.Cell(column, row));
    return cells;
}

bool SameCells(const std::vector<sim::ScreenCell>& a, const std::vector<sim::ScreenCell>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](sim::ScreenCell x, sim::ScreenCell y) {
               return x.Char == y.Char && x.Attr == y.Attr;
           });
}

// Every character and attribute once, in a pattern no clear or draw makes.
void FillShownPage(sim::SimPc& pc, uint16_t segment, int cells) {
    const uint32_t base = segment * 16u + Bda16(pc, Bios::ActivePageStart);
    for (int i = 0; i < cells; ++i) {
        pc.Memory()[base + 2u * i] = static_cast<uint8_t>(i * 7 + 3);
        pc.Memory()[base + 2u * i + 1] = static_cast<uint8_t>(i * 11 + 1);
    }
}

// A foreground program's screen: a mode, a font (rows), a page, a
// pattern on it, and a cursor of its own.
struct Foreground {
    const char* Name;
    sim::VideoAdapter Adapter;
    uint8_t Mode;
    uint8_t FontFunction;  // int 10h AX=11xxh, 0 for none
    uint8_t Page;
    int Rows;
    uint16_t Segment;
    uint16_t CursorShape;  // the foreground's own
    CursorLines Normal;    // what the popup shows
    bool Mouse;
};

class PopupContext : public ::testing::Test {
   protected:
    void Start(sim::MachineConfig config) {
        config.DiskFolder = dir.string();
        std::filesystem::create_directories(dir / "TALV");
        std::filesystem::create_directories(dir / "WORK");
        std::filesystem::create_directories(dir / "OTHER");
        test::WriteFile(dir / "TALV" / "TALVORIN.DAT", test::SettingsBytes(false));
        pc = std::make_unique<sim::SimPc>(config);
        modem = std::make_unique<modem::SimModem>(*pc, 0);
        pc->Attach(0, modem.get());
        watchers = std::make_unique<test::Watchers>(*pc);
        test::StartProgram(*pc);
        MouseStateBuffer = nullptr;
        QueryVideoState();
        DetectMouse();
        // What going resident records, in the installation directory.
        ASSERT_TRUE(ChangeDirectory("C:\\TALV"));
        RecordHomeDirectory();
        InstallTextAttr = TextAttribute();
        ASSERT_TRUE(ReserveMouseStateBuffer());
        ASSERT_TRUE(ChangeDirectory("C:\\WORK"));
        pc->Schedule(pc->NowMicros() + 120000000, [] {
            throw sim::ProgramEnded{-3, "the popup did not end"};
        });
        pc->OnKeyWait = [] {
            ADD_FAILURE() << "the popup waited for a key";
            throw sim::ProgramEnded{-3, ""};
        };
    }
    // The foreground's mouse: pointer shown, an event handler of its own.
    void ForegroundMouse() {
        Mouse(0x0001);
        Mouse(0x0014, 0x001F, 0x5678, 0x1234);
    }
    // Leaves the terminal once its main menu stands, noting what the popup
    // showed then.
    void ExitAtTheMenu() {
        watchers->When([this] { return test::Shows(*pc, "X    Exit this program."); },
                       [this] {
                           menuShown = true;
                           modeInPopup = pc->VideoMode();
                           mouseShownInPopup = pc->MouseCursorVisible();
                           directoryInPopup = pc->CurrentDirectory(2);
                           pc->TypeKey('X', 0x2D);
                       });
        pc->Schedule(pc->NowMicros() + 60000000, [this] {
            if (!menuShown) throw sim::ProgramEnded{-3, "no main menu on the screen shown"};
        });
    }
    std::vector<uint16_t> CursorWords() const {
        std::vector<uint16_t> words;
        for (uint16_t page = 0; page < 8; ++page) words.push_back(pc->Read16(0x450u + 2 * page));
        return words;
    }
    int Popup(void (*entry)()) { return test::RunToEnd(entry); }

    std::filesystem::path dir = test::FreshFolder();
    std::unique_ptr<sim::SimPc> pc;
    std::unique_ptr<modem::SimModem> modem;
    std::unique_ptr<test::Watchers> watchers;
    bool menuShown = false, mouseShownInPopup = true;
    int modeInPopup = -1;
    std::string directoryInPopup;
};

TEST_F(PopupContext, TheForegroundComesBackExactlyOnEveryTextScreen) {
    const Foreground cases[] = {
        {"VGA 80x25", sim::VideoAdapter::Vga, 3, 0, 0, 25, 0xB800, 0x0106, {6, 7}, true},
        {"VGA 80x50", sim::VideoAdapter::Vga, 3, 0x12, 0, 50, 0xB800, 0x0106, {5, 7}, false},
        {"EGA 80x43", sim::VideoAdapter::Ega, 3, 0x12, 0, 43, 0xB800, 0x0106, {5, 7}, true},
        {"monochrome", sim::VideoAdapter::Mono, 7, 0, 0, 25, 0xB000, 0x020C, {11, 12}, true},
        {"page 1", sim::VideoAdapter::Vga, 3, 0, 1, 25, 0xB800, 0x0106, {6, 7}, true},
        {"VGA mode 7, page 2", sim::VideoAdapter::Vga, 7, 0, 2, 25, 0xB000, 0x020C, {11, 12}, true},
        {"CGA", sim::VideoAdapter::Cga, 3, 0, 0, 25, 0xB800, 0x0106, {6, 7}, true},
        {"no mouse driver", sim::VideoAdapter::Vga, 3, 0, 0, 25, 0xB800, 0x0106, {6, 7}, false},
        {"VGA 40x25", sim::VideoAdapter::Vga, 1, 0, 0, 25, 0xB800, 0x0106, {6, 7}, true},
        {"VGA 40x25 grey, page 3",
         sim::VideoAdapter::Vga,
         0,
         0,
         3,
         25,
         0xB800,
         0x0106,
         {6, 7},
         false},
        {"CGA 40x25, page 1", sim::VideoAdapter::Cga, 1, 0, 1, 25, 0xB800, 0x0106, {6, 7}, true},
        {"EGA 40x43, page 2", sim::VideoAdapter::Ega, 1, 0x12, 2, 43, 0xB800, 0x0106, {5, 7}, true},
    };
    for (const Foreground& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::MachineConfig config;
        config.Adapter = c.Adapter;
        config.MousePresent = c.Mouse;
        Start(config);
        menuShown = false;
        Video(c.Mode);
        if (c.FontFunction) Video(static_cast<uint16_t>(0x1100 | c.FontFunction));
        const int columns = c.Mode <= 1 ? 40 : 80;
        const bool ega = c.Adapter == sim::VideoAdapter::Ega || c.Adapter == sim::VideoAdapter::Vga;
        // Colours of its own: a palette register and the border.
        Video(0x1000, 0x3F01);
        if (ega)
            Video(0x1001, 0x0500);
        else
            Video(0x0B00, 0x0005);
        Video(0x0200, 0, 0, 0x0204);  // a cursor of its own on page 0 too
        if (c.Page) Video(static_cast<uint16_t>(0x0500 | c.Page));
        FillShownPage(*pc, c.Segment, columns * c.Rows);
        const uint8_t cursorColumn = columns == 40 ? 34 : 42;  // and row 18
        Video(0x0200, static_cast<uint16_t>(c.Page << 8), 0, MakeWord(17, cursorColumn - 1));
        Video(0x0100, 0, c.CursorShape);
        if (c.Mouse) ForegroundMouse();
        if (c.Rows == 50) {
            // Exactly the 8000 bytes of the copy.
            ASSERT_TRUE(SetHeapEnd(HeapTop() + 8000));
            ASSERT_EQ(LargestFreeBlock(), 8000u);
        }
        const auto screen = Screen(*pc, columns, c.Rows);
        const uint16_t crtcCursor = pc->CrtcCursorAddress();
        const auto cursorWords = CursorWords();
        const uint16_t heap = LargestFreeBlock();

        ExitAtTheMenu();
        EXPECT_EQ(Popup(PopupMainMenuEntry), -2);
        EXPECT_TRUE(menuShown) << "the main menu on the screen the user sees";
        // Over 40 columns, in the 80-column mode of the same kind.
        EXPECT_EQ(modeInPopup, c.Mode <= 1 ? c.Mode + 2 : c.Mode);
        EXPECT_FALSE(mouseShownInPopup);
        EXPECT_EQ(directoryInPopup, "TALV");
        EXPECT_NE(modem->Received().find("ATE1V1Q0"), std::string::npos);

        EXPECT_TRUE(SameCells(Screen(*pc, columns, c.Rows), screen));
        EXPECT_EQ(pc->VideoMode(), c.Mode);
        EXPECT_EQ(pc->Read16(0x44A), columns);
        // An EGA's border cannot be read back: the terminal's black stays;
        // nor its palette, which a mode set for 40 columns puts back.
        if (ega && !(c.Adapter == sim::VideoAdapter::Ega && columns == 40))
            EXPECT_EQ(pc->PaletteRegister(1), 0x3F);
        EXPECT_EQ(pc->BorderColour(), c.Adapter == sim::VideoAdapter::Ega ? 0 : 5);
        EXPECT_EQ(pc->Read8(0x484) + 1, c.Rows);
        EXPECT_EQ(pc->Read8(0x462), c.Page);
        EXPECT_EQ(pc->CursorColumn(), cursorColumn);
        EXPECT_EQ(pc->CursorRow(), 18);
        EXPECT_EQ(pc->CrtcCursorAddress(), crtcCursor);
        EXPECT_EQ(CursorWords(), cursorWords) << "every page's cursor";
        EXPECT_EQ(pc->CursorShape(), c.CursorShape);
        EXPECT_EQ(pc->CurrentDrive(), 2);
        EXPECT_EQ(pc->CurrentDirectory(2), "WORK");
        EXPECT_EQ(LargestFreeBlock(), heap) << "the screen copy is freed";
        if (c.Mouse) {
            EXPECT_TRUE(pc->MouseCursorVisible());
            const Registers old = Mouse(0x0014, 0, 0, 0);
            EXPECT_EQ(old.CX, 0x001F);
            EXPECT_TRUE((FarPointer{old.DX, old.ES} == FarPointer{0x5678, 0x1234}));
        }
    }
}

// A cursor that the foreground hid below the last row comes back there, in
// the BIOS's data and in the CRT controller, not wrapped onto the screen.
TEST_F(PopupContext, ACursorHiddenBelowTheScreenStaysHidden) {
    struct Case {
        uint8_t Mode, Page, Row, Column;  // 0-based, as int 10h AH=02h takes them
    };
    const Case cases[] = {{3, 0, 25, 61}, {3, 1, 25, 79}, {3, 0, 32, 0}, {1, 3, 25, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int{c.Mode} << ", page " << int{c.Page}
                                        << ", row " << int{c.Row} << ", column " << int{c.Column});
        Start({});
        menuShown = false;
        Video(c.Mode);
        if (c.Page) Video(static_cast<uint16_t>(0x0500 | c.Page));
        Video(0x0200, static_cast<uint16_t>(c.Page << 8), 0, MakeWord(c.Row, c.Column));
        const uint16_t crtcCursor = pc->CrtcCursorAddress();
        const auto cursorWords = CursorWords();
        ExitAtTheMenu();
        EXPECT_EQ(Popup(PopupMainMenuEntry), -2);
        EXPECT_TRUE(menuShown);
        EXPECT_EQ(pc->CrtcCursorAddress(), crtcCursor);
        EXPECT_EQ(CursorWords(), cursorWords);
    }
}

TEST_F(PopupContext, ShowsNothingOverGraphicsOrWithoutHeapForTheCopy) {
    struct Case {
        const char* Name;
        uint8_t Mode;
        uint8_t FontFunction;
        uint16_t Heap;  // free bytes for the copy, 0 for all there is
    };
    const Case cases[] = {
        {"CGA graphics", 4, 0, 0},
        {"VGA graphics", 0x12, 0, 0},
        {"80x25, 4 bytes short", 3, 0, 3996},
        {"80x50, 4 bytes short", 3, 0x12, 7996},
        {"40x25, room for the copy but not the video state", 1, 0, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::MachineConfig config;
        config.MouseStateSize = 100;  // room for an 80x50 copy beside it
        Start(config);
        Video(c.Mode);
        if (c.FontFunction) Video(static_cast<uint16_t>(0x1100 | c.FontFunction));
        FillShownPage(*pc, 0xB800, 80 * 25);
        Video(0x0200, 0, 0, 0x0A05);
        ForegroundMouse();
        if (c.Heap) ASSERT_TRUE(SetHeapEnd(HeapTop() + c.Heap));
        const auto screen = Screen(*pc, 80, 25);
        const uint16_t heap = LargestFreeBlock();
        const uint16_t crtcCursor = pc->CrtcCursorAddress();
        const uint16_t shape = pc->CursorShape();

        EXPECT_EQ(Popup(PopupMainMenuEntry), -2);
        EXPECT_EQ(modem->Received(), "");
        EXPECT_EQ(pc->VideoMode(), c.Mode);
        EXPECT_TRUE(SameCells(Screen(*pc, 80, 25), screen));
        EXPECT_EQ(LargestFreeBlock(), heap);
        EXPECT_EQ(pc->CrtcCursorAddress(), crtcCursor);
        EXPECT_EQ(pc->CursorShape(), shape);
        EXPECT_TRUE(pc->MouseCursorVisible()) << "no mouse reset";
        EXPECT_EQ(pc->CurrentDirectory(2), "WORK");
    }
}

TEST_F(PopupContext, OnlyTheUsersDriveAndItsDirectoryComeBack) {
    std::filesystem::path d = test::FreshFolder();
    std::filesystem::create_directories(d / "WORK");
    sim::MachineConfig config;
    config.DriveDFolder = d.string();
    Start(config);
    ASSERT_TRUE(ChangeDirectory("C:\\OTHER"));
    SelectDrive(3);
    ASSERT_TRUE(ChangeDirectory("\\WORK"));
    ASSERT_EQ(pc->CurrentDrive(), 3);
    ExitAtTheMenu();
    EXPECT_EQ(Popup(PopupMainMenuEntry), -2);
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(directoryInPopup, "TALV") << "the settings were found at home";
    EXPECT_EQ(pc->CurrentDrive(), 3);
    EXPECT_EQ(pc->CurrentDirectory(3), "WORK");
    EXPECT_EQ(pc->CurrentDirectory(2), "TALV") << "the home drive stays at home";
    std::filesystem::remove_all(d);
}

TEST_F(PopupContext, TheAnswerPopupAnswersAtOnceAndPutsTheScreenBack) {
    Start({});
    FillShownPage(*pc, 0xB800, 80 * 25);
    const auto screen = Screen(*pc, 80, 25);
    // Nobody calls: a key ends the answering, and X the terminal.
    bool answered = false, menuBefore = true;
    watchers->When([this] { return modem->Received().find("ATA\r") != std::string::npos; },
                   [&] {
                       answered = true;
                       menuBefore = test::Shows(*pc, "X    Exit this program.");
                       pc->TypeKey('q', 0x10);
                       pc->TypeKey('X', 0x2D, 5000000);
                   });
    EXPECT_EQ(Popup(PopupAnswerEntry), -2);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(menuBefore);
    EXPECT_TRUE(SameCells(Screen(*pc, 80, 25), screen));
    EXPECT_EQ(pc->CurrentDirectory(2), "WORK");
}

TEST_F(PopupContext, TheMouseBufferIsReservedOnlyForAStateOfAtMost1000Bytes) {
    struct Case {
        uint16_t StateSize;
        uint16_t Heap;  // 0: all there is
        bool Installs, MouseOn;
    };
    const Case cases[] = {
        {998, 0, true, true},    {999, 0, true, false},   {0, 0, true, false},
        {998, 1000, true, true}, {998, 996, false, true}, {0xFFFF, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.StateSize << " bytes, heap " << c.Heap);
        sim::MachineConfig config;
        config.MouseStateSize = c.StateSize;
        pc = std::make_unique<sim::SimPc>(config);
        test::StartProgram(*pc);
        MouseStateBuffer = nullptr;
        DetectMouse();
        if (c.Heap) ASSERT_TRUE(SetHeapEnd(HeapTop() + c.Heap));
        const uint16_t heap = LargestFreeBlock();
        EXPECT_EQ(ReserveMouseStateBuffer(), c.Installs);
        EXPECT_EQ(MousePresent, c.MouseOn);
        if (c.Installs && c.MouseOn) {
            ASSERT_NE(MouseStateBuffer, nullptr);
            const uint16_t bytes = static_cast<uint16_t>(c.StateSize + 2);
            EXPECT_EQ(MouseStateBuffer[0] | MouseStateBuffer[1] << 8, bytes);
            EXPECT_EQ(LargestFreeBlock(), heap - (bytes + 3) / 4 * 4);
        } else {
            EXPECT_EQ(MouseStateBuffer, nullptr);
            EXPECT_EQ(LargestFreeBlock(), heap);
        }
    }
}

// The copy on a CGA: correct whichever way the areas overlap, and every
// access of video memory in a retrace.
TEST_F(PopupContext, ScreenWordsMoveOnACgaOnlyInRetrace) {
    sim::MachineConfig config;
    config.Adapter = sim::VideoAdapter::Cga;
    Start(config);
    QueryVideoState();
    ASSERT_TRUE(SnowCheck);
    uint8_t* heapCopy = static_cast<uint8_t*>(HeapAllocate(400));
    ASSERT_NE(heapCopy, nullptr);
    const FarPointer buffer = ProgramAddress(heapCopy);
    struct Case {
        const char* Name;
        FarPointer From, To;
    };
    const Case cases[] = {
        {"screen to buffer", {0x0100, 0xB800}, buffer},
        {"buffer to screen", buffer, {0x0300, 0xB800}},
        {"up the screen, overlapping", {0x0100, 0xB800}, {0x0120, 0xB800}},
        {"down the screen, overlapping", {0x0120, 0xB800}, {0x0100, 0xB800}},
    };
    for (const bool snowCheck : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (snowCheck ? "" : ", no snow check"));
            auto linear = [](FarPointer p) { return p.Segment * 16u + p.Offset; };
            for (uint32_t i = 0; i < 0x400; ++i) {
                pc->Memory()[0xB8000 + i] = static_cast<uint8_t>(i * 5 + 1);
                heapCopy[i % 400] = static_cast<uint8_t>(i * 3);
            }
            std::vector<uint8_t> source(200);
            for (uint32_t i = 0; i < 200; ++i) source[i] = pc->Read8(linear(c.From) + i);
            SnowCheck = snowCheck;
            while (InPort(Cga::StatusPort) & Cga::DisplayInactive) {
            }
            const int snow = pc->SnowyAccesses();
            MoveScreenWords(c.From, c.To, 100);
            for (uint32_t i = 0; i < 200; ++i)
                ASSERT_EQ(pc->Read8(linear(c.To) + i), source[i]) << "byte " << i;
            if (snowCheck)
                EXPECT_EQ(pc->SnowyAccesses(), snow);
            else
                EXPECT_GT(pc->SnowyAccesses(), snow) << "the count sees snow";
            EXPECT_TRUE(pc->InterruptsEnabled());
        }
}

TEST_F(PopupContext, ARectangleIsCopiedRowByRowAndPutBackInPlace) {
    Start({});
    QueryVideoState();
    FillShownPage(*pc, 0xB800, 80 * 25);
    const auto screen = Screen(*pc, 80, 25);
    const uint16_t heap = LargestFreeBlock();
    uint8_t* copy = nullptr;
    ASSERT_TRUE(SaveScreenRect(3, 2, 10, 4, true, copy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(LargestFreeBlock(), heap - 8 * 3 * 2);
    for (int row = 2; row <= 4; ++row)
        for (int column = 3; column <= 10; ++column) {
            const size_t at = static_cast<size_t>(((row - 2) * 8 + column - 3) * 2);
            EXPECT_EQ(copy[at], pc->Cell(column, row).Char);
            EXPECT_EQ(copy[at + 1], pc->Cell(column, row).Attr);
        }
    Video(0x0600, 0x0700, 0, 0x184F);  // the screen cleared
    RestoreScreenRect(3, 2, 10, 4, true, copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(LargestFreeBlock(), heap);
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            const bool inside = row >= 2 && row <= 4 && column >= 3 && column <= 10;
            const sim::ScreenCell cell = pc->Cell(column, row);
            const sim::ScreenCell want =
                inside ? screen[static_cast<size_t>((row - 1) * 80 + column - 1)]
                       : sim::ScreenCell{' ', 0x07};
            EXPECT_TRUE(cell.Char == want.Char && cell.Attr == want.Attr) << column << "," << row;
        }
}

TEST_F(PopupContext, TheNormalCursorFollowsTheScreen) {
    struct Case {
        sim::VideoAdapter Adapter;
        uint8_t Mode, FontFunction;
        uint16_t Shape;
    };
    const Case cases[] = {
        {sim::VideoAdapter::Vga, 3, 0, 0x0607},
        {sim::VideoAdapter::Vga, 3, 0x12, 0x0507},
        {sim::VideoAdapter::Vga, 7, 0, 0x0B0C},
        {sim::VideoAdapter::Mono, 7, 0, 0x0B0C},
    };
    for (const Case& c : cases) {
        sim::MachineConfig config;
        config.Adapter = c.Adapter;
        Start(config);
        Video(c.Mode);
        if (c.FontFunction) Video(static_cast<uint16_t>(0x1100 | c.FontFunction));
        Video(0x0100, 0, 0x0001);
        QueryVideoState();
        SetNormalCursor();
        EXPECT_EQ(pc->CursorShape(), c.Shape);
        EXPECT_EQ(GetCursorShape().Start, HighByte(c.Shape));
        EXPECT_EQ(GetCursorShape().End, LowByte(c.Shape));
    }
}

}  // namespace
