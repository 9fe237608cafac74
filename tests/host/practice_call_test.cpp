// A whole call from the keyboard: the terminal on the simulated PC dials the
// practice line through the simulated modem and exchange, converses and hangs up.
#include <cstring>

#include "app/terminal.h"
#include "practice_line_fixture.h"

namespace {

class PracticeCall : public test::PracticeLineTest {
   protected:
    void Type(const std::string& text) {
        uint64_t at = pc.NowMicros();
        for (char c : text) {
            at += 150000;
            pc.Schedule(at, [this, c] { pc.TypeKey(static_cast<uint8_t>(c), 0x10); });
        }
    }
};

TEST_F(PracticeCall, DialConverseHangUpAndLeave) {
    std::vector<std::string> seen;
    When([this] { return Shows("MAIN MENU"); },
         [&] {
             seen.push_back("menu");
             pc.TypeKey('d', 0x20);
             When([this] { return Shows("AT 1200 BAUD ***"); },
                  [&] {
                      seen.push_back("on line");
                      EXPECT_EQ(pc.Uart(0).Divisor, 0x0060);
                      When([this] { return Shows("PRACTICE LINE GA"); },
                           [&] {
                               seen.push_back("greeting");
                               Type("how are you ga ");
                               When([this] { return Shows("THANK YOU"); },
                                    [&] {
                                        seen.push_back("reply");
                                        pc.TypeKey(27, 0x01);
                                        When([this] { return Shows("Hung up."); },
                                             [&] {
                                                 seen.push_back("hung up");
                                                 pc.Schedule(pc.NowMicros() + 2000000,
                                                             [this] { pc.TypeKey('x', 0x2D); });
                                             });
                                    });
                           });
                  });
         });
    // Record the screen just before the hang-up: both sides' text in their colours.
    int yellow = 0, white = 0;
    When([this] { return Shows("THANK YOU"); },
         [&] {
             for (int row = 3; row <= 22; ++row)
                 for (int col = 3; col <= 78; ++col) {
                     const auto cell = pc.Cell(col, row);
                     if (cell.Char == ' ') continue;
                     if (cell.Attr == 0x0E) ++yellow;
                     if (cell.Attr == 0x0F) ++white;
                 }
         });
    EXPECT_EQ(test::RunToEnd([] {
                  RunTerminal(RunMode::Direct);
                  EndProgram(0);
              }),
              0);
    EXPECT_EQ(seen, (std::vector<std::string>{"menu", "on line", "greeting", "reply", "hung up"}));
    // "HOW ARE YOU GA" typed in yellow (upper case), the person's words in white.
    EXPECT_EQ(yellow, 11);
    EXPECT_GT(white, 40);
    const std::string& sent = modem.Received();
    EXPECT_NE(sent.find("ATDT555-0100\r"), std::string::npos);
    EXPECT_NE(sent.find("HOW ARE YOU GA "), std::string::npos);
    EXPECT_NE(sent.find("+++ATH\r"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 4), "ATZ\r");
    EXPECT_EQ(exchange.ActiveCalls(), 0u);
}

TEST_F(PracticeCall, BusyAndNoDialtoneMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"555-0102", "*** 555-0102 IS BUSY, TRY LATER ***"},
        {"555-0104", "*** NO DIALTONE. IS YOUR LINE CONNECTED? ***"},
    };
    for (const auto& [dialled, message] : cases) {
        SCOPED_TRACE(dialled);
        test::StartProgram(pc);
        number = dialled;
        bool shown = false;
        When([this] { return Shows("MAIN MENU"); },
             [&, message = std::string(message)] {
                 pc.TypeKey('D', 0x20);
                 When([&, message] { return Shows(message); },
                      [&] {
                          shown = true;
                          pc.TypeKey('X', 0x2D);
                      });
             });
        EXPECT_EQ(test::RunToEnd([] {
                      RunTerminal(RunMode::Direct);
                      EndProgram(0);
                  }),
                  0);
        EXPECT_TRUE(shown);
    }
}

}  // namespace
