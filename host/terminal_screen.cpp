#include "host/terminal_screen.h"

#include <curses.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "host/cp437.h"
#include "host/keymap.h"
#include "host/size_note.h"

namespace host {
namespace {

// The PC's colour numbers (blue 1, green 2, cyan 3, red 4, ...) as curses colours.
constexpr short CursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

constexpr auto DrawInterval = std::chrono::milliseconds(20);

bool Utf8Locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

bool TerminalScreen::Frame::operator==(const Frame& o) const {
    if (CursorColumn != o.CursorColumn || CursorRow != o.CursorRow ||
        CursorVisible != o.CursorVisible || Lines != o.Lines || Cols != o.Cols ||
        Notice != o.Notice || Status != o.Status)
        return false;
    for (size_t i = 0; i < Cells.size(); ++i)
        if (Cells[i].Char != o.Cells[i].Char || Cells[i].Attr != o.Cells[i].Attr) return false;
    return true;
}

bool TerminalScreen::Open(std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "needs a terminal on standard input and output";
        return false;
    }
    std::setlocale(LC_ALL, "");
    if (!Utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
    set_escdelay(25);
    // newterm, unlike initscr, comes back when the terminal type is unknown.
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        const char* term = std::getenv("TERM");
        error = std::string("cannot draw on this terminal (TERM=") + (term ? term : "") + ")";
        return false;
    }
    set_term(screen_);
    open_ = true;
    // Without cursor addressing there is no screen to draw (TERM=dumb).
    const char* cup = tigetstr(const_cast<char*>("cup"));
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
        const char* term = std::getenv("TERM");
        Close();
        error = std::string("TERM=") + (term ? term : "") +
                " cannot place the cursor: a full-screen terminal is needed";
        return false;
    }
    cbreak();
    noecho();
    nonl();
    // Ctrl-S and Ctrl-Q are keys of the PC, not flow control. The mode
    // becomes curses' own program mode, which it puts back after Ctrl-Z and
    // fg and after every mode change of its own.
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
        def_prog_mode();
    }
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    if (has_colors() && start_color() == OK) {
        colours_ = true;
        sixteen_ = COLORS >= 16 && COLOR_PAIRS > 128;
        const int foregrounds = sixteen_ ? 16 : 8;
        // Every colour pair is explicit when the terminal has room for them
        // all; otherwise light grey on black is the terminal's own pair 0.
        explicitPairs_ = COLOR_PAIRS > 8 * foregrounds;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < foregrounds; ++fg) {
                const int pair = PairFor(static_cast<uint8_t>(bg << 4 | fg));
                if (pair == 0) continue;
                const short f = static_cast<short>(CursesColour[fg & 7] + (fg >= 8 ? 8 : 0));
                init_pair(static_cast<short>(pair), f, CursesColour[bg]);
            }
    }
    forceNext_ = true;
    haveFrame_ = false;
    return true;
}

void TerminalScreen::Close() {
    if (!open_) return;
    curs_set(1);
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    open_ = false;
}

int TerminalScreen::PairFor(uint8_t attribute) const {
    if (!colours_) return 0;
    const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
    const int index = sixteen_ ? bg * 16 + fg : bg * 8 + (fg & 7);
    return explicitPairs_ ? index + 1 : index ^ 7;
}

int TerminalScreen::AttrsFor(uint8_t attribute) const {
    int attrs = A_NORMAL;
    if (attribute & 0x80) attrs |= A_BLINK;
    if (!colours_) {
        if (attribute & 0x70) attrs |= A_REVERSE;
        if (attribute & 0x08) attrs |= A_BOLD;
        // Yellow is the local side's colour: underlined, so that the two
        // sides of a conversation differ without colours.
        if ((attribute & 0x07) == 0x06) attrs |= A_UNDERLINE;
    } else if (!sixteen_ && (attribute & 0x08)) {
        attrs |= A_BOLD;
    }
    return attrs;
}

bool TerminalScreen::Update(sim::SimPc& pc, bool force) {
    if (!open_) return false;
    const auto now = std::chrono::steady_clock::now();
    held_ = !force && !forceNext_ && haveFrame_ && now - lastDraw_ < DrawInterval;
    if (held_) return false;
    // Text memory of the colour or the monochrome adapter; the quick look
    // counts only when the first and last cells are where it expects them.
    const uint8_t* memory = pc.Memory() + (pc.VideoMode() == 7 ? 0xB0000 : 0xB8000);
    const sim::ScreenCell first = pc.Cell(1, 1), last = pc.Cell(Columns, Rows);
    const bool located = memory[0] == first.Char && memory[1] == first.Attr &&
                         memory[shownMemory_.size() - 2] == last.Char &&
                         memory[shownMemory_.size() - 1] == last.Attr;
    if (!force && !forceNext_ && haveFrame_ && located &&
        std::memcmp(memory, shownMemory_.data(), shownMemory_.size()) == 0 &&
        pc.CursorColumn() == shown_.CursorColumn && pc.CursorRow() == shown_.CursorRow &&
        pc.CursorVisible() == shown_.CursorVisible && LINES == shown_.Lines &&
        COLS == shown_.Cols) {
        lastDraw_ = now;
        return false;
    }
    if (located) std::memcpy(shownMemory_.data(), memory, shownMemory_.size());
    Frame frame;
    for (int row = 1; row <= Rows; ++row)
        for (int column = 1; column <= Columns; ++column)
            frame.Cells[static_cast<size_t>((row - 1) * Columns + column - 1)] =
                pc.Cell(column, row);
    frame.CursorColumn = pc.CursorColumn();
    frame.CursorRow = pc.CursorRow();
    frame.CursorVisible = pc.CursorVisible();
    frame.Lines = LINES;
    frame.Cols = COLS;
    frame.Notice = notice_;
    frame.Status = status_;
    lastDraw_ = now;
    if (!forceNext_ && !force && haveFrame_ && frame == shown_) return false;
    forceNext_ = false;
    Draw(frame);
    shown_ = frame;
    haveFrame_ = true;
    return true;
}

