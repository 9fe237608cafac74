// The serial port driver: 8250 and 8259 programmed directly.
#include "app/serial_port.h"

#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "platform/pic8259.h"
#include "platform/runtime.h"
#include "platform/uart8250.h"

namespace {

struct PortEntry {
    uint16_t Base;
    uint16_t MicroChannelBase;
    uint8_t Irq;  // 0: from the settings without Micro Channel
    uint8_t MicroChannelIrq;
};

// Ports 3 and 4 have no fixed interrupt line without Micro Channel; their 0 makes PortIrq fall
// back on the user's answer.
constexpr PortEntry PortTable[4] = {
    {0x3F8, 0x3F8, 4, 4},
    {0x2F8, 0x2F8, 3, 3},
    {0x3E8, 0x3220, 0, 3},
    {0x2E8, 0x3228, 0, 3},
};

// The mask keeps the index within the table for any character; '3' gives index 2.
const PortEntry& Entry(char port) { return PortTable[(static_cast<uint8_t>(port - '1')) & 3]; }

// While the divisor latch bit is set, the UART's first two addresses reach the divisor instead of
// the data and interrupt enable registers, so the bit must be cleared again before a byte can
// pass. The other line control bits are read back and kept. For 300 baud, 0180h is sent as 80h and
// 01h. OpenPort must have filled in the register addresses first.
void SetDivisor(uint16_t divisor) {
    OutPort(SerialPort.LineControlRegister,
            static_cast<uint8_t>(InPort(SerialPort.LineControlRegister) | Uart::LcrDivisorLatch));
    OutPort(static_cast<uint16_t>(SerialPort.Base + Uart::DivisorLow), LowByte(divisor));
    OutPort(static_cast<uint16_t>(SerialPort.Base + Uart::DivisorHigh), HighByte(divisor));
    OutPort(SerialPort.LineControlRegister,
            static_cast<uint8_t>(InPort(SerialPort.LineControlRegister) & ~Uart::LcrDivisorLatch));
}

// Every end of the program closes an open port first, so that the receive
// vector, the interrupt mask and the UART never point into freed memory.
void ClosePortAtExit() {
    // The replaced procedure goes back into ExitProc first, so the chain of exit procedures
    // continues past this one.
    ExitProc = SerialPort.ReplacedExit;
    if (SerialPort.Open) ClosePort();
}

}  // namespace

uint16_t PortBase(char port, bool microChannel) {
    const PortEntry& e = Entry(port);
    return microChannel ? e.MicroChannelBase : e.Base;
}

uint8_t PortIrq(char port, bool microChannel, uint8_t settingsIrq) {
    const PortEntry& e = Entry(port);
    if (microChannel) return e.MicroChannelIrq;
    // A line fixed in the table wins over the settings: port '1' gives 4 whatever settingsIrq
    // holds.
    return e.Irq ? e.Irq : settingsIrq;
}

// BIOS function C0h of interrupt 15h returns the address of the system configuration table in
// ES:BX. Carry means the BIOS has no such table, which is taken as no Micro Channel.
bool DetectMicroChannel() {
    Registers r{};
    r.AX = 0xC000;
    CallInterrupt(0x15, r);
    if (r.Flags & CarryFlag) return false;
    // Feature information byte 1, bit 1: Micro Channel bus.
    return (PeekByte(r.ES, static_cast<uint16_t>(r.BX + 5)) & 0x02) != 0;
}

