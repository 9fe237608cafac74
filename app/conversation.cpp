// The conversation display: typed text out, both sides shown, lines broken
// at the program's columns.
#include "app/conversation.h"

#include "app/cs_clock.h"
#include "app/screen_frame.h"
#include "app/serial_port.h"
#include "app/terminal_state.h"
#include "platform/console.h"

namespace {
constexpr uint16_t EchoTestCs = 70;
constexpr uint8_t SpaceBreakColumn = 68;  // a space beyond this becomes a line break
// Without echo, any character beyond this column starts a new line.
constexpr uint8_t CharBreakColumn = 74;
// Nothing of the other side's own text for this long before the tested key:
// 19 timer ticks, a little over a second.
constexpr uint32_t QuietLineTicks = 19;
constexpr uint8_t EchoesNeeded = 2;

// The echo test decides only on characters that cannot be the other side's
// own text: the first is tested only when the line was quiet before the key
// (while the other side types, our text shows and the test waits for a
// later key); a key counts as echoed when the one character that came back
// in the pause is that key; and the terminal takes the other side for an
// echo only after EchoesNeeded typed characters in a row came back. One that
// does not come back decides: no echo.
void EchoTest(char c) {
    TerminalStateRecord& t = TerminalState;
    // Across midnight the tick count starts again: the line counts as quiet.
    if (t.EchoesSeen == 0 &&
        (!RingIsEmpty() || BiosTicks() - t.LastReceivedTick < QuietLineTicks)) {
        t.EchoMode = false;
        return;
    }
    WaitCs(EchoTestCs);
    const uint16_t waiting = static_cast<uint16_t>(
        (ReceiveRing.WriteIndex - ReceiveRing.ReadIndex) & (ReceiveRingSize - 1));
    const bool echoed = waiting == 1 && UpperCase(c) == UpperCase(static_cast<char>(RingPeek()));
    t.EchoMode = echoed;
    if (echoed && ++t.EchoesSeen < EchoesNeeded) return;
    t.EchoTestPending = false;
    StatusBar(StatusHint::ToHangUp);
}

}  // namespace

void SendTypedChar(char c) {
    TerminalStateRecord& t = TerminalState;
    SendByte(static_cast<uint8_t>(c));
    if (t.EchoTestPending && c != 10 && c != 13) EchoTest(c);
    t.LastTypedAt = NowCs();
    t.EchoWindowOpen = true;
    if (!t.EchoMode) ShowConversationChar(c, Side::Local);
}

void ShowConversationChar(char c, Side side) {
    bool& afterCr = side == Side::Local ? TerminalState.TypedCr : TerminalState.ReceivedCr;
    const bool crLf = afterCr;
    afterCr = c == 13;
    switch (static_cast<uint8_t>(c)) {
        case 8:
        case 127:
            if (WhereColumn() > 1) WriteText("\b \b");
            break;
        case 17:
        case 19: break;
        // A line feed alone (from a textphone that ends lines so) ends the
        // line as a carriage return does; after one it is part of CR LF.
        case 10:
            if (crLf) break;
            [[fallthrough]];
        case 13:
            if (WhereColumn() > 1) PutConversationChar(' ', side);
            break;
        case 32:
            if (WhereColumn() > 1 || TerminalState.EchoMode) PutConversationChar(' ', side);
            break;
        default: PutConversationChar(c, side);
    }
}

void PutConversationChar(char c, Side side) {
    SetBackground(Colour::Black);
    SetTextColour(side == Side::Remote ? Colour::White : Colour::Yellow);
    const uint8_t column = WhereColumn();
    const bool breakDue = (!TerminalState.EchoMode && column > CharBreakColumn) ||
                          (c == ' ' && column > SpaceBreakColumn);
    if (breakDue) {
        NewLine();
        if (side == Side::Local) {
            SendByte(13);
            SendByte(10);
        }
        if (c == ' ') return;
    }
    WriteCharDeferred(c);
}
