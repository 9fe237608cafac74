// The main menu box, with and without the T line, and in answer-now mode.
#include "app/main_menu.h"

#include "app/screen_frame.h"
#include "fixture.h"

namespace {

class MainMenu : public ::testing::Test {
   protected:
    // The desktop is drawn first because the menu is only a box within its work window.
    void SetUp() override {
        test::StartProgram(pc);
        DrawDesktop();
    }
    // Work-window cell (1-based window coordinates).
    sim::ScreenCell At(int column, int row) const { return pc.Cell(column + 2, row + 2); }
    // Both ends are inclusive. Window column 1, row 1 is screen column 3, row 3.
    std::string WindowText(int row, int from, int to) const {
        return test::Text(pc, row + 2, from + 2, to + 2);
    }
    sim::SimPc pc{test::Config(test::FreshFolder())};
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The fixture's readers are protected, so the tests hand them in as callables. Their argument
// orders differ: text takes the row and then two columns, at takes the column and then the row.
void ExpectMenu(const MainMenu& m, const sim::SimPc& pc, bool withT,
                std::function<std::string(int, int, int)> text,
                std::function<sim::ScreenCell(int, int)> at) {
    EXPECT_EQ(text(6, 23, 55), "\xC9" + Repeat('\xCD', 31) + "\xBB");
    // The box has the same height with and without the T line; only the blank rows below the
    // entries differ.
    for (int row = 7; row <= 15; ++row) {
        EXPECT_EQ(at(23, row).Char, 0xBA) << row;
        EXPECT_EQ(at(55, row).Char, 0xBA) << row;
        EXPECT_EQ(at(23, row).Attr, 0x7F);
    }
    EXPECT_EQ(text(16, 23, 55), "\xC8" + Repeat('\xCD', 31) + "\xBC");
    EXPECT_EQ(at(23, 6).Attr, 0x7F);
    EXPECT_EQ(text(7, 24, 54), "           MAIN MENU           ");
    for (int col = 24; col <= 54; ++col) EXPECT_EQ(at(col, 7).Attr, 0x4F) << col;
    EXPECT_EQ(text(9, 25, 53), "KEY\xCD\xCD  FUNCTION" + Repeat('\xCD', 14));
    EXPECT_EQ(at(25, 9).Attr, 0x70);
    std::vector<std::string> entries = {"  A    Answer the phone. ",
                                        "  D    Dial the phone.       ",
                                        "  S    Set up this program."};
    // Inserted before X, which moves from row 13 to row 14.
    if (withT) entries.push_back("  T    TDD/ASCII information.");
    entries.push_back("  X    Exit this program.");
    for (size_t i = 0; i < entries.size(); ++i) {
        const int row = 10 + static_cast<int>(i);
        // The text's length sets the end: the first entry has 25 characters and fills columns 25
        // to 49, so column 50 must already have the box's colour.
        EXPECT_EQ(text(row, 25, 24 + static_cast<int>(entries[i].size())), entries[i]);
        EXPECT_EQ(at(25, row).Attr, 0x71);
        // The rest of the inner row is the box's white on grey.
        EXPECT_EQ(at(25 + static_cast<int>(entries[i].size()), row).Attr, 0x7F);
    }
    // Row 15 with the T line, row 14 without it.
    const int after = 10 + static_cast<int>(entries.size());
    EXPECT_EQ(text(after, 24, 54), Repeat(' ', 31));
    // Outside the box the work window is black.
    EXPECT_EQ(at(22, 10).Attr & 0x70, 0);
    // The mask keeps only the background colour bits, so the foreground may be anything.
    EXPECT_EQ(at(56, 10).Attr & 0x70, 0);
    EXPECT_EQ(test::Text(pc, 25, 1, 20), " See MAIN MENU above");
    (void)m;
}

TEST_F(MainMenu, BoxTitleAndEntries) {
    // The shorter menu is drawn over the longer one, so the blank row expected after its entries
    // also shows that the old X line is gone.
    for (bool readme : {true, false}) {
        SCOPED_TRACE(readme);
        TerminalState.ReadmePresent = readme;
        ShowMainMenu();
        ExpectMenu(
            *this, pc, readme, [this](int r, int f, int t) { return WindowText(r, f, t); },
            [this](int c, int r) { return At(c, r); });
        EXPECT_EQ(TextAttribute(), 0x01);  // blue on black is left current
    }
}

TEST_F(MainMenu, AnswerNowChangesOnlyTheStatusBar) {
    // Gives the work window text that a redrawn box or a cleared window would disturb.
    WriteText("a call in progress");
    std::vector<std::string> before;
    // Row 25 is left out, since the status bar is the one row expected to change.
    for (int row = 1; row <= 24; ++row) before.push_back(pc.RowText(row));
    TerminalState.AnswerNow = true;
    ShowMainMenu();
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(pc.RowText(row), before[static_cast<size_t>(row - 1)]);
    EXPECT_EQ(test::Text(pc, 25, 1, 20), " See MAIN MENU above");
}

}  // namespace
