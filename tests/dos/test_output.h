// Text output of the DOS test programs: through DOS, so that it can be
// redirected to a file.
#pragma once
#include <stdint.h>

#include "platform/machine.h"

// When set, Write appends to this file instead, opening and closing it for
// every text, so that what was written is on the disk even if the program
// then hangs.
inline const char* WriteLogFile = nullptr;

inline void AppendToLog(const char* text) {
    uint16_t length = 0;
    while (text[length]) ++length;
    Registers r{};
    r.AX = 0x3D01;
    const FarPointer name = ProgramAddress(WriteLogFile);
    r.DS = name.Segment;
    r.DX = name.Offset;
    CallInterrupt(0x21, r);
    if (r.Flags & CarryFlag) {
        r = Registers{};
        r.AX = 0x3C00;
        r.DS = name.Segment;
        r.DX = name.Offset;
        CallInterrupt(0x21, r);
        if (r.Flags & CarryFlag) return;
    }
    const uint16_t handle = r.AX;
    r = Registers{};
    r.AX = 0x4202;
    r.BX = handle;
    CallInterrupt(0x21, r);
    r = Registers{};
    r.AX = 0x4000;
    r.BX = handle;
    r.CX = length;
    const FarPointer at = ProgramAddress(text);
    r.DS = at.Segment;
    r.DX = at.Offset;
    CallInterrupt(0x21, r);
    r = Registers{};
    r.AX = 0x3E00;
    r.BX = handle;
    CallInterrupt(0x21, r);
}

inline void Write(const char* text) {
    if (WriteLogFile) return AppendToLog(text);
    for (; *text; ++text) {
        Registers r{};
        r.AX = MakeWord(0x02, 0);
        r.DX = static_cast<uint8_t>(*text);
        CallInterrupt(0x21, r);
    }
}

inline void WriteHex(uint16_t value) {
    char text[5];
    for (int i = 3; i >= 0; --i) {
        const uint8_t digit = value & 0xF;
        text[i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value = static_cast<uint16_t>(value >> 4);
    }
    text[4] = 0;
    Write(text);
}

inline void WriteDecimal(uint32_t value) {
    char text[11];
    int i = 10;
    text[i] = 0;
    do {
        text[--i] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && i > 0);
    Write(text + i);
}
