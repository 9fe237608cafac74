// The popup procedures over a foreground program: its screen, cursor, video
// mode, mouse and current directory are put back exactly; and the screen,
// cursor and mouse services they use.
#include <cstring>

#include "fixture.h"
#include "modem/sim_modem.h"
#include "platform/bios_data.h"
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
    std::string directoryInPopup;
};

TEST_F(PopupContext, TheForegroundComesBackExactlyOnEveryTextScreen) {
    const Foreground cases[] = {
        {"VGA 80x25", sim::VideoAdapter::Vga, 3, 0, 0, 25, 0xB800, 0x0106, {6, 7}, true},
        {"VGA 80x50", sim::VideoAdapter::Vga, 3, 0x12, 0, 50, 0xB800, 0x0106, {5, 7}, false},
        {"EGA 80x43", sim::VideoAdapter::Ega, 3, 0x12, 0, 43, 0xB800, 0x0106, {5, 7}, true},
        {"monochrome", sim::VideoAdapter::Mono, 7, 0, 0, 25, 0xB000, 0x020C, {11, 12}, true},
        {"page 1", sim::VideoAdapter::Vga, 3, 0, 1, 25, 0xB800, 0x0106, {6, 7}, true},
        {"CGA", sim::VideoAdapter::Cga, 3, 0, 0, 25, 0xB800, 0x0106, {6, 7}, true},
        {"no mouse driver", sim::VideoAdapter::Vga, 3, 0, 0, 25, 0xB800, 0x0106, {6, 7}, false},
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
        Video(0x0200, 0, 0, 0x0204);  // a cursor of its own on page 0 too
        if (c.Page) Video(static_cast<uint16_t>(0x0500 | c.Page));
        FillShownPage(*pc, c.Segment, 80 * c.Rows);
        Video(0x0200, static_cast<uint16_t>(c.Page << 8), 0, 0x1129);  // row 18, column 42
        Video(0x0100, 0, c.CursorShape);
        if (c.Mouse) ForegroundMouse();
        if (c.Rows == 50) {
            // Exactly the 8000 bytes of the copy.
            ASSERT_TRUE(SetHeapEnd(HeapTop() + 8000));
            ASSERT_EQ(LargestFreeBlock(), 8000u);
        }
        const auto screen = Screen(*pc, 80, c.Rows);
        const uint16_t crtcCursor = pc->CrtcCursorAddress();
        const auto cursorWords = CursorWords();
        const uint16_t heap = LargestFreeBlock();

        ExitAtTheMenu();
        EXPECT_EQ(Popup(PopupMainMenuEntry), -2);
        EXPECT_TRUE(menuShown) << "the main menu on the screen the user sees";
        EXPECT_FALSE(mouseShownInPopup);
        EXPECT_EQ(directoryInPopup, "TALV");
        EXPECT_NE(modem->Received().find("ATE1V1Q0"), std::string::npos);

        EXPECT_TRUE(SameCells(Screen(*pc, 80, c.Rows), screen));
        EXPECT_EQ(pc->VideoMode(), c.Mode);
        EXPECT_EQ(pc->Read8(0x484) + 1, c.Rows);
        EXPECT_EQ(pc->Read8(0x462), c.Page);
        EXPECT_EQ(pc->CursorColumn(), 42);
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

}  // namespace
