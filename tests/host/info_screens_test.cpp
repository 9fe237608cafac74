// The about screen and the README pager.
#include "app/info_screens.h"

#include "app/screen_frame.h"
#include "fixture.h"

namespace {

class InfoScreens : public ::testing::Test {
   protected:
    void SetUp() override { test::StartProgram(pc); }
    bool Shows(const std::string& text) const {
        for (int row = 1; row <= 25; ++row)
            if (pc.RowText(row).find(text) != std::string::npos) return true;
        return false;
    }
    std::filesystem::path dir = test::FreshFolder();
    sim::SimPc pc{test::Config(dir)};
};

TEST_F(InfoScreens, AboutScreenPanelTextAndShadow) {
    for (bool readme : {true, false}) {
        SCOPED_TRACE(readme);
        TerminalState.ReadmePresent = readme;
        bool checked = false;
        pc.OnKeyWait = [&] {
            checked = true;
            EXPECT_EQ(pc.BorderColour(), 4);
            EXPECT_FALSE(pc.CursorVisible());
            // The red field around the panel.
            EXPECT_EQ(pc.Cell(1, 1).Attr, 0x4E);
            EXPECT_EQ(pc.Cell(80, 12).Attr, 0x4E);
            EXPECT_EQ(pc.Cell(1, 25).Attr, 0x4E);
            // The grey panel, columns 2 to 78 and rows 2 to 24, but for the shadow.
            EXPECT_EQ(pc.Cell(2, 2).Attr, 0x70);
            EXPECT_EQ(pc.Cell(78, 24).Attr, 0x70);
            EXPECT_EQ(pc.Cell(2, 24).Attr, 0x70);
            // The shadow: lower half blocks along the bottom, black down the right.
            for (int col = 4; col <= 79; ++col) {
                EXPECT_EQ(pc.Cell(col, 25).Char, 0xDC) << col;
                EXPECT_EQ(pc.Cell(col, 25).Attr, 0x04) << col;
            }
            for (int row = 3; row <= 24; ++row) {
                EXPECT_EQ(pc.Cell(79, row).Char, ' ');
                EXPECT_EQ(pc.Cell(79, row).Attr, 0x04);
            }
            EXPECT_EQ(pc.Cell(79, 2).Attr, 0x4E);
            // Title first, then the paragraphs in blue on grey from the left edge.
            EXPECT_NE(pc.RowText(3).find("TALVORIN Version 1.2"), std::string::npos);
            EXPECT_EQ(test::Text(pc, 9, 3, 75),
                      "This software will allow a Hayes-compatible ASCII modem to function as an");
            EXPECT_EQ(pc.Cell(3, 9).Attr, 0x71);
            EXPECT_EQ(test::Text(pc, 19, 3, 26), "settings automatically. ");
            EXPECT_EQ(Shows("More information is available in the MAIN MENU."), readme);
            EXPECT_NE(pc.RowText(21).find("This is a freeware program.  Please distribute it."),
                      std::string::npos);
            // The prompt, white on blue, centred on the panel's last text row.
            const std::string last = pc.RowText(23);
            EXPECT_EQ(last.find("Press any key to continue"), 3 + 24u);
            EXPECT_EQ(pc.Cell(30, 23).Attr, 0x1F);
            pc.TypeText("xyz");
            pc.TypeExtended(0x3B);
        };
        ShowAboutScreen();
        EXPECT_TRUE(checked);
        EXPECT_FALSE(KeyWaiting());  // every key of this screen was read
        EXPECT_EQ(pc.KeysQueued(), 0u);
    }
}

class Pager : public InfoScreens {
   protected:
    // Runs the pager; at each prompt records the rows shown above it (trailing
    // blanks trimmed) and answers with a key.
    void Run(const std::string& readme, std::function<uint8_t(int)> key = nullptr) {
        test::WriteFile(dir / "README", std::vector<uint8_t>(readme.begin(), readme.end()));
        DrawDesktop();
        pc.OnKeyWait = [this, key] {
            int prompt = 0;
            for (int row = 3; row <= 22 && !prompt; ++row)
                if (pc.RowText(row).find("Press any key to continue or ESC to quit reading") !=
                    std::string::npos)
                    prompt = row;
            EXPECT_GT(prompt, 0);
            std::vector<std::string> page;
            for (int row = 6; row <= prompt - 2; ++row) {
                std::string line = test::Text(pc, row, 3, 78);
                line.erase(line.find_last_not_of(' ') + 1);
                page.push_back(line);
            }
            if (!page.empty())
                EXPECT_NE(pc.RowText(4).find("ADDITIONAL INFORMATION TO GET STARTED"),
                          std::string::npos);
            pages.push_back(page);
            pc.TypeKey(key ? key(static_cast<int>(pages.size())) : ' ', 0x39);
        };
        ShowInformation();
    }
    std::vector<std::vector<std::string>> pages;
};

std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

std::vector<std::string> Shown(int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back("     line " + std::to_string(i));
    return v;
}

TEST_F(Pager, FourteenLinesAPageAndAPromptAfterTheLast) {
    Run(Lines(1, 20));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], Shown(1, 14));
    EXPECT_EQ(pages[1], Shown(15, 20));
    EXPECT_TRUE(Shows("MAIN MENU"));
}

