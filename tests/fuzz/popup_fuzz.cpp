// The popup procedures with the real terminal over every screen a
// foreground program can leave: adapter, video mode (text 0 to 3 and 7, and
// graphics), 40 or 80 columns, 25 to 50 rows, display page, cursors and
// their shape, colours, a mouse or none, the heap the resident copy keeps or
// less. Over a text screen with heap for its copy the main menu is reached
// (the answer popup answers first, and the user ends it) and the user leaves it with X; over any
// other the popup shows nothing. Either way the popup ends, and the mode,
// the BIOS's video data, the shown page, the cursor and the colours come
// back, with the mouse, the current directory and the heap.
#include <filesystem>
#include <functional>
#include <string>

#include "modem/sim_modem.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "popup/mouse_state.h"
#include "popup/popup_entries.h"
#include "popup/video_state.h"
#include "tests/fuzz/foreground_screen.h"
#include "tests/fuzz/popup_user.h"

namespace {

void Dos(uint16_t ax, const char* text = nullptr) {
    Registers r{};
    r.AX = ax;
    if (text) {
        const FarPointer p = ProgramAddress(text);
        r.DS = p.Segment;
        r.DX = p.Offset;
    }
    CallInterrupt(0x21, r);
}

uint16_t RoundedUp(uint32_t bytes) { return static_cast<uint16_t>((bytes + 3) & ~3u); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t machine = in.Byte();
    sim::MachineConfig config;
    config.Adapter = fuzz::AdapterFrom(machine);
    config.MousePresent = machine & 0x10;
    const bool answer = machine & 0x20;
    const bool shortHeap = (machine & 0xC0) == 0xC0;
    auto pc = fuzz::StartMachine(config);
    const std::string folder = fuzz::DiskFolder();
    // The settings in the home directory (the root), the user elsewhere.
    std::FILE* f = std::fopen((folder + "/TALVORIN.DAT").c_str(), "wb");
    const uint8_t settings[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 'T', '1', 4, 0, 0};
    std::fwrite(settings, 1, sizeof settings, f);
    std::fclose(f);
    std::filesystem::create_directories(folder + "/WORK");
    modem::SimModem modem(*pc, 0);
    pc->Attach(0, &modem);

    const bool ok = fuzz::RunProgram([&] {
        // What going resident records, and the heap it keeps: room for the
        // largest text screen of the adapter.
        QueryVideoState();
        DetectMouse();
        RecordHomeDirectory();
        InstallTextAttr = TextAttribute() & 0x7F;
        MouseStateBuffer = nullptr;
        if (!ReserveMouseStateBuffer()) fuzz::Fail("no mouse buffer");
        const uint16_t rowsKept = config.Adapter == sim::VideoAdapter::Vga   ? 50
                                  : config.Adapter == sim::VideoAdapter::Ega ? 43
                                                                             : 25;
        uint16_t room = static_cast<uint16_t>(80 * rowsKept * 2);
        if (shortHeap) room = static_cast<uint16_t>(in.Word() % (room + 1));
        if (!SetHeapEnd(HeapTop() + room)) fuzz::Fail("no heap");
        Dos(0x3B00, "C:\\WORK");

        fuzz::SetForegroundScreen(in, *pc);
        Registers mouse{};
        if (MousePresent) {
            mouse.AX = 0x0001;  // its pointer shown, a handler of its own
            CallInterrupt(0x33, mouse);
            mouse = Registers{};
            mouse.AX = 0x0014;
            mouse.CX = 0x001F;
            mouse.DX = 0x5678;
            mouse.ES = 0x1234;
            CallInterrupt(0x33, mouse);
        }
        const fuzz::ScreenSnapshot before = fuzz::ScreenSnapshot::Take(*pc);
        const uint8_t mode = pc->VideoMode();
        const uint8_t columns = pc->Read8(0x44A), rows = static_cast<uint8_t>(pc->Read8(0x484) + 1);
        const bool narrow = columns < 80;
        uint32_t need = RoundedUp(columns * rows * 2u);
        if (narrow && config.Adapter == sim::VideoAdapter::Vga) need += 128;  // its video state
        const bool shows = fuzz::TextMode(mode) && LargestFreeBlock() >= need;
        const uint16_t heap = LargestFreeBlock();

        fuzz::PopupUser user{*pc, modem};
        user.Start();
        // The user looks every 10 ms; the popup has two minutes.
        const uint64_t end = pc->NowMicros() + 120000000;
        std::function<void()> look = [&] {
            if (pc->NowMicros() > end) {
                fuzz::DumpScreen(*pc);
                throw sim::ProgramEnded{-3, "the popup did not end"};
            }
            user.Act();
            pc->Schedule(pc->NowMicros() + 10000, look);
        };
        pc->Schedule(pc->NowMicros() + 10000, look);
        pc->OnKeyWait = [&] {
            if (!user.Act(true)) {
                fuzz::DumpScreen(*pc);
                throw sim::ProgramEnded{-3, "the popup waited for a key"};
            }
        };
        try {
            if (answer)
                PopupAnswerEntry();
            else
                PopupMainMenuEntry();
        } catch (const sim::ProgramEnded& e) {
            std::fprintf(stderr, "%s\n", e.Reason.c_str());
            fuzz::Fail("the popup did not come back");
        }
        if (user.Menu != shows) {
            std::fprintf(stderr, "mode %02Xh, %u x %u, heap %u of %u\n", mode, columns, rows, heap,
                         static_cast<unsigned>(need));
            fuzz::Fail(shows ? "no main menu over a text screen" : "a menu where none belongs");
        }
        if (answer && shows != user.Answered) fuzz::Fail("the answer popup did not answer");
        if (!shows && !modem.Received().empty()) fuzz::Fail("the modem spoken to without a popup");

        fuzz::ExpectScreenBack(before, fuzz::ScreenSnapshot::Take(*pc), config.Adapter,
                               shows && narrow);
        if (LargestFreeBlock() != heap) fuzz::Fail("the heap not given back");
        if (pc->CurrentDirectory(2) != "WORK") fuzz::Fail("the current directory not put back");
        if (MousePresent) {
            if (!pc->MouseCursorVisible()) fuzz::Fail("the mouse pointer left hidden");
            Registers r{};
            r.AX = 0x0014;
            CallInterrupt(0x33, r);
            if (r.CX != 0x001F || r.DX != 0x5678 || r.ES != 0x1234)
                fuzz::Fail("the mouse's event handler not put back");
        }
    });
    if (!ok) fuzz::Fail("the program ended");
    return 0;
}