void OpenPort() {
    if (SerialPort.Open) ClosePort();  // a second open must not save its own handler
    // Hooked in once per run: a second time would save ClosePortAtExit as its own predecessor, and
    // the chain would lead back to itself.
    if (!SerialPort.ExitInstalled) {
        SerialPort.ExitInstalled = true;
        SerialPort.ReplacedExit = ExitProc;
        ExitProc = ClosePortAtExit;
    }
    SerialPort.Base = PortBase(Settings.Port, TerminalState.MicroChannel);
    SerialPort.Irq =
        static_cast<uint8_t>(PortIrq(Settings.Port, TerminalState.MicroChannel, Settings.Irq) & 7);
    RingReset();
    SerialPort.IrqMask = static_cast<uint8_t>(1u << SerialPort.Irq);
    SerialPort.Vector = static_cast<uint8_t>(SerialPort.Irq + Pic::VectorBase);
    SerialPort.DataRegister = static_cast<uint16_t>(SerialPort.Base + Uart::Data);
    SerialPort.InterruptEnableRegister =
        static_cast<uint16_t>(SerialPort.Base + Uart::InterruptEnable);
    SerialPort.LineControlRegister = static_cast<uint16_t>(SerialPort.Base + Uart::LineControl);
    SerialPort.ModemControlRegister = static_cast<uint16_t>(SerialPort.Base + Uart::ModemControl);
    SerialPort.LineStatusRegister = static_cast<uint16_t>(SerialPort.Base + Uart::LineStatus);

    TerminalState.ExitRequested = false;
    TerminalState.EchoTestPending = true;
    TerminalState.EchoesSeen = 0;
    TerminalState.EchoMode = true;
    TerminalState.OnLine = false;
    TerminalState.Collecting = false;

    // OUT2 is among these bits because on a PC it connects the UART's interrupt to the bus.
    OutPort(SerialPort.ModemControlRegister, OpenModemControl);
    SetBaud300();
    OutPort(SerialPort.LineControlRegister, OpenLineControl);
    // The old vector is saved and the handler installed before the UART and the controller let
    // interrupts through, so the first received byte already finds its handler. Open is set in
    // between, so an exit from then on undoes the rest.
    SerialPort.SavedVector = GetVector(SerialPort.Vector);
    SetVector(SerialPort.Vector, HandlerAddress(SerialReceive));
    SerialPort.Open = true;
    OutPort(SerialPort.InterruptEnableRegister, Uart::IerReceivedData);
    OutPort(Pic::Mask, static_cast<uint8_t>(InPort(Pic::Mask) & ~SerialPort.IrqMask));
    OutPort(Pic::Command, Pic::NonSpecificEoi);
}

// Open is cleared first, so the exit procedure does not close the port again. The line is masked
// and the UART silenced before the old vector returns; otherwise a late byte could reach a handler
// that knows nothing of it.
void ClosePort() {
    SerialPort.Open = false;
    OutPort(SerialPort.ModemControlRegister, 0x00);
    OutPort(Pic::Mask, static_cast<uint8_t>(InPort(Pic::Mask) | SerialPort.IrqMask));
    OutPort(Pic::Command, Pic::NonSpecificEoi);
    OutPort(SerialPort.InterruptEnableRegister, 0x00);
    SetVector(SerialPort.Vector, SerialPort.SavedVector);
}

// Leaves RTS and OUT2 up in both cases, so receiving goes on while DTR is down.
void SetDtr(bool on) {
    OutPort(SerialPort.ModemControlRegister,
            on ? OpenModemControl : static_cast<uint8_t>(OpenModemControl & ~Uart::McrDtr));
}

void SetBaud300() { SetDivisor(Divisor300); }
void SetBaud1200() { SetDivisor(Divisor1200); }

// Waits until the holding register is empty, as a byte written earlier would overwrite the one
// still waiting there.
void SendByte(uint8_t b) {
    while ((InPort(SerialPort.LineStatusRegister) & Uart::LsrTransmitHoldingEmpty) == 0) {
    }
    OutPort(SerialPort.DataRegister, b);
}

// Equal indices mean an empty ring; the value 1 itself has no meaning. The first byte stored
// afterwards goes to slot 2.
void RingReset() {
    ReceiveRing.WriteIndex = 1;
    ReceiveRing.ReadIndex = 1;
}

bool RingIsEmpty() { return ReceiveRing.WriteIndex == ReceiveRing.ReadIndex; }

// ReadIndex names the slot taken last, so it advances before the read: after 1023 comes 0.
// Interrupts stay off so that the handler cannot run between test and move. An empty ring gives 0,
// just as a received zero byte does; RingIsEmpty tells them apart.
uint8_t RingGet() {
    const uint16_t flags = DisableInterrupts();
    uint8_t c = 0;
    if (ReceiveRing.WriteIndex != ReceiveRing.ReadIndex) {
        ReceiveRing.ReadIndex =
            static_cast<uint16_t>((ReceiveRing.ReadIndex + 1) % ReceiveRingSize);
        c = ReceiveRing.Buffer[ReceiveRing.ReadIndex];
    }
    RestoreInterrupts(flags);
    return c;
}

// Looks at the byte RingGet would return next and leaves ReadIndex alone, so repeated calls see
// the same one.
uint8_t RingPeek() {
    if (RingIsEmpty()) return 0;
    return ReceiveRing.Buffer[(ReceiveRing.ReadIndex + 1) % ReceiveRingSize];
}
