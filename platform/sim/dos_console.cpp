// The simulated DOS's console: character output, and character input
// through the keyboard service. While an input function waits for a key,
// DOS calls the idle interrupt (int 28h) again and again, so that resident
// programs can run while the foreground sits at a prompt.
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
constexpr uint8_t IdleInterrupt = 0x28;
constexpr uint8_t KeyboardInterrupt = 0x16;
// Virtual time between two of DOS's key checks while it waits.
constexpr uint64_t KeyCheckMicros = 1000;

void SetZero(Registers& r, bool on) {
    r.Flags =
        on ? static_cast<uint16_t>(r.Flags | ZeroFlag) : static_cast<uint16_t>(r.Flags & ~ZeroFlag);
}

// Asks the keyboard service (through its vector, as DOS's console driver
// does) whether a key is waiting.
bool KeyReady(Machine& m) {
    if (m.PendingScan) return true;
    Registers k{};
    k.AX = 0x0100;
    m.CallVector(KeyboardInterrupt, k);
    return (k.Flags & ZeroFlag) == 0;
}

void CallIdle(Machine& m) {
    Registers idle{};
    m.CallVector(IdleInterrupt, idle);
}

// The character of the next key; an extended key gives 0 and then its scan
// code at the next read.
uint8_t TakeKey(Machine& m) {
    if (m.PendingScan) {
        const uint8_t scan = m.PendingScan;
        m.PendingScan = 0;
        return scan;
    }
    Registers k{};
    k.AX = 0x0000;
    m.CallVector(KeyboardInterrupt, k);
    if (LowByte(k.AX) == 0) m.PendingScan = HighByte(k.AX);
    return LowByte(k.AX);
}

// Waits for a key as DOS does: check, idle call, check again; virtual time
// moves on between checks until the next typed key is due.
uint8_t WaitKey(Machine& m) {
    for (;;) {
        if (KeyReady(m)) return TakeKey(m);
        CallIdle(m);
        if (KeyReady(m)) return TakeKey(m);
        if (!m.Keys.empty()) {
            if (m.Config.RealTime)
                m.IdleRealTime(KeyCheckMicros);
            else
                m.AdvanceTo(std::min(m.FrontKeyReadyAt, m.Now + KeyCheckMicros));
            continue;
        }
        if (m.Config.RealTime) {
            if (m.Owner.OnKeyWait)
                m.Owner.OnKeyWait();
            else
                m.Idle();
            m.SyncRealTime();
            continue;
        }
        if (m.Owner.OnKeyWait) {
            m.Owner.OnKeyWait();
            if (!m.Keys.empty() || !m.BufferEmpty()) continue;
        }
        throw ProgramEnded{-1, "program waits for a key nobody types"};
    }
}

void ReadWithEcho(Machine& m, Registers& r) {
    const uint8_t c = WaitKey(m);
    m.Teletype(c);
    r.AX = MakeWord(HighByte(r.AX), c);
}

void ReadNoEcho(Machine& m, Registers& r) { r.AX = MakeWord(HighByte(r.AX), WaitKey(m)); }

void WriteChar(Machine& m, Registers& r) {
    m.Teletype(LowByte(r.DX));
    r.AX = MakeWord(HighByte(r.AX), LowByte(r.DX));
}

// AH=06h: DL=FFh reads a key if one is waiting (ZF clear) without waiting;
// any other DL is written.
void DirectConsole(Machine& m, Registers& r) {
    if (LowByte(r.DX) != 0xFF) return WriteChar(m, r);
    if (!KeyReady(m)) {
        CallIdle(m);
        if (!KeyReady(m)) {
            r.AX = MakeWord(HighByte(r.AX), 0);
            SetZero(r, true);
            return;
        }
    }
    r.AX = MakeWord(HighByte(r.AX), TakeKey(m));
    SetZero(r, false);
}

void WriteString(Machine& m, Registers& r) {
    const uint8_t* p = m.Resolve(r.DS, r.DX);
    for (int i = 0; i < 4096 && p[i] != '$'; ++i) m.Teletype(p[i]);
    r.AX = MakeWord(HighByte(r.AX), '$');
}

// AH=0Ah at DS:DX: byte 0 the room (with the carriage return), byte 1 the
// count read, then the characters and a carriage return.
void BufferedInput(Machine& m, Registers& r) {
    auto at = [&](uint16_t i) -> uint8_t& {
        return *m.Resolve(r.DS, static_cast<uint16_t>(r.DX + i));
    };
    const uint16_t room = at(0);
    if (room == 0) return;
    uint16_t count = 0;
    for (;;) {
        const uint8_t c = WaitKey(m);
        if (c == 0) {
            TakeKey(m);  // extended keys do not edit the line
            continue;
        }
        if (c == '\r') {
            at(static_cast<uint16_t>(2 + count)) = '\r';
            m.Teletype('\r');
            break;
        }
        if (c == '\b') {
            if (count > 0) {
                --count;
                m.Teletype('\b');
                m.Teletype(' ');
                m.Teletype('\b');
            }
            continue;
        }
        if (count + 1 >= room) continue;  // full: DOS beeps
        at(static_cast<uint16_t>(2 + count++)) = c;
        m.Teletype(c);
    }
    at(1) = static_cast<uint8_t>(count);
}

void InputStatus(Machine& m, Registers& r) {
    bool ready = KeyReady(m);
    if (!ready) {
        CallIdle(m);
        ready = KeyReady(m);
    }
    r.AX = MakeWord(HighByte(r.AX), ready ? 0xFF : 0x00);
}

}  // namespace

void AddDosConsoleFunctions(DosFunctionTable& t) {
    t[0x01] = ReadWithEcho;
    t[0x02] = WriteChar;
    t[0x06] = DirectConsole;
    t[0x07] = ReadNoEcho;
    t[0x08] = ReadNoEcho;
    t[0x09] = WriteString;
    t[0x0A] = BufferedInput;
    t[0x0B] = InputStatus;
}

}  // namespace sim