TEST_F(Pager, ExactMultipleEndsWithTwoPrompts) {
    Run(Lines(1, 28));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1], Shown(15, 28));
    EXPECT_TRUE(pages[2].empty());
}

TEST_F(Pager, BlankLinesAtThePageTopAreSkipped) {
    // Blank lines open the file, a blank line follows line 13 (shown and
    // counted), and blank lines open the second page (skipped).
    Run("\r\n\r\n" + Lines(1, 13) + "\r\n" + "\r\n\r\nafter\n\nend");
    ASSERT_EQ(pages.size(), 2u);
    auto first = Shown(1, 13);
    first.push_back("");
    EXPECT_EQ(pages[0], first);
    EXPECT_EQ(pages[1], (std::vector<std::string>{"     after", "", "     end"}));
}

TEST_F(Pager, EscapeLeavesAtOnce) {
    Run(Lines(1, 40), [](int page) { return page == 1 ? 27 : ' '; });
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_TRUE(Shows("MAIN MENU"));
}

// The words of a text, in order.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c != ' ' && c != '\r' && c != '\n') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Words of varied lengths, separated by single spaces, n characters or so.
std::string Prose(size_t n, int seed) {
    std::string text;
    for (int i = seed; text.size() < n; ++i) {
        if (!text.empty()) text += ' ';
        text += "w" + std::to_string(i) + std::string(static_cast<size_t>(i * 7 % 11), 'x');
    }
    return text;
}

TEST_F(Pager, LongLinesAreShownWholeInRowsThatFitThePage) {
    // Five lines of 500 characters, and a file of 20,000 characters without a
    // line end: every word is shown, none split across rows, no row wider than
    // the window, and no page taller than it (the heading stays on top).
    std::string fiveLines;
    for (int i = 0; i < 5; ++i) fiveLines += Prose(500, i * 100) + "\r\n";
    for (const std::string& readme : {fiveLines, Prose(20000, 7)}) {
        pages.clear();
        Run(readme);
        std::string shown;
        for (const auto& page : pages) {
            EXPECT_LE(page.size(), 14u);
            for (const std::string& row : page) {
                ASSERT_LE(row.size(), 76u);
                EXPECT_TRUE(row.empty() || row.compare(0, 5, "     ") == 0) << row;
                shown += row + " ";
            }
        }
        EXPECT_EQ(Words(shown), Words(readme));
        EXPECT_GT(pages.size(), readme.size() / (14 * 71));
    }
}

TEST_F(Pager, RowBreaksAtTheWindowEdge) {
    const std::string full(71, 'F'), word(100, 'W'), a70(70, 'a');
    // A line that fills the row exactly takes one row; a word longer than a
    // row is cut at the edge; a row that ends in a space, or is followed by
    // one, breaks there and the next row starts with the next word; a space
    // that ends the line there leaves no empty row.
    Run(full + "\r\nnext\r\n" + word + "\r\n" + a70 + " b" + "\r\n" + full + " c d\r\n" + full +
        " \r\nend");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0],
              (std::vector<std::string>{"     " + full, "     next", "     " + word.substr(0, 71),
                                        "     " + word.substr(71), "     " + a70, "     b",
                                        "     " + full, "     c d", "     " + full, "     end"}));
}

TEST_F(Pager, AnEmptyFileSaysSo) {
    for (const std::string& readme :
         {std::string(), std::string("\r\n\r\n\n"), std::string("\x1a")}) {
        pages.clear();
        ClearWindow();
        Run(readme);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(
            pages[0],
            (std::vector<std::string>{"     README. is empty: there is nothing in it to show."}));
    }
}

}  // namespace
