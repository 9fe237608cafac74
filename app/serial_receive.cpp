// The serial driver's receive interrupt and the records it stores into.
#include "app/serial_port.h"
#include "platform/interrupt_frame.h"
#include "platform/pic8259.h"

SerialPortRecord SerialPort;
ReceiveRingRecord ReceiveRing;

// One read of the receive register always; a full ring drops the newest
// character and counts it. The byte is stored before the index moves, so the
// slot is filled when the main thread can first see it.
void SerialReceive(InterruptFrame&) {
    EnableInterrupts();
    const auto next = static_cast<uint16_t>((ReceiveRing.WriteIndex + 1) & (ReceiveRingSize - 1));
    const uint8_t c = InPort(SerialPort.DataRegister);
    if (next == ReceiveRing.ReadIndex) {
        ++ReceiveRing.Dropped;
    } else {
        ReceiveRing.Buffer[next] = c;
        ReceiveRing.WriteIndex = next;
    }
    OutPort(Pic::Command, Pic::NonSpecificEoi);
}
