// The simulated 8259 with the UARTs' interrupt outputs and the program's
// receive handler.
#include <gtest/gtest.h>

#include "app/serial_port.h"
#include "platform/critical_error.h"
#include "platform/pic8259.h"
#include "sim_test_support.h"

using namespace simtest;

namespace {
constexpr uint16_t Com1 = 0x3F8, Com2 = 0x2F8;
const sim::LineFormat Line{300, 7, 'S', 1};

void SetVectorThroughDos(uint8_t vector, FarPointer handler) {
    Registers r{};
    r.DS = handler.Segment;
    r.DX = handler.Offset;
    Call(0x21, MakeWord(0x25, vector), r);
}

// Opens COM1 the way the serial driver does, with the line left masked.
void OpenCom1(uint8_t mcr) {
    SerialPort.Base = Com1;
    SerialPort.DataRegister = Com1 + Uart::Data;
    ReceiveRing.WriteIndex = ReceiveRing.ReadIndex = 1;
    ProgramUart(Com1, 0x0180, 0x3A);
    OutPort(Com1 + Uart::ModemControl, mcr);
    SetVectorThroughDos(0x0C, HandlerAddress(SerialReceive));
    OutPort(Com1 + Uart::InterruptEnable, Uart::IerReceivedData);
}

uint8_t RingCount() {
    return static_cast<uint8_t>((ReceiveRing.WriteIndex - ReceiveRing.ReadIndex + ReceiveRingSize) %
                                ReceiveRingSize);
}

TEST(Pic, UartInterruptReachesTheControllerOnlyWithOut2) {
    sim::SimPc pc;
    OpenCom1(Uart::McrDtr | Uart::McrRts);
    OutPort(Pic::Mask, InPort(Pic::Mask) & ~0x10);
    pc.Cable(0).ToComputer('A', Line);
    pc.Advance(Line.FrameMicros() + 10);
    EXPECT_EQ(pc.Uart(0).Iir, Uart::IirReceivedData);  // the chip wants service
    EXPECT_EQ(pc.PicRequests() & 0x10, 0);
    EXPECT_EQ(RingCount(), 0);

    const int eois = pc.EndOfInterruptCount();
    OutPort(Com1 + Uart::ModemControl, OpenModemControl);  // OUT2 on
    EXPECT_EQ(RingCount(), 1);
    EXPECT_EQ(ReceiveRing.Buffer[ReceiveRing.WriteIndex], 'A');
    EXPECT_EQ(pc.EndOfInterruptCount(), eois + 1);
    EXPECT_EQ(pc.PicInService(), 0);
}

TEST(Pic, MaskedLineWaitsAndInterruptsOffDeferDelivery) {
    sim::SimPc pc;
    OpenCom1(OpenModemControl);
    pc.Cable(0).ToComputer('B', Line);
    pc.Advance(Line.FrameMicros() + 10);
    EXPECT_EQ(pc.PicRequests() & 0x10, 0x10);  // requested, masked
    EXPECT_EQ(RingCount(), 0);

    const uint16_t flags = DisableInterrupts();
    OutPort(Pic::Mask, InPort(Pic::Mask) & ~0x10);
    EXPECT_EQ(RingCount(), 0);
    RestoreInterrupts(flags);
    EXPECT_EQ(RingCount(), 1);
    EXPECT_EQ(pc.PicRequests() & 0x10, 0);

    // With the flag only cleared, the next request waits for it to be set.
    InterruptsOff();
    pc.Cable(0).ToComputer('C', Line);
    pc.Advance(Line.FrameMicros() + 10);
    EXPECT_EQ(RingCount(), 1);
    EnableInterrupts();
    EXPECT_EQ(RingCount(), 2);
}

TEST(Pic, InServiceLineHoldsBackLowerPrioritiesUntilEndOfInterrupt) {
    sim::MachineConfig config;
    config.ComIrq = {4, 5, 0, 0};  // COM2 on IRQ5, below COM1
    sim::SimPc pc(config);
    // COM1's handler here takes the interrupt but never ends it.
    SetVectorThroughDos(0x0C, HandlerAddress(CriticalErrorHandler));
    ProgramUart(Com1, 0x0180, 0x3A);
    OutPort(Com1 + Uart::ModemControl, OpenModemControl);
    OutPort(Com1 + Uart::InterruptEnable, Uart::IerReceivedData);
    // COM2 feeds the ring.
    SerialPort.DataRegister = Com2 + Uart::Data;
    ReceiveRing.WriteIndex = ReceiveRing.ReadIndex = 1;
    SetVectorThroughDos(0x0D, HandlerAddress(SerialReceive));
    ProgramUart(Com2, 0x0180, 0x3A);
    OutPort(Com2 + Uart::ModemControl, OpenModemControl);
    OutPort(Com2 + Uart::InterruptEnable, Uart::IerReceivedData);
    OutPort(Pic::Mask, InPort(Pic::Mask) & ~0x30);

    pc.Cable(0).ToComputer('1', Line);
    pc.Advance(Line.FrameMicros() + 10);
    EXPECT_EQ(pc.PicInService(), 0x10);
    pc.Cable(1).ToComputer('2', Line);
    pc.Advance(Line.FrameMicros() + 10);
    EXPECT_EQ(RingCount(), 0);
    OutPort(Pic::Command, Pic::ReadIrr);
    EXPECT_EQ(InPort(Pic::Command) & 0x30, 0x20);
    OutPort(Pic::Command, Pic::ReadIsr);
    EXPECT_EQ(InPort(Pic::Command), 0x10);

    OutPort(Pic::Command, Pic::NonSpecificEoi);  // ends IRQ4: IRQ5 goes through
    EXPECT_EQ(RingCount(), 1);
    EXPECT_EQ(ReceiveRing.Buffer[ReceiveRing.WriteIndex], '2');
    EXPECT_EQ(pc.PicInService(), 0);
}

TEST(Pic, TimerTicksRunTheBiosHandlerAndEndTheirInterrupts) {
    sim::SimPc pc;
    const uint32_t before = PeekWord(0x40, 0x6C);
    const int eois = pc.EndOfInterruptCount();
    pc.Advance(1000000);  // 18.2 ticks a second
    EXPECT_EQ(PeekWord(0x40, 0x6C) - before, 18u);
    EXPECT_EQ(pc.EndOfInterruptCount() - eois, 18);
    // With interrupts off a tick waits until they are on again.
    const uint16_t flags = DisableInterrupts();
    pc.Advance(20000);
    const uint16_t held = PeekWord(0x40, 0x6C);
    pc.Advance(30000);
    RestoreInterrupts(flags);
    EXPECT_EQ(PeekWord(0x40, 0x6C) - held, 1u);
}

}  // namespace
