// 8250/16450 UART registers, as offsets from the port's base address.
#pragma once
#include <stdint.h>

namespace Uart {
constexpr uint16_t Data = 0;             // receive buffer (read) / transmit holding (write)
constexpr uint16_t DivisorLow = 0;       // divisor latch low byte while DLAB is set
constexpr uint16_t InterruptEnable = 1;  // interrupt enable register
constexpr uint16_t DivisorHigh = 1;      // divisor latch high byte while DLAB is set
constexpr uint16_t InterruptId = 2;      // interrupt identification (read)
constexpr uint16_t LineControl = 3;      // word length, stop bits, parity, DLAB
constexpr uint16_t ModemControl = 4;     // DTR, RTS, OUT1, OUT2, loop
constexpr uint16_t LineStatus = 5;       // data ready, errors, THR empty
constexpr uint16_t ModemStatus = 6;      // CTS, DSR, RI, DCD and their deltas
constexpr uint16_t Scratch = 7;          // scratch register (16450)

// Interrupt enable bits.
constexpr uint8_t IerReceivedData = 0x01;
constexpr uint8_t IerTransmitEmpty = 0x02;
constexpr uint8_t IerLineStatus = 0x04;
constexpr uint8_t IerModemStatus = 0x08;

// Interrupt identification values.
constexpr uint8_t IirNoInterrupt = 0x01;
constexpr uint8_t IirModemStatus = 0x00;
constexpr uint8_t IirTransmitEmpty = 0x02;
constexpr uint8_t IirReceivedData = 0x04;
constexpr uint8_t IirLineStatus = 0x06;

// Line control bits.
constexpr uint8_t LcrWordLengthMask = 0x03;  // 00 = 5 bits ... 11 = 8 bits
constexpr uint8_t LcrTwoStopBits = 0x04;
constexpr uint8_t LcrParityEnable = 0x08;
constexpr uint8_t LcrEvenParity = 0x10;
constexpr uint8_t LcrStickParity = 0x20;  // parity bit fixed: 0 with even select, 1 with odd
constexpr uint8_t LcrBreak = 0x40;
constexpr uint8_t LcrDivisorLatch = 0x80;  // DLAB

// Modem control bits.
constexpr uint8_t McrDtr = 0x01;
constexpr uint8_t McrRts = 0x02;
constexpr uint8_t McrOut1 = 0x04;
constexpr uint8_t McrOut2 = 0x08;  // on a PC, gates the UART's interrupt onto the bus
constexpr uint8_t McrLoop = 0x10;

// Line status bits.
constexpr uint8_t LsrDataReady = 0x01;
constexpr uint8_t LsrOverrun = 0x02;
constexpr uint8_t LsrParityError = 0x04;
constexpr uint8_t LsrFramingError = 0x08;
constexpr uint8_t LsrBreak = 0x10;
constexpr uint8_t LsrTransmitHoldingEmpty = 0x20;
constexpr uint8_t LsrTransmitterEmpty = 0x40;

// Modem status bits.
constexpr uint8_t MsrDeltaCts = 0x01;
constexpr uint8_t MsrDeltaDsr = 0x02;
constexpr uint8_t MsrTrailingRi = 0x04;
constexpr uint8_t MsrDeltaDcd = 0x08;
constexpr uint8_t MsrCts = 0x10;
constexpr uint8_t MsrDsr = 0x20;
constexpr uint8_t MsrRi = 0x40;
constexpr uint8_t MsrDcd = 0x80;

constexpr uint32_t ReferenceHz = 115200;  // 1.8432 MHz crystal / 16
}  // namespace Uart
