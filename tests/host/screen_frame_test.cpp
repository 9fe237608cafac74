// The desktop, status bar, centred lines and the plain screen at exit.
#include "app/screen_frame.h"

#include "fixture.h"

namespace {

// Each test runs the program's own screen routines on a simulated PC and reads the result back
// cell by cell, with columns and rows counted from 1 as on the screen. The fixture starts the
// program before each test, and each test then draws the desktop first, because that also sets the
// work window that text, the status bar and centred lines depend on. That window spans screen
// columns 3 to 78 and rows 3 to 22, so window column c is screen column c + 2, and rows shift in
// the same way.
class ScreenFrame : public ::testing::Test {
   protected:
    void SetUp() override { test::StartProgram(pc); }
    sim::SimPc pc{test::Config(test::FreshFolder())};
};

// The low digit is the foreground colour, the high digit the background: the bar's three share a
// light grey background.
constexpr uint8_t BlueOnBlack = 0x01, BarBlack = 0x70, BarRed = 0x74, BarBlue = 0x71;

TEST_F(ScreenFrame, DesktopHasPatternBoxShadowAndBrownBorder) {
    DrawDesktop();
    // Row 25 belongs to the status bar and is left out here.
    for (int row = 1; row <= 24; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const auto cell = pc.Cell(col, row);
            const bool box = col >= 2 && col <= 78 && row >= 3 && row <= 22;
            // The shadow starts lower and further right than the box, so cells (79, 3) and (3, 23)
            // still show the desktop pattern.
            const bool shadow =
                (row == 23 && col >= 4 && col <= 79) || (col == 79 && row >= 4 && row <= 23);
            SCOPED_TRACE("column " + std::to_string(col) + " row " + std::to_string(row));
            if (box) {
                EXPECT_EQ(cell.Char, ' ');
                // A space shows no foreground, so only the background bits have to be black.
                EXPECT_EQ(cell.Attr & 0x70, 0x00);
            } else if (shadow) {
                EXPECT_EQ(cell.Char, 0xB0);
                EXPECT_EQ(cell.Attr, BlueOnBlack);
            } else {
                EXPECT_EQ(cell.Char, 0xB2);
                EXPECT_EQ(cell.Attr, BlueOnBlack);
            }
        }
    }
    EXPECT_EQ(pc.BorderColour(), 6);
    // The work window is current, cleared, white on black.
    WriteText("Hi");
    // Window position (1, 1) is screen cell (3, 3), one column inside the box's left edge.
    EXPECT_EQ(pc.Cell(3, 3).Char, 'H');
    EXPECT_EQ(pc.Cell(3, 3).Attr, 0x0F);
}

struct HintCase {
    StatusHint Kind;
    const char* Prefix;  // from column 1
    int KeyFrom, KeyTo;  // columns of the red key word
};

TEST_F(ScreenFrame, StatusBarHintsLabelsAndColours) {
    const HintCase cases[] = {
        {StatusHint::ForMainMenu, " Press ESC for MAIN MENU", 8, 10},
        {StatusHint::ToHangUp, " Press ESC to HANG UP", 8, 10},
        {StatusHint::SeeMainMenu, " See MAIN MENU above", 6, 14},
        {StatusHint::NoHint, "", 0, -1},
    };
    // Drawn once for all cases: each bar goes over the one before, so a short hint must also wipe
    // out a longer one.
    DrawDesktop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Prefix);
        StatusBar(c.Kind);
        const std::string prefix = c.Prefix;
        std::string expected =
            prefix + std::string(25 - prefix.size(), ' ') + "\xBA Person-to-Person Calls Only";
        // The dividers stand in columns 26 and 56. The last label then fills columns 57 to 80, its
        // version and year being the blue columns 68 to 79.
        expected += std::string(55 - expected.size(), ' ') + "\xBA TAL-VORIN 1.2 (C) 2026 ";
        EXPECT_EQ(test::Text(pc, 25), expected);
        for (int col = 1; col <= 80; ++col) {
            const uint8_t attr = pc.Cell(col, 25).Attr;
            // The last case has the range 0 to -1, which no column meets, so nothing may be red
            // there.
            if (col >= c.KeyFrom && col <= c.KeyTo)
                EXPECT_EQ(attr, BarRed) << col;
            else if (col >= 68 && col <= 79)
                EXPECT_EQ(attr, BarBlue) << col;
            else
                EXPECT_EQ(attr, BarBlack) << col;
        }
        // Nothing is written into column 80: the bar never scrolls away.
        EXPECT_EQ(pc.Cell(80, 25).Char, ' ');
        // Had the screen scrolled, the divider from column 56 of the bar would now stand in this
        // cell.
        EXPECT_EQ(pc.Cell(56, 24).Char, 0xB2);
    }
}

