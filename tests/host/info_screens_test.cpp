// The about screen and the README pager.
#include "app/info_screens.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/screen_frame.h"
#include "fixture.h"
#include "platform/bios_data.h"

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

// Ends the test program when the code under test never returns: a screen
// loop that waits for a column a narrow window never reaches.
class Watchdog {
   public:
    explicit Watchdog(const char* what) : what_(what), thread_([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

   private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "%s did not end within 60 s\n", what_);
            std::_Exit(1);
        }
    }
    const char* what_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// Every screen of this file and of the frame on a screen of any width from 40
// to 132 columns (the BIOS's column count, which is also the stride of video
// memory), the whole screen being the window limit as a popup sets it: each
// one ends, a centred line is centred in the window and filled short of its
// last column, the pager shows every word of the file in rows that fit, and
// on 80 columns or more the frame is where it is on 80.
TEST_F(InfoScreens, EveryScreenEndsAndFitsOnAnyWidth) {
    for (const uint8_t width : {40, 41, 60, 75, 76, 77, 80, 81, 100, 132}) {
        SCOPED_TRACE(testing::Message() << int{width} << " columns");
        Watchdog watchdog("a screen of the frame");
        test::StartProgram(pc);
        pc.Memory()[Bios::DataSegment * 16u + Bios::ScreenColumns] = width;
        const auto marked = [&] {
            for (uint32_t i = 0; i < width * 25u; ++i) {
                pc.Memory()[0xB8000 + 2 * i] = 'm';
                pc.Memory()[0xB8000 + 2 * i + 1] = 0x07;
            }
        };
        marked();
        SetScreenLimit(width, 25);
        SetWindow(1, 1, width, 25);
        ASSERT_EQ(WindowRight(), width);
        const int centre = width > 76 ? 75 : width - 1;

        CenteredLine("TITLE", true);
        const int lead = (centre - 5) / 2;
        EXPECT_EQ(pc.RowText(1).substr(0, static_cast<size_t>(centre + 1)),
                  std::string(static_cast<size_t>(lead), ' ') + "TITLE" +
                      std::string(static_cast<size_t>(centre - lead - 5), ' ') + "m");
        EXPECT_EQ(pc.Cell(centre, 1).Attr, 0x1F);
        EXPECT_EQ(pc.Cell(centre + 1, 1).Attr, 0x07);
        EXPECT_EQ(WhereColumn(), centre + 1);
        EXPECT_EQ(WhereRow(), 1);
        // A text longer than the window wraps; its last row is filled.
        CenteredLine(std::string(100, 'y').c_str(), false);
        std::string rows;
        for (int row = 2; row <= WhereRow(); ++row) rows += pc.RowText(row);
        const int lastRow = 100 % width;
        EXPECT_EQ(WhereColumn(), lastRow <= centre ? centre + 1 : lastRow + 1);
        const auto filled = static_cast<size_t>((WhereRow() - 2) * width + WhereColumn() - 1);
        EXPECT_EQ(rows.substr(0, filled + 1),
                  std::string(100, 'y') + std::string(filled - 100, ' ') + "m");

        // Text that scrolls the window, and a typed line longer than a row.
        ClearWindow();
        WriteRepeated('s', width * 30u - 1);
        EXPECT_EQ(pc.RowText(25), std::string(width - 1u, 's') + " ");
        pc.TypeText(std::string(width + 10u, 'k') + "\r");
        String255 line;
        ReadLine(line);
        EXPECT_EQ(line.Length, width + 10u);

        marked();
        DrawDesktop();
        StatusBar(StatusHint::ToHangUp);
        if (width >= 80) {
            EXPECT_EQ(pc.RowText(25).substr(0, 21), " Press ESC to HANG UP");
            EXPECT_EQ(pc.Cell(26, 25).Char, 0xBA);
            EXPECT_EQ(pc.Cell(80, 24).Char, 0xB2);
            EXPECT_EQ(pc.Cell(79, 10).Char, 0xB0);
            if (width > 80) {
                EXPECT_EQ(pc.Cell(81, 24).Char, 'm') << "nothing right of column 80";
                EXPECT_EQ(pc.Cell(81, 25).Char, 'm');
            }
        }

        pc.OnKeyWait = [&] { pc.TypeKey(' ', 0x39); };
        ShowAboutScreen();
        if (width >= 80) EXPECT_NE(pc.RowText(3).find("TALVORIN Version 1.2"), std::string::npos);

        // The pager: a page of short lines, then one long line.
        const std::string readme = Lines(1, 16) + Prose(400, 3) + "\r\n";
        test::WriteFile(dir / "README", std::vector<uint8_t>(readme.begin(), readme.end()));
        DrawDesktop();
        std::string shown;
        pc.OnKeyWait = [&] {
            // A row wider than the window would go on without its indent and
            // lose its words here.
            for (int row = 1; row <= 25; ++row) {
                const std::string text =
                    width >= 78 ? pc.RowText(row).substr(2, 76) : pc.RowText(row);
                if (text.compare(0, 5, "     ") == 0 && text[5] != ' ' &&
                    text.find("Press any key") == std::string::npos)
                    shown += text + " ";
            }
            pc.TypeKey(' ', 0x39);
        };
        ShowInformation();
        EXPECT_EQ(Words(shown), Words(readme));
        pc.OnKeyWait = nullptr;
    }
}

}  // namespace
