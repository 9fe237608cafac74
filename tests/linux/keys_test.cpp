// Keys of the Linux terminal arrive in the simulated PC as the BIOS keyboard
// words a real PC gives (scan code high, character low), and the character
// set table draws what a PC shows; on a terminal smaller than the PC's
// screen, the note of what is cut fits.
#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <set>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/keymap.h"
#include "host/pc_text.h"
#include "host/size_note.h"
#include "platform/machine.h"
#include "platform/sim/sim_pc.h"

namespace {

// The word int 16h AH=00h returns for a key the terminal delivered.
uint16_t BiosWord(sim::SimPc& pc, const host::PcKey& key) {
    if (key.Ascii == 0)
        pc.TypeExtended(key.Scan);
    else
        pc.TypeKey(key.Ascii, key.Scan);
    Registers r{};
    r.AX = 0x0000;
    CallInterrupt(0x16, r);
    return r.AX;
}

TEST(LinuxKeys, TerminalKeysBecomeTheBiosWordsOfAPc) {
    sim::SimPc pc;
    pc.MakeCurrent();
    struct Case {
        const char* name;
        bool cursesKey;
        int code;
        uint16_t word;
    };
    const Case cases[] = {
        {"a", false, 'a', 0x1E61},
        {"A", false, 'A', 0x1E41},
        {"x", false, 'x', 0x2D78},
        {"X", false, 'X', 0x2D58},
        {"1", false, '1', 0x0231},
        {"0", false, '0', 0x0B30},
        {"space", false, ' ', 0x3920},
        {"comma", false, ',', 0x332C},
        {"Enter (CR)", false, '\r', 0x1C0D},
        {"Enter (LF)", false, '\n', 0x1C0D},
        {"Esc", false, 0x1B, 0x011B},
        {"Backspace (DEL)", false, 0x7F, 0x0E08},
        {"Backspace (^H)", false, 0x08, 0x0E08},
        {"Tab", false, '\t', 0x0F09},
        {"Ctrl-A", false, 0x01, 0x1E01},
        {"e acute", false, 0xE9, 0x0082},
        {"Up", true, KEY_UP, 0x4800},
        {"Down", true, KEY_DOWN, 0x5000},
        {"Left", true, KEY_LEFT, 0x4B00},
        {"Right", true, KEY_RIGHT, 0x4D00},
        {"F1", true, KEY_F(1), 0x3B00},
        {"F10", true, KEY_F(10), 0x4400},
        {"Home", true, KEY_HOME, 0x4700},
        {"Delete", true, KEY_DC, 0x5300},
        {"Backspace key", true, KEY_BACKSPACE, 0x0E08},
        {"keypad Enter", true, KEY_ENTER, 0x1C0D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = c.cursesKey ? host::PcKeyForCursesKey(c.code)
                                     : host::PcKeyForChar(static_cast<char32_t>(c.code));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(BiosWord(pc, *key), c.word);
    }
}

TEST(LinuxKeys, KeysAPcCannotTypeAreDropped) {
    EXPECT_FALSE(host::PcKeyForChar(0x4E2D).has_value());  // a CJK character
    EXPECT_FALSE(host::PcKeyForCursesKey(KEY_MOUSE).has_value());
}

// curses on a pseudo-terminal, set up as the program's screen is: what it
// reads, through the decoder the program keeps, for bytes that arrive in
// separate reads.
class CursesOnPty {
   public:
    CursesOnPty() {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        in_ = fdopen(slave_, "r");
        out_ = fdopen(dup(slave_), "w");
        fcntl(master_, F_SETFL, O_NONBLOCK);
        screen_ = newterm("xterm", out_, in_);
        if (screen_ == nullptr) return;
        set_term(screen_);
        set_escdelay(25);
        cbreak();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
    }
    ~CursesOnPty() {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        if (out_) std::fclose(out_);
        if (in_) std::fclose(in_);
        if (master_ >= 0) close(master_);
    }
    bool Ready() const { return screen_ != nullptr; }

    // The keys of one read: the bytes are written, the program reads what is there.
    std::vector<uint16_t> Read(const std::string& bytes) {
        char drained[4096];
        while (read(master_, drained, sizeof drained) > 0) {
        }
        EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pollfd p{slave_, POLLIN, 0};
        poll(&p, 1, 2000);
        std::vector<uint16_t> keys;
        for (int code; (code = getch()) != ERR;)
            if (const auto key = decoder_.Take(code)) keys.push_back(key->Scan << 8 | key->Ascii);
        return keys;
    }

   private:
    int master_ = -1, slave_ = -1;
    std::FILE *in_ = nullptr, *out_ = nullptr;
    SCREEN* screen_ = nullptr;
    host::KeyDecoder decoder_;
};

TEST(LinuxKeys, ACharacterInPiecesIsOneKeyAndABrokenOneTakesNoOther) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<uint16_t> keys;
    };
    const Case cases[] = {
        {"e acute in two reads", {"\xC3", "\xA9"}, {0x0082}},
        {"a shade in three reads", {"\xE2", "\x96", "\x93x"}, {0x00B2, 0x2D78}},
        {"a Latin-1 byte", {"a\xE9", "b"}, {0x1E61, 0x3062}},
        {"a cut sequence",
         {"\xE2\x96"
          "d"},
         {0x2064}},
        {"a stray continuation", {"\xA9", "\xC2\xBD"}, {0x00AB}},
        {"an overlong slash, a surrogate", {"\xC0\xAF\xED\xA0\x80/"}, {0x352F}},
        {"a character the PC has not", {"\xF0\x9F\x98", "\x80z"}, {0x2C7A}},
        {"an arrow between",
         {"\xC3", "\x1BOA",
          "\xA9"
          "e"},
         {0x4800, 0x1265}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CursesOnPty terminal;
        ASSERT_TRUE(terminal.Ready());
        std::vector<uint16_t> keys;
        for (const std::string& bytes : c.reads) {
            const auto got = terminal.Read(bytes);
            keys.insert(keys.end(), got.begin(), got.end());
        }
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(CharacterSet, GlyphsOfThePc) {
    const std::pair<uint8_t, char32_t> anchors[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'},
        {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x41, U'A'},      {0x7F, U'\u2302'},
        {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB1, U'\u2592'},
        {0xB2, U'\u2593'}, {0xBA, U'\u2551'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
        {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xDF, U'\u2580'}, {0xE1, U'\u00DF'},
        {0xE6, U'\u00B5'}, {0xFB, U'\u221A'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const auto& [code, glyph] : anchors)
        EXPECT_EQ(host::Cp437ToUnicode(code), glyph) << int(code);
    // Every code but the blank 0 has its own glyph, and each glyph leads back to its code.
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        const char32_t glyph = host::Cp437ToUnicode(static_cast<uint8_t>(code));
        EXPECT_TRUE(seen.insert(glyph).second) << "code " << code;
        if (code >= 0x20) EXPECT_EQ(host::UnicodeToCp437(glyph), code);
    }
    EXPECT_EQ(host::Utf8(U'\u2593'), "\xE2\x96\x93");
    EXPECT_EQ(host::Cp437RowToUtf8(std::string("\xB2 A\x1B  ")), "\xE2\x96\x93 A\xE2\x86\x90");
}

// A Linux user's README. as the PC's pager reads it.
TEST(CharacterSet, TextFilesInThePcsCharacterSet) {
    const std::pair<std::string, std::string> cases[] = {
        // Tabs to the next multiple of 8 columns of the line.
        {"a\tb", "a       b"},
        {"\tx", "        x"},
        {"12345678\tx", "12345678        x"},
        {"ab\r\n\tc\n1234567\t.", "ab\r\n        c\n1234567 ."},
        // Valid UTF-8: the PC's codes, '?' where it has none; a byte order
        // mark at the start is dropped; a column is a character, not a byte.
        {"caf\xC3\xA9 \xC2\xBD \xCE\xA9", "caf\x82 \xAB \xEA"},
        {"\xE4\xB8\xAD\xE6\x96\x87!", "??!"},
        {"\xF0\x9F\x98\x80", "?"},
        {"\xEF\xBB\xBFhi", "hi"},
        {"\xC3\xA9\tx", "\x82       x"},
        {"\xE2\x94\x80\xE2\x95\x90\xE2\x96\x93", "\xC4\xCD\xB2"},
        // Pictures of control codes: where writing the code shows it, and
        // '?' for the codes that act (bell, backspace, line ends, end of file).
        {"\xE2\x98\xBA \xE2\x80\xA2 \xE2\x99\xAA \xE2\x86\x92 \xE2\x86\x90", "\x01 ? ? ? \x1B"},
        // Not UTF-8 (Latin-1, an overlong form, a surrogate, a cut sequence):
        // byte for byte, as the PC has always shown it.
        {"caf\xE9\tx", "caf\xE9    x"},
        {"\xC0\xAF", "\xC0\xAF"},
        {"\xED\xA0\x80", "\xED\xA0\x80"},
        {"ok \xE2\x82", "ok \xE2\x82"},
        {"", ""},
    };
    for (const auto& [file, shown] : cases) EXPECT_EQ(host::PcText(file), shown) << file;
}

// Whether the note gives the count n of what ("row", "col"), a whole number.
bool Tells(const std::string& note, int n, const std::string& what) {
    const std::string told = std::to_string(n) + " " + what;
    for (size_t at = note.find(told); at != std::string::npos; at = note.find(told, at + 1))
        if (at == 0 || !std::isdigit(static_cast<unsigned char>(note[at - 1]))) return true;
    return false;
}

TEST(SmallTerminal, TheSizeNoteFitsAnyWidthFromTwentyColumns) {
    // Rows cut: the PC's 25 less those shown (none on a terminal of one line).
    for (int cols = 20; cols <= 200; ++cols)
        for (int lines : {1, 8, 23, 24, 99, 999})
            for (int rowsCut = 0; rowsCut <= 25; ++rowsCut) {
                const int colsCut = std::max(0, 80 - cols);
                if (rowsCut == 0 && colsCut == 0) continue;
                const std::string note = host::SizeNote(cols, lines, rowsCut, colsCut);
                SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(lines) + ": " + note);
                ASSERT_LE(static_cast<int>(note.size()), cols);
                // What is cut is told whole, however short the note.
                if (rowsCut > 0) EXPECT_TRUE(Tells(note, rowsCut, "row"));
                if (colsCut > 0) EXPECT_TRUE(Tells(note, colsCut, "col"));
                EXPECT_NE(note.find("cut"), std::string::npos);
            }
    // The longer forms where they fit.
    EXPECT_EQ(host::SizeNote(80, 22, 3, 0),
              "TALVORIN needs 80x24; this terminal is 80x22: the bottom 3 rows cut off");
    EXPECT_EQ(host::SizeNote(60, 20, 5, 20),
              "Needs 80x24, here 60x20: bottom 5 rows, right 20 columns cut");
    EXPECT_EQ(host::SizeNote(40, 8, 17, 40), "Needs 80x24: 17 rows, 40 cols cut");
    EXPECT_EQ(host::SizeNote(20, 8, 17, 60), "17 rows, 60 cols cut");
}

}  // namespace