std::vector<int> TerminalScreen::RowsShown(const std::array<sim::ScreenCell, Columns * Rows>& cells,
                                           int lines, int cols) {
    std::vector<int> rows;
    for (int row = 1; row <= Rows; ++row) rows.push_back(row);
    if (lines >= Rows && cols >= Columns) return rows;
    const auto uniform = [&cells](int row) {
        const sim::ScreenCell first = cells[static_cast<size_t>((row - 1) * Columns)];
        for (int c = 1; c < Columns; ++c) {
            const sim::ScreenCell cell = cells[static_cast<size_t>((row - 1) * Columns + c)];
            if (cell.Char != first.Char || cell.Attr != first.Attr) return false;
        }
        return true;
    };
    // One row less: a decoration row goes, the top one where it is one.
    int dropped = 1;
    for (int candidate : {1, 24, 2, 23})
        if (uniform(candidate)) {
            dropped = candidate;
            break;
        }
    rows.erase(rows.begin() + (dropped - 1));
    // Smaller still: the top rows, and a last line that says what is cut.
    if (lines < Rows - 1 || cols < Columns)
        rows.resize(static_cast<size_t>(std::clamp(lines - 1, 0, Rows - 1)));
    return rows;
}

void TerminalScreen::Draw(const Frame& frame) {
    const bool small = frame.Lines < Rows - 1 || frame.Cols < Columns;
    const std::vector<int> rows = RowsShown(frame.Cells, frame.Lines, frame.Cols);
    const int cols = std::min(Columns, frame.Cols);
    erase();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < cols; ++c) {
            const sim::ScreenCell cell =
                frame.Cells[static_cast<size_t>((rows[static_cast<size_t>(r)] - 1) * Columns + c)];
            wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.Char)), 0};
            cchar_t cc;
            setcchar(&cc, glyph, static_cast<attr_t>(AttrsFor(cell.Attr)),
                     static_cast<short>(PairFor(cell.Attr)), nullptr);
            mvadd_wch(r, c, &cc);
        }
    const auto note = [&frame](int line, std::string text, bool centred) {
        if (line < 0 || frame.Cols <= 0) return;
        if (static_cast<int>(text.size()) > frame.Cols)
            text.resize(static_cast<size_t>(frame.Cols));
        const int lead = centred ? (frame.Cols - static_cast<int>(text.size())) / 2 : 0;
        text = std::string(static_cast<size_t>(lead), ' ') + text;
        text.resize(static_cast<size_t>(frame.Cols), ' ');
        attrset(A_REVERSE);
        mvaddnstr(line, 0, text.c_str(), frame.Cols);
        attrset(A_NORMAL);
    };
    if (small && frame.Lines > 0) {
        const int rowsCut = rows.empty() ? Rows : Rows - rows.back();
        const int colsCut = Columns - cols;
        const std::string text = SizeNote(frame.Cols, frame.Lines, rowsCut, colsCut);
        note(frame.Lines - 1, text, false);
    }
    if (!frame.Status.empty()) {
        // Below the PC's screen when a line is free there; else the top line.
        const int below = static_cast<int>(rows.size());
        if (!small && below < frame.Lines)
            note(below, frame.Status, false);
        else if (frame.Notice.empty())
            note(0, frame.Status, true);
    }
    if (!frame.Notice.empty()) note(0, frame.Notice, true);
    int cr = -1;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        if (rows[static_cast<size_t>(r)] == frame.CursorRow) cr = r;
    const int cc = frame.CursorColumn - 1;
    if (frame.CursorVisible && cr >= 0 && cc >= 0 && cc < cols) {
        move(cr, cc);
        curs_set(1);
    } else {
        curs_set(0);
    }
    refresh();
}

void TerminalScreen::SetNotice(const std::string& text) {
    if (text == notice_) return;
    notice_ = text;
    forceNext_ = true;
}

void TerminalScreen::SetStatus(const std::string& text) {
    if (text == status_) return;
    status_ = text;
    forceNext_ = true;
}

void TerminalScreen::Beep() {
    if (open_) beep();
}

int TerminalScreen::ReadKeys(sim::SimPc& pc, const std::function<bool(uint8_t)>& beforeKey) {
    if (!open_) return 0;
    int typed = 0;
    for (;;) {
        // Bytes, not get_wch: it drops a character that arrives in two
        // reads, and the byte after one it cannot decode.
        const int code = getch();
        if (code == ERR) break;
        if (code == KEY_RESIZE) {
            forceNext_ = true;
            continue;
        }
        const std::optional<PcKey> key = keys_.Take(code);
        if (!key) continue;
        if (beforeKey && !beforeKey(key->Ascii)) continue;
        if (key->Ascii == 0)
            pc.TypeExtended(key->Scan);
        else
            pc.TypeKey(key->Ascii, key->Scan);
        ++typed;
    }
    return typed;
}

}  // namespace host
