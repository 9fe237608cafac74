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

// The echo test on the practice parties. Yellow and white letters of the
// conversation (the on-line message is white on blue and not counted).
struct Colours {
    int Yellow = 0, White = 0;
};

Colours CountColours(const sim::SimPc& pc) {
    Colours c;
    for (int row = 3; row <= 22; ++row)
        for (int col = 3; col <= 78; ++col) {
            const auto cell = pc.Cell(col, row);
            if (cell.Char == ' ') continue;
            if (cell.Attr == 0x0E) ++c.Yellow;
            if (cell.Attr == 0x0F) ++c.White;
        }
    return c;
}

class EchoTest : public PracticeCall {
   protected:
    // Dials, types `text` starting `typeAfter` after the on-line message,
    // looks at the screen `lookAfter` after it, then hangs up and leaves.
    Colours Call(uint64_t typeAfter, const std::string& text, uint64_t lookAfter) {
        test::StartProgram(pc);
        Colours seen;
        When([this] { return Shows("MAIN MENU"); },
             [&, typeAfter, text, lookAfter] {
                 pc.TypeKey('d', 0x20);
                 When([this] { return Shows("*** ON LINE WITH OTHER ASCII DEVICE"); },
                      [&, typeAfter, text, lookAfter] {
                          const uint64_t online = pc.NowMicros();
                          pc.Schedule(online + typeAfter, [this, text] { Type(text); });
                          pc.Schedule(online + lookAfter, [&] {
                              seen = CountColours(pc);
                              pc.TypeKey(27, 0x01);
                              When([this] { return Shows("Hung up."); },
                                   [this] { pc.TypeKey('x', 0x2D); });
                          });
                      });
             });
        EXPECT_EQ(test::RunToEnd([] {
                      RunTerminal(RunMode::Direct);
                      EndProgram(0);
                  }),
                  0);
        return seen;
    }
};

// Typing while the person greets: the greeting's letters are never taken
// for an echo of ours, and what we type is shown.
TEST_F(EchoTest, ThePersonsGreetingIsNotAnEcho) {
    const std::string greeting = "HELLO THIS IS THE PRACTICE LINE GA";
    size_t letters = 0;
    for (char c : greeting) letters += c != ' ';
    // The person starts 1.5 s after the connection; we type about a second later.
    for (uint64_t ms = 2000; ms <= 3200; ms += 100) {
        SCOPED_TRACE(ms);
        const Colours c = Call(ms * 1000, "hi", 9000000);
        EXPECT_EQ(c.Yellow, 2);
        EXPECT_GE(c.White, static_cast<int>(letters));
    }
}

// Typing to the echoing device at once: each character is shown once, as
// its echo, in yellow.
TEST_F(EchoTest, TheEchoingDeviceShowsEachCharacterOnce) {
    number = "555-0101";
    for (uint64_t ms : {0, 50, 100, 200, 300, 500}) {
        SCOPED_TRACE(ms);
        const Colours c = Call(ms * 1000, "hello", 4000000);
        EXPECT_EQ(c.Yellow, 5);
        EXPECT_EQ(c.White, 0);
    }
}

// The calls of one run that once left 555-0103 ringing for 13 minutes: the
// chat person and the echoing device hung up on with ESC, the busy number
// and the dead line between them. Every timer of the modem, the exchange and
// the parties of the earlier calls is still queued when 555-0103 is dialled;
// the call must end with NO ANSWER after S7 (255 s) all the same.
TEST_F(PracticeCall, NoAnswerEndsAtS7AfterTheCallsBeforeIt) {
    struct Step {
        const char* Dial;
        const char* Then;  // shown when the call has gone as it should
        bool HangUp;       // ESC once Then is shown
    };
    const Step steps[] = {
        {"555-0100", "PRACTICE LINE GA", true},
        {"555-0102", "IS BUSY, TRY LATER", false},
        {"555-0104", "NO DIALTONE", false},
        {"555-0101", "ON LINE WITH OTHER ASCII DEVICE", true},
        {"555-0103", "*** NO ANSWER. HUNG UP ***", false},
    };
    size_t next = 0;
    uint64_t dialledAt = 0, endedAt = 0;
    std::function<void()> dialNext = [&] {
        const Step& step = steps[next];
        number = step.Dial;
        dialledAt = pc.NowMicros();
        pc.TypeKey('d', 0x20);
        When([this, &step] { return Shows(step.Then); },
             [&, this] {
                 endedAt = pc.NowMicros();
                 const bool hangUp = steps[next].HangUp;
                 ++next;
                 const auto after = [&, this] {
                     if (next == std::size(steps)) {
                         pc.TypeKey('x', 0x2D);
                         return;
                     }
                     pc.Schedule(pc.NowMicros() + 1000000, dialNext);
                 };
                 if (!hangUp) return after();
                 pc.Schedule(pc.NowMicros() + 1500000, [&, this, after] {
                     pc.TypeKey(27, 0x01);
                     When([this] { return Shows("Hung up."); }, after);
                 });
             });
    };
    When([this] { return Shows("MAIN MENU"); }, [&] { dialNext(); });
    EXPECT_EQ(test::RunToEnd([] {
                  RunTerminal(RunMode::Direct);
                  EndProgram(0);
              }),
              0);
    ASSERT_EQ(next, std::size(steps));
    // S7=255 from the initialisation: the modem gives up after 255 s of
    // waiting for a carrier, and the terminal says so.
    EXPECT_NEAR(test::VirtualCs(endedAt - dialledAt), 25500, 300);
    EXPECT_EQ(exchange.ActiveCalls(), 0u);
}

}  // namespace
