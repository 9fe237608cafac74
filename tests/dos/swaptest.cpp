// SWAPTEST.COM: the swap store in DOSBox, without going resident.
//   SWAPTEST s [path [pairs]]   s: E EMS, X XMS, D disk (the swap files in
//                               path, default C:\). Prepares the store and
//                               writes the image, exchanges it in and out
//                               `pairs` times (default 1) from the kernel
//                               stack, checking a buffer of the image, then
//                               releases the store. Writes what it finds:
//     STORE x            the store prepared (EMS, XMS or DISK)
//     EMS HANDLES n m    open EMS handles before and after (int 67h AH=4Bh)
//     XMS FREE n m       free XMS kilobytes before and after
//     FILES n            swap files with the image written (hidden, system)
//     ATTRIBUTES a SIZE s    of TALVO1.$$$ then
//     WRONG IN n OUT m   bytes of the buffer not as they should be
//     TICKS t PAIRS p    timer ticks for the exchanges
//     LEFT n             swap files after the release
//     KERNEL STACK n     the most bytes of the kernel stack in use meanwhile
//   Exit code 0 when the store was prepared, 2 when not, 3 for a bad argument.
#include <stdint.h>

#include "platform/console.h"
#include "platform/heap.h"
#include "platform/interrupt_frame.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "resident/swap_exchange.h"
#include "swap/initial_image.h"
#include "swap/swap_planning.h"
#include "swap/swap_store.h"
#include "swap/xms_driver.h"
#include "tests/dos/swaptest_kernel.h"
#include "tests/dos/test_output.h"

extern "C" {
extern char KernelStackBottom[];
extern char KernelStackTop[];
}

namespace {

constexpr uint8_t StackFill = 0xA5;

constexpr uint16_t BufferBytes = 8192;
uint8_t Buffer[BufferBytes];
FindRecord Found;

// Argument `which` (0-based) of the command tail, upper case.
PathText Argument(uint8_t which) {
    const uint16_t psp = ProgramAddress(nullptr).Segment;
    const uint8_t length = PeekByte(psp, 0x80);
    PathText word;
    uint8_t index = 0;
    bool inWord = false;
    for (uint16_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(PeekByte(psp, static_cast<uint16_t>(0x81 + i)));
        if (c == ' ') {
            if (inWord) ++index;
            inWord = false;
            continue;
        }
        inWord = true;
        if (index == which) word.Append(UpperCase(c));
    }
    return word;
}

void Fill(uint8_t seed) {
    for (uint16_t i = 0; i < BufferBytes; ++i) Buffer[i] = static_cast<uint8_t>(seed + i);
}

uint16_t EmsHandles() {
    if (!EmsPresent()) return 0;
    Registers r{};
    r.AX = 0x4B00;
    CallInterrupt(0x67, r);
    return r.BX;
}

uint16_t XmsFree() {
    if (!XmsPresent()) return 0;
    Registers r{};
    r.AX = 0x0800;
    CallFar(XmsEntry, r);
    return r.DX;
}

// Swap files in the path, whatever their attributes; the first one's
// attributes and size.
uint8_t SwapFiles(const PathText& path, FindRecord& first) {
    PathText pattern = path;
    pattern.Append("TALVO?.$$$");
    char name[PathText::MaxLength + 1];
    for (uint8_t i = 0; i < pattern.Length; ++i) name[i] = pattern[i];
    name[pattern.Length] = 0;
    uint8_t count = 0;
    if (DosFindFirst(name, 0x06, Found)) {
        first = Found;
        // The next ones into the same record, the DTA set by the first.
        for (Registers r{}; (r = Registers{}, r.AX = 0x4F00, CallInterrupt(0x21, r), ++count,
                            (r.Flags & CarryFlag) == 0);) {
        }
    }
    return count;
}

uint16_t Number(const PathText& text, uint16_t otherwise) {
    if (text.Empty()) return otherwise;
    uint16_t n = 0;
    for (uint8_t i = 0; i < text.Length; ++i) n = static_cast<uint16_t>(n * 10 + (text[i] - '0'));
    return n;
}

}  // namespace

