// The serial port driver: the UART and the 8259 programmed directly,
// receiving through an interrupt into the ring, sending by polling.
#pragma once
#include <stdint.h>

#include "platform/machine.h"

struct SerialPortRecord {
    uint16_t Base;
    uint8_t Irq;
    uint8_t Vector;
    uint8_t IrqMask;
    FarPointer SavedVector;
    uint16_t DataRegister;
    uint16_t InterruptEnableRegister;
    uint16_t LineControlRegister;
    uint16_t ModemControlRegister;
    uint16_t LineStatusRegister;
    bool Open;  // between OpenPort and ClosePort
    // The exit procedure that closes an open port at every program end, and
    // the one it replaced.
    bool ExitInstalled;
    void (*ReplacedExit)();
};
extern SerialPortRecord SerialPort;

constexpr uint16_t ReceiveRingSize = 1024;
struct ReceiveRingRecord {
    uint8_t Buffer[ReceiveRingSize];
    uint16_t WriteIndex;  // last slot stored by the interrupt handler
    uint16_t ReadIndex;   // last slot taken by the main thread
    uint16_t Dropped;     // characters that found the ring full; the newest is dropped
};
extern ReceiveRingRecord ReceiveRing;
static_assert((ReceiveRingSize & (ReceiveRingSize - 1)) == 0, "ring indices wrap by masking");

// The receive interrupt's body (app/serial_receive.cpp): stores one byte.
void SerialReceive(InterruptFrame& frame);

// Line settings while the port is open: 7 data bits, parity always 0, 1 stop bit.
constexpr uint8_t OpenLineControl = 0x3A;
constexpr uint8_t OpenModemControl = 0x0B;  // DTR, RTS, OUT2
constexpr uint16_t Divisor300 = 0x0180;
constexpr uint16_t Divisor1200 = 0x0060;

// Base address and interrupt line of a port digit '1'..'4'.
uint16_t PortBase(char port, bool microChannel);
uint8_t PortIrq(char port, bool microChannel, uint8_t settingsIrq);

bool DetectMicroChannel();
void OpenPort();
void ClosePort();
void SetBaud300();
void SetBaud1200();
void SendByte(uint8_t b);
// DTR down (false) or up again while the port is open: a modem that does not
// answer commands hangs up when DTR drops.
void SetDtr(bool on);

// The receive ring, read by the main thread. (The telephone's RING is the
// modem result ModemResult::Ring and the alert RingAlert of call control.)
void RingReset();
bool RingIsEmpty();
uint8_t RingGet();
uint8_t RingPeek();