TEST_F(ScreenFrame, StatusBarKeepsCursorAndWorkWindow) {
    DrawDesktop();
    GoTo(30, 12);
    StatusBar(StatusHint::ToHangUp);
    EXPECT_EQ(WhereColumn(), 30);
    EXPECT_EQ(WhereRow(), 12);
    // 30 + 2 and 12 + 2: the real cursor is back too, not just the window's idea of it.
    EXPECT_EQ(pc.CursorColumn(), 32);  // screen coordinates
    EXPECT_EQ(pc.CursorRow(), 14);
    EXPECT_EQ(TextAttribute(), 0x0F);
    EXPECT_EQ(WindowLeft(), 3);
    EXPECT_EQ(WindowBottom(), 22);
}

struct CentreCase {
    size_t Length;
    int Lead;         // leading spaces
    int FirstRowEnd;  // last screen column of the first row written
};

TEST_F(ScreenFrame, CenteredLineLeadAndFill) {
    DrawDesktop();
    // The lead is half of what the text leaves of 75 columns, rounded down: (75 - 10) / 2 = 32,
    // and 74 leaves 0.
    const CentreCase cases[] = {{73, 1, 77}, {74, 0, 77}, {75, 0, 77}, {10, 32, 77}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Length);
        // Every case has to begin in row 1, or the row checks below would look at the wrong line.
        ClearWindow();
        const std::string text(c.Length, 'x');
        CenteredLine(text.c_str(), false);
        const std::string row = test::Text(pc, 3, 3, 78);
        EXPECT_EQ(row.substr(0, static_cast<size_t>(c.Lead)),
                  std::string(static_cast<size_t>(c.Lead), ' '));
        EXPECT_EQ(row.substr(static_cast<size_t>(c.Lead), c.Length), text);
        // Filled up to column 75 of the window; the cursor waits in column 76.
        EXPECT_EQ(WhereColumn(), 76);
        EXPECT_EQ(WhereRow(), 1);
    }
}

TEST_F(ScreenFrame, CenteredLineLongTextWrapsAndFillsLastRow) {
    DrawDesktop();
    const std::string text(90, 'y');
    CenteredLine(text.c_str(), true);
    EXPECT_EQ(test::Text(pc, 3, 3, 78), std::string(76, 'y'));
    // 90 characters are 76 in the first row and 14 in the second; 61 spaces then bring that row to
    // column 75.
    EXPECT_EQ(test::Text(pc, 4, 3, 16), std::string(14, 'y'));
    EXPECT_EQ(test::Text(pc, 4, 17, 77), std::string(61, ' '));
    EXPECT_EQ(pc.Cell(17, 4).Attr, 0x1F);  // highlight: white on blue
    EXPECT_EQ(pc.Cell(77, 4).Attr, 0x1F);
    EXPECT_EQ(pc.Cell(78, 4).Attr, 0x0F);  // column 76 of the window is not filled
    EXPECT_EQ(WhereColumn(), 76);
    EXPECT_EQ(WhereRow(), 2);
    EXPECT_EQ(TextAttribute(), 0x0F);
}

TEST_F(ScreenFrame, CenteredLineOfSeventySixFillsTheNextRow) {
    DrawDesktop();
    CenteredLine(std::string(76, 'z').c_str(), true);
    EXPECT_EQ(test::Text(pc, 3, 3, 78), std::string(76, 'z'));
    // The text filled its row exactly: the next row is filled with 75 spaces.
    EXPECT_EQ(test::Text(pc, 4, 3, 77), std::string(75, ' '));
    EXPECT_EQ(pc.Cell(77, 4).Attr, 0x1F);
    EXPECT_EQ(pc.Cell(78, 4).Attr, 0x0F);
    // The wrap alone moves the cursor down; a further line feed would show here as row 3.
    EXPECT_EQ(WhereRow(), 2);
    EXPECT_EQ(WhereColumn(), 76);
}

TEST_F(ScreenFrame, CenteredLineStartsANewLineOnlyWhenNotInColumnOne) {
    DrawDesktop();
    CenteredLine("A", false);
    EXPECT_EQ(pc.Cell(3 + 37, 3).Char, 'A');
    GoTo(1, 5);
    CenteredLine("B", false);
    // Row 5 of the window is screen row 7: from column 1 the text stays in its row.
    EXPECT_EQ(pc.Cell(3 + 37, 7).Char, 'B');
    GoTo(4, 9);
    CenteredLine("C", false);
    // From column 4 the text moves on to window row 10, which is screen row 12.
    EXPECT_EQ(pc.Cell(3 + 37, 12).Char, 'C');
}

TEST_F(ScreenFrame, RestoreDosScreenLeavesAPlainScreen) {
    DrawDesktop();
    SetCursorHidden(true);
    EXPECT_FALSE(pc.CursorVisible());
    RestoreDosScreen();
    EXPECT_TRUE(pc.CursorVisible());
    EXPECT_EQ(pc.CursorShape(), 0x0607);
    EXPECT_EQ(pc.BorderColour(), 0);
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            // ASSERT stops at the first wrong cell instead of reporting up to 2000 of them.
            ASSERT_EQ(pc.Cell(col, row).Char, ' ');
            ASSERT_EQ(pc.Cell(col, row).Attr, 0x07);
        }
    EXPECT_EQ(pc.CursorColumn(), 1);
    EXPECT_EQ(pc.CursorRow(), 1);
}

}  // namespace