void ProgramMain() {
    WriteLogFile = "SWAPTEST.LOG";
    for (char* p = KernelStackBottom; p < KernelStackTop; ++p) *p = static_cast<char>(StackFill);
    InitialiseRuntime();
    const PathText kind = Argument(0);
    PathText path = Argument(1);
    if (path.Empty()) path = "C:\\";
    const uint16_t pairs = Number(Argument(2), 1);
    if (kind.Length != 1 || (kind[0] != 'E' && kind[0] != 'X' && kind[0] != 'D')) EndProgram(3);
    DetectXmsDriver();
    InitialiseManager();
    OfferKernelServices();
    InitialiseKernel();
    InstallManager();
    SwapPlanner = {kind[0] == 'E', kind[0] == 'X', true};

    const uint16_t handlesBefore = EmsHandles();
    const uint16_t freeBefore = XmsFree();
    Fill(0x11);
    PathText image = path, exchange = path;
    image.Append("TALVO1.$$$");
    exchange.Append("TALVO2.$$$");
    const auto top = static_cast<uint16_t>(Kernel.ProgramPsp + UsedParagraphs() + 250);
    if (!PrepareSwapStore(top, image, exchange)) {
        Write("NO STORE\r\n");
        EndProgram(2);
    }
    const uint16_t options = Kernel.OptionWord;
    Write((options & Option::StoreEms)   ? "STORE EMS\r\n"
          : (options & Option::StoreXms) ? "STORE XMS\r\n"
                                         : "STORE DISK\r\n");
    FindRecord found{};
    const uint8_t files = SwapFiles(path, found);
    Write("FILES ");
    WriteDecimal(files);
    Write(" ATTRIBUTES ");
    WriteDecimal(found.Attribute);
    Write(" SIZE ");
    WriteDecimal(found.Size);
    Write(" S ");
    WriteDecimal(Kernel.Store.SwapByteCount);
    Write("\r\n");

    // The memory now differs from the image in the store.
    Fill(0x77);
    ExchangeCheck =
        ExchangeCheckRecord{ProgramAddress(Buffer), BufferBytes, 0x11, 0x77, pairs, 0, 0, 0};
    WriteVector(0x61, HandlerAddress(ExchangeAndCheck));
    Registers r{};
    CallInterrupt(0x61, r);
    uint16_t wrongNow = 0;
    for (uint16_t i = 0; i < BufferBytes; ++i)
        if (Buffer[i] != static_cast<uint8_t>(0x77 + i)) ++wrongNow;
    Write("WRONG IN ");
    WriteDecimal(ExchangeCheck.WrongIn);
    Write(" OUT ");
    WriteDecimal(ExchangeCheck.WrongOut + wrongNow);
    Write("\r\nTICKS ");
    WriteDecimal(ExchangeCheck.Ticks);
    Write(" PAIRS ");
    WriteDecimal(pairs);
    Write("\r\n");

    ReleaseSwapStore();
    Write("EMS HANDLES ");
    WriteDecimal(handlesBefore);
    Write(" ");
    WriteDecimal(EmsHandles());
    Write("\r\nXMS FREE ");
    WriteDecimal(freeBefore);
    Write(" ");
    WriteDecimal(XmsFree());
    Write("\r\nLEFT ");
    WriteDecimal(SwapFiles(path, found));
    const char* deepest = KernelStackBottom;
    while (deepest < KernelStackTop && *deepest == static_cast<char>(StackFill)) ++deepest;
    Write("\r\nKERNEL STACK ");
    WriteDecimal(static_cast<uint32_t>(KernelStackTop - deepest));
    Write("\r\n");
    EndProgram(0);
}
