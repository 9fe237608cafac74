// Set-up: port discovery, the port question, the modem probe and the saved file.
#include "app/setup.h"

#include "app/modem_probe.h"
#include "app/screen_frame.h"
#include "fixture.h"
#include "modem/sim_modem.h"
#include "platform/uart8250.h"

namespace {

// An unknown name is recorded as a failure without stopping the test, and p is still returned.
// ASSERT_TRUE could not stand here because the function returns a value.
modem::Profile Named(const std::string& name) {
    modem::Profile p;
    EXPECT_TRUE(modem::FindProfile(name, p)) << name;
    return p;
}

// A user who answers each question of set-up as it appears.
struct User {
    // Port, Irq and Dial are characters as typed, so port 3 is '3' and not 3. The defaults choose
    // COM1, which is where Machine puts the modem unless told otherwise.
    char Port = '1';
    char Irq = '4';
    char Dial = 't';
    int Retries = 0;                   // keys other than ESC at "try again"
    // Grows by one entry at each call of Answer. A test that loops over cases has to clear it, or
    // questions of an earlier case are counted again.
    std::vector<std::string> Prompts;  // the cursor rows at each question
};

// Builds a simulated PC with a modem and lets Answer play the user at every key wait. Machine has
// to run first in a test, since pc is null until then. A test may put its own handler in OnKeyWait
// afterwards and still call Answer from it.
class SetUp : public ::testing::Test {
   protected:
    // modemSlot counts from 0 while Settings.Port holds a digit from '1', so slot 2 goes with port
    // '3'. The folder stays the same between calls, so a file from an earlier round of a loop is
    // still there.
    void Machine(std::array<bool, 4> ports, sim::Bus bus = sim::Bus::Isa,
                 const std::string& profile = "standard", int modemSlot = 0) {
        auto config = test::Config(dir);
        config.ComPresent = ports;
        config.BusKind = bus;
        // The modem was built on the old PC, so it goes first. Resetting pc as well ends the old
        // machine before make_unique builds the next one.
        modemDevice.reset();
        pc.reset();
        pc = std::make_unique<sim::SimPc>(config);
        modemDevice = std::make_unique<modem::SimModem>(*pc, modemSlot, Named(profile));
        pc->Attach(modemSlot, modemDevice.get());
        test::StartProgram(*pc);
        // Detection reads the bus of the machine just built, so it has to follow StartProgram.
        // Port '0' below means that no port is known yet, as at a first start.
        TerminalState.MicroChannel = DetectMicroChannel();
        Settings.Port = '0';
        DrawDesktop();
        pc->OnKeyWait = [this] { Answer(); };
    }
    std::string CursorRow() const {
        std::string row = test::Text(*pc, pc->CursorRow(), 3, 78);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased and the result is "".
        row.erase(row.find_last_not_of(' ') + 1);
        return row;
    }
    // Chooses the key from the text on the cursor's row. The order of the tests matters: the
    // interrupt question also begins with "Type ", so it has to be tried before the port question.
    void Answer() {
        const std::string row = CursorRow();
        user.Prompts.push_back(row);
        if (row.find("then press any key.") != std::string::npos) {
            pc->TypeKey(' ', 0x39);
        } else if (row.rfind("Type 2,3,4, or 5>", 0) == 0) {
            // The scan code stays 05h whichever digit is typed, so the character alone carries the
            // answer. The port answer below works the same way.
            pc->TypeKey(static_cast<uint8_t>(user.Irq), 0x05);
        } else if (row.rfind("Type ", 0) == 0) {
            pc->TypeKey(static_cast<uint8_t>(user.Port), 0x02);
        } else if (row.find("Press P for Pulse") != std::string::npos) {
            pc->TypeKey(static_cast<uint8_t>(user.Dial), 0x14);
        } else if (Shows("Press any key to try again or ESC to exit.")) {
            // With Retries at 1 the first wait gets a space and the second ESC. The default of 0
            // gives ESC at once.
            pc->TypeKey(user.Retries-- > 0 ? ' ' : 27, 0x01);
        } else {
            // ESC after the failure gives the program a way out, where typing nothing would leave
            // it waiting at a question nobody answers.
            ADD_FAILURE() << "unexpected question: " << row;
            pc->TypeKey(27, 0x01);
        }
    }
    // Searches the full screen, not just the window, but one row at a time: a text that runs over
    // two rows is not found.
    bool Shows(const std::string& text) const {
        for (int row = 1; row <= 25; ++row)
            if (pc->RowText(row).find(text) != std::string::npos) return true;
        return false;
    }
    // Entry i is screen row 3 + i and character j is column 3 + j, so rows[3] begins at row 6,
    // column 3. Blank rows stay in as "", which keeps these indexes right.
    std::vector<std::string> WindowRows() const {
        std::vector<std::string> rows;
        for (int row = 3; row <= 22; ++row) {
            std::string r = test::Text(*pc, row, 3, 78);
            r.erase(r.find_last_not_of(' ') + 1);
            rows.push_back(r);
        }
        return rows;
    }
    std::filesystem::path dir = test::FreshFolder();
    std::unique_ptr<sim::SimPc> pc;
    std::unique_ptr<modem::SimModem> modemDevice;
    User user;
};

// Ports is in slot order, COM1 first. Prompt keeps its trailing space, because it is compared with
// everything left of the cursor.
struct ListCase {
    std::array<bool, 4> Ports;
    char KnownPort;  // '0' at a first start
    std::vector<std::string> Names;
    std::string Prompt;
};

TEST_F(SetUp, PortListAndPromptForEachCombination) {
    const ListCase cases[] = {
        {{true, true, false, false}, '0', {"Com1 (Standard)", "Com2 (Standard)"}, "Type 1, 2  > "},
        {{true, false, true, false},
         '1',
         {"Com1 (Standard)", "Com3 (Non PS/2 Microchannel)"},
         "Type 1, 3  or ESC to cancel> "},
        {{false, true, true, true},
         '0',
         {"Com2 (Standard)", "Com3 (Non PS/2 Microchannel)", "Com4 (Non PS/2 Microchannel)"},
         "Type 2, 3, 4  > "},
        {{true, true, true, true},
         '2',
         {"Com1 (Standard)", "Com2 (Standard)", "Com3 (Non PS/2 Microchannel)",
          "Com4 (Non PS/2 Microchannel)"},
         "Type 1, 2, 3, 4  or ESC to cancel> "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Prompt);
        Machine(c.Ports);
        // Has to come after Machine, which sets the port back to '0'.
        Settings.Port = c.KnownPort;
        std::vector<std::string> rows;
        std::string prompt;
        int waits = 0;
        pc->OnKeyWait = [&] {
            if (++waits == 1) {
                rows = WindowRows();
                // The last argument is the end column, here the one before the cursor. For "Type
                // 1, 2  > " the cursor stands in column 16, so columns 3 to 15 give the 13
                // characters with their trailing space, which CursorRow would cut off.
                prompt = test::Text(*pc, pc->CursorRow(), 3, 2 + pc->CursorColumn() - 3);
                // ESC where it is offered; at a first start it is ignored, like
                // a digit of an absent port and an arrow key.
                pc->TypeKey(27, 0x01);
                pc->TypeKey('9', 0x0A);
                pc->TypeExtended(0x48);
            } else {
                // A second wait means that none of the three keys was taken as an answer. The
                // exception carries -3 out through RunToEnd, which tells this case from a dialogue
                // that returned.
                throw sim::ProgramEnded{-3, ""};  // still asking: leave the test run
            }
        };
        const int code = test::RunToEnd([] { (void)SetUpDialogue(); });
        // RunToEnd gives -2 when the function returns without ending the program. ESC does that
        // where a port is known; at a first start the dialogue goes on asking.
        EXPECT_EQ(code, c.KnownPort != '0' ? -2 : -3);
        // rows is still empty if the dialogue never waited for a key, and the indexing below would
        // then run past its end.
        ASSERT_GE(rows.size(), 4u + c.Names.size());
        EXPECT_EQ(rows[1].find("*** SET UP MENU ***"), 28u);
        for (size_t i = 0; i < c.Names.size(); ++i) {
            const std::string& row = rows[3 + i];
            EXPECT_EQ(row.substr(0, 20), i == 0 ? "Serial ports found: " : std::string(20, ' '));
            EXPECT_EQ(row.substr(21, c.Names[i].size()), c.Names[i]);
            // The dashes fill the gap up to character 51, where the state begins: 15 of them after
            // "Com1 (Standard)", but 2 after "Com3 (Non PS/2 Microchannel)".
            const size_t dashes = 51 - 21 - c.Names[i].size();
            EXPECT_EQ(row.substr(21 + c.Names[i].size(), dashes), std::string(dashes, '-'));
            const char port = c.Names[i][3];
            EXPECT_EQ(row.substr(51),
                      port == c.KnownPort ? "TALVORIN uses this port." : "Available");
            // Character 21 of window row 3 + i, turned into screen coordinates: column 24, row 6 +
            // i, the first letter of the port's name.
            EXPECT_EQ(pc->Cell(3 + 21, 3 + 3 + static_cast<int>(i)).Attr, 0x0E);  // yellow
        }
        EXPECT_EQ(rows[3 + c.Names.size() + 1],
                  "Which serial port is the modem connected to now? (Guess if you do not know)");
        EXPECT_EQ(prompt, c.Prompt);
    }
}

TEST_F(SetUp, MicroChannelNamesAndNoIrqQuestion) {
    Machine({true, false, true, false}, sim::Bus::MicroChannel, "standard", 2);
    user.Port = '3';
    std::vector<std::string> list;
    pc->OnKeyWait = [&] {
        // Keeps the window of the first wait, while the port list is up; later waits find list
        // filled and leave it alone.
        if (list.empty()) list = WindowRows();
        Answer();
    };
    ASSERT_TRUE(SetUpDialogue());
    EXPECT_EQ(list[3].substr(21, 15), "Com1 (Standard)");
    EXPECT_EQ(list[4].substr(21, 24), "Com3 (PS/2 Microchannel)");
    for (const auto& p : user.Prompts) EXPECT_EQ(p.find("Interrupt"), std::string::npos);
    EXPECT_EQ(Settings.Port, '3');
    EXPECT_EQ(pc->UartBase(2), 0x3220);
    EXPECT_FALSE(modemDevice->Received().empty());  // the modem was probed at 3220h
}

TEST_F(SetUp, IrqIsAskedOnlyForPortsThreeAndFourWithoutMicroChannel) {
    struct IrqCase {
        std::array<bool, 4> Ports;
        int Slot;
        char Port;
        char Irq;  // the line the card is on (the machine's default for the slot)
        bool Asked;
    };
    const IrqCase cases[] = {
        {{false, false, false, true},
         3,
         '4',
         '3',
         true},  // the only port: no port question, still the IRQ
        {{true, false, true, false}, 2, '3', '4', true},
        {{true, true, false, false}, 1, '2', '5', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        Machine(c.Ports, sim::Bus::Isa, "standard", c.Slot);
        // user outlives the loop's machines. Without this, the interrupt question of the first two
        // cases would make the last one look asked too.
        user.Prompts.clear();
        user.Port = c.Port;
        user.Irq = c.Irq;
        // A value no answer gives, so a 9 left at the end would show that the field was neither
        // asked for nor cleared.
        Settings.Irq = 9;
        bool done = false;
        EXPECT_EQ(test::RunToEnd([&] { done = SetUpDialogue(); }), -2);
        ASSERT_TRUE(done);
        bool asked = false;
        for (const auto& p : user.Prompts) asked |= p.rfind("Type 2,3,4, or 5>", 0) == 0;
        EXPECT_EQ(asked, c.Asked);
        // Not asked: the 9 that no port can use is not kept.
        EXPECT_EQ(Settings.Irq, c.Asked ? c.Irq - '0' : 0);
        EXPECT_EQ(Settings.Port, c.Port);
    }
}

TEST_F(SetUp, OnePortIsChosenWithoutAQuestion) {
    Machine({false, true, false, false}, sim::Bus::Isa, "standard", 1);
    bool first = true;
    // The message is looked for at the first wait, before any key has been typed, which shows that
    // the port was set without the user.
    pc->OnKeyWait = [&] {
        if (first) {
            EXPECT_TRUE(Shows("Serial port is set for 2 because it is the only port."));
            EXPECT_FALSE(Shows("Which serial port"));
            first = false;
        }
        Answer();
    };
    ASSERT_TRUE(SetUpDialogue());
    EXPECT_EQ(Settings.Port, '2');
}

TEST_F(SetUp, NoPortAtAllEndsTheProgram) {
    Machine({false, false, false, false});
    EXPECT_EQ(test::RunToEnd([] { (void)SetUpDialogue(); }), 1);
    EXPECT_EQ(test::Text(*pc, 1, 1, 53), "No serial port was found in your system. Can not run.");
    EXPECT_EQ(pc->BorderColour(), 0);
}

TEST_F(SetUp, SerialMouseAndTheProbeLeavingTheUartAsItWas) {
    Machine({true, true, false, false});
    // Another driver owns COM2: interrupts on, 1200 baud, 8N1.
    OutPort(0x2F8 + Uart::LineControl, 0x83);
    // The 83h written before this sets the divisor latch bit, so the next two writes reach the
    // divisor: 0060h is 96, and 115200 / 96 gives 1200 baud. Writing 03h then clears the bit. The
    // interrupt enable register shares its address with the high divisor byte, so it has to be
    // written last.
    OutPort(0x2F8 + Uart::DivisorLow, 0x60);
    OutPort(0x2F8 + Uart::DivisorHigh, 0x00);
    OutPort(0x2F8 + Uart::LineControl, 0x03);
    OutPort(0x2F8 + Uart::InterruptEnable, 0x01);
    std::vector<std::string> rows;
    pc->OnKeyWait = [&] {
        rows = WindowRows();
        pc->TypeKey(27, 0x01);
    };
    Settings.Port = '1';
    EXPECT_FALSE(SetUpDialogue());
    EXPECT_EQ(rows[3].substr(51), "TALVORIN uses this port.");
    EXPECT_EQ(rows[4].substr(51), "Used by a serial mouse?");
    // PortInUse counts from 0, so entry 1 is COM2.
    EXPECT_TRUE(PortInUse[1]);
    EXPECT_FALSE(PortInUse[0]);
    // Divisor and line control still hold what the other driver set, so listing the ports has not
    // disturbed its line.
    EXPECT_EQ(pc->Uart(1).Divisor, 0x0060);
    EXPECT_EQ(pc->Uart(1).Lcr, 0x03);
    // The port TALVORIN uses reads as such even when its interrupts are on.
    Settings.Port = '2';
    EXPECT_FALSE(SetUpDialogue());
    EXPECT_EQ(rows[4].substr(51), "TALVORIN uses this port.");
}

struct ReportCase {
    const char* Profile;
    std::vector<std::string> Lines;
};

TEST_F(SetUp, ProbeReportForEachModem) {
    const std::string compatible =
        "  * The TALVORIN software is probably fully compatible with this modem.";
    const ReportCase cases[] = {
        {"standard", {compatible}},
        {"rejects-x7", {compatible}},
        {"rejects-s7", {compatible}},
        {"accepts-everything", {"  * May not detect busy calls or dialtone. (Modem accepts X99)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Profile);
        Machine({true, false, false, false}, sim::Bus::Isa, c.Profile);
        std::vector<std::string> rows;
        pc->OnKeyWait = [&] {
            // By the time the dial question is up the report above it is complete, so the rows are
            // taken then.
            if (Shows("Press P for Pulse")) rows = WindowRows();
            Answer();
        };
        ASSERT_TRUE(SetUpDialogue());
        auto bar = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
            return r.rfind("Processing ", 0) == 0;
        });
        ASSERT_NE(bar, rows.end());
        // Eleven blocks, as many as the ability commands from ATE1 to ATZ that the next test
        // lists.
        EXPECT_EQ(*bar, "Processing " + std::string(11, '\xB2') + ". DONE!");
        std::vector<std::string> report(bar + 1, bar + 1 + static_cast<long>(c.Lines.size()));
        EXPECT_EQ(report, c.Lines);
        // The blank row after the expected lines shows that the report has no further line.
        EXPECT_EQ(*(bar + 1 + static_cast<long>(c.Lines.size())), "");
        EXPECT_EQ(Settings.DialType, 'T');
    }
}

TEST_F(SetUp, AbilitiesAreTriedInTheirOrderAndRecorded) {
    Machine({true, false, false, false}, sim::Bus::Isa, "rejects-x7");
    ASSERT_TRUE(SetUpDialogue());
    const std::string& got = modemDevice->Received();
    const std::string tail =
        "ATE1\rATQ0\rATV1\rATS9=8\rATS7=255\rATS0=0\rATS10=35\rATX4\rATX99\rATX7\rATZ\r";
    // Without this check a short log would make the unsigned subtraction below wrap round.
    // Comparing the end of the log leaves the first contact and the settle tries out of it, and
    // shows that nothing is sent after ATZ.
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
    const SettingsRecord& s = Settings;
    // The values stand in a different order from the commands above: X99 was sent before X7 but
    // comes after it here. A 0 for X99 is the good result, since a modem that takes it gets the
    // warning about busy calls in the report.
    EXPECT_EQ((std::vector<int>{s.AcceptsE1, s.AcceptsV1, s.AcceptsQ0, s.AcceptsS9, s.AcceptsS7,
                                s.AcceptsS0, s.AcceptsS10, s.AcceptsX4, s.AcceptsX7, s.AcceptsX99,
                                s.AcceptsAtz}),
              (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1}));
}

TEST_F(SetUp, SettleDelayIsTheNumberOfFailedTries) {
    Machine({true, false, false, false}, sim::Bus::Isa, "standard");
    modem::Profile slow = modem::StandardProfile();
    slow.SettleMicros = 5 * modem::SettleStepMicros;
    // The assignment destroys the modem the machine was given a plain pointer to, so the new one
    // has to be attached before the machine runs again.
    modemDevice = std::make_unique<modem::SimModem>(*pc, 0, slow);
    pc->Attach(0, modemDevice.get());
    ASSERT_TRUE(SetUpDialogue());
    // Count the plain "AT" tries of the settle loop: all but the last failed.
    const std::string& got = modemDevice->Received();
    // The count starts behind the first contact: after the 9 characters of ATE1V1Q0 and its return
    // if that was sent, otherwise after the first plain AT.
    const size_t loop = got.find("ATE1V1Q0\r") != std::string::npos ? got.find("ATE1V1Q0\r") + 9
                                                                    : got.find("AT\r") + 3;
    size_t tries = 0;
    // "ATE1\r" opens the ability tests and bounds the search. It does not match inside
    // "ATE1V1Q0\r", where a V follows the 1.
    for (size_t at = got.find("AT\r", loop); at != std::string::npos && at < got.find("ATE1\r");
         at = got.find("AT\r", at + 3))
        ++tries;
    ASSERT_GE(tries, 1u);
    EXPECT_EQ(Settings.SettleDelay, tries - 1);
    // Five settle steps may cost four or five failed tries, depending on how the tries fall
    // against the modem's delay. Six tries, for example, are stored as 5.
    EXPECT_GE(Settings.SettleDelay, 4);
    EXPECT_LE(Settings.SettleDelay, 5);
}

TEST_F(SetUp, SilentModemOffersRetryAndEscapeEnds) {
    Machine({true, false, false, false}, sim::Bus::Isa, "silent");
    user.Retries = 1;
    int failures = 0;
    pc->OnKeyWait = [&] {
        if (Shows("No. I can not communicate with your modem. Try a different serial port."))
            ++failures;
        Answer();
    };
    EXPECT_EQ(test::RunToEnd([] { (void)SetUpDialogue(); }), 1);
    // One failure answered with a space and one with ESC, so the probe really ran again after the
    // retry.
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(pc->RowText(1), std::string(80, ' '));
}

TEST_F(SetUp, FirstStartSavesTheSixteenByteFile) {
    Machine({true, true, false, false}, sim::Bus::Isa, "standard", 1);
    user.Port = '2';
    user.Dial = 'p';
    RunSetup(false);
    const auto bytes = test::ReadFile(dir / "TALVORIN.DAT");
    // Bytes 0 to 10 are the abilities, with X99 refused at byte 9. Then come the dial type, stored
    // as a capital although 'p' was typed, the port, the interrupt line, 0 because COM2 is not
    // asked for one, and two bytes of settle delay.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 'P', '2', 0, 0, 0}));
    EXPECT_TRUE(Shows("Saving configuration..."));
    // The next start loads it without a question.
    test::StartProgram(*pc);
    // Clears the port in memory, so the '2' found below can come from the file alone.
    Settings.Port = '0';
    pc->OnKeyWait = [] { ADD_FAILURE() << "asked again"; };
    RunSetup(false);
    EXPECT_EQ(Settings.Port, '2');
    EXPECT_EQ(Settings.DialType, 'P');
}

TEST_F(SetUp, DialTypeAcceptsOnlyPAndT) {
    Machine({true, false, false, false});
    // All the wrong keys are queued ahead of the 't'. Had the arrow's scan code been taken as a
    // letter, the dial type would be 'P'; Enter shows that there is no default answer.
    pc->OnKeyWait = [this] {
        pc->TypeText("x1");
        pc->TypeExtended(0x50);  // Down: its scan code reads as 'P'
        pc->TypeKey(13, 0x1C);
        pc->TypeKey('t', 0x14);
    };
    AskDialType();
    EXPECT_EQ(Settings.DialType, 'T');
    EXPECT_EQ(CursorRow(), "");
    EXPECT_EQ(test::Text(*pc, pc->CursorRow() - 1, 3, 65),
              "Press P for Pulse -or- T for Touchtone. If not sure, use P. > T");
}

}  // namespace

namespace {

// Damaged records: a port that is not '1' to '4', a dial type that is not P
// or T, or an interrupt line the port cannot use (200 & 7 is the timer's
// line, 201 & 7 and 1 the keyboard's, 0 the timer's) are no record at all.
TEST_F(SetUp, DamagedRecordRunsTheDialogueWithoutEscAndWritesASoundOne) {
    // Each case spoils one field and leaves the other two sound. '\xB1' is '1' with its top bit
    // set.
    struct DamageCase {
        char Port;
        uint8_t Irq;
        char Dial;
    };
    const DamageCase cases[] = {
        {'3', 200, 'T'}, {'3', 201, 'T'}, {'3', 0, 'T'}, {'4', 1, 'P'},
        {'3', 6, 'T'},   {'7', 4, 'T'},   {'1', 4, 'X'}, {'\xB1', 4, 'T'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Port << " irq " << int(c.Irq) << " " << c.Dial);
        // COM3 and COM4 are present, so a record for either is turned down for its contents and
        // not for a missing port. The modem is on COM1, which the default user chooses.
        Machine({true, false, true, true});
        auto bytes = test::SettingsBytes(true, c.Port, c.Irq);
        bytes[11] = static_cast<uint8_t>(c.Dial);
        test::WriteFile(dir / "TALVORIN.DAT", bytes);
        user = User{};
        RunSetup(false);
        bool asked = false;
        for (const auto& p : user.Prompts)
            if (p.rfind("Type 1, 3, 4", 0) == 0) {
                asked = true;
                // A damaged record gives no port to go back to, so the question must not offer to
                // cancel.
                EXPECT_EQ(p.find("ESC"), std::string::npos) << p;
            }
        EXPECT_TRUE(asked);
        const auto saved = test::ReadFile(dir / "TALVORIN.DAT");
        ASSERT_EQ(saved.size(), 16u);
        EXPECT_EQ(saved[12], '1');
        EXPECT_EQ(saved[11], 'T');
    }
}

TEST_F(SetUp, AFolderOfTheFilesNameIsRefusedBeforeAnyQuestion) {
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        Machine({true, true, false, false});
        // The folder from the first round is still there in the second; create_directories accepts
        // that.
        std::filesystem::create_directories(dir / "TALVORIN.DAT");
        pc->OnKeyWait = [] { ADD_FAILURE() << "asked"; };
        EXPECT_EQ(test::RunToEnd([forced] { RunSetup(forced); }), 5);  // as DOS's create gives it
        EXPECT_EQ(test::Text(*pc, 2, 1, 27), "I/O error 5 on TALVORIN.DAT");
        EXPECT_EQ(test::Text(*pc, 3, 1, 73),
                  "TALVORIN.DAT is a folder, not a file: the settings cannot be saved in it.");
        EXPECT_EQ(test::Text(*pc, 4, 1, 47), "Rename or remove that folder, then start again.");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "TALVORIN.DAT"));
    }
}

// The interrupt line is asked for the third and fourth ports only; a record
// that held one no port can use does not carry it into the new file.
TEST_F(SetUp, TheNewRecordHoldsNoStaleInterruptLine) {
    struct IrqCase {
        uint8_t Stored, Saved;
    };
    // The last pair shows that a line a port can use is kept, even though COM1 is chosen and the
    // question is not asked.
    for (const IrqCase c : {IrqCase{255, 0}, IrqCase{6, 0}, IrqCase{0, 0}, IrqCase{3, 3}}) {
        SCOPED_TRACE(int(c.Stored));
        // Port 4 where there is no COM4: the set-up runs and COM1 is chosen.
        Machine({true, true, false, false});
        test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(true, '4', c.Stored));
        user = User{};
        RunSetup(false);
        const auto saved = test::ReadFile(dir / "TALVORIN.DAT");
        ASSERT_EQ(saved.size(), 16u);
        EXPECT_EQ(saved[12], '1');
        EXPECT_EQ(saved[13], c.Saved);
    }
}

TEST_F(SetUp, SoundRecordForThirdPortLoadsWithoutAQuestion) {
    // The lowest and a high line of the four the question offers. The modem is on COM1, so a probe
    // of COM3 would fail and wait for a key, which the handler below reports.
    for (uint8_t irq : {2, 5}) {
        SCOPED_TRACE(int(irq));
        Machine({true, false, true, false});
        test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(true, '3', irq));
        pc->OnKeyWait = [] { ADD_FAILURE() << "asked"; };
        RunSetup(false);
        EXPECT_EQ(Settings.Port, '3');
        EXPECT_EQ(Settings.Irq, irq);
    }
}

TEST_F(SetUp, EscapeAfterAFailedFirstContactLeavesNoHook) {
    Machine({true, false, false, false}, sim::Bus::Isa, "silent");
    Settings.Port = '1';
    // Interrupt 0Ch is IRQ 4, COM1's line. The vector and the mask are read before the probe so
    // that both can be compared after it has ended the program.
    const FarPointer vector = pc->Vector(0x0C);
    const uint8_t mask = pc->PicMask();
    EXPECT_EQ(test::RunToEnd([] { (void)ProbeModem(); }), 1);
    EXPECT_EQ(pc->Vector(0x0C), vector);
    EXPECT_EQ(pc->PicMask(), mask);
    EXPECT_EQ(pc->Uart(0).Ier, 0);
    EXPECT_EQ(pc->Uart(0).Mcr, 0);
}

// A modem that answers ERROR to everything counts as present but never
// gives the settle loop its OK: a thousand tries, then the port is opened
// once more for the ability tests without losing the vector it replaced.
TEST_F(SetUp, SettleLoopGivesUpAfterAThousandTriesWithTheVectorKept) {
    Machine({true, false, false, false});
    test::LineProbe probe;
    // Answers once per command, at its carriage return, and sends no echo.
    probe.onByte = [&](uint8_t b) {
        if (b == '\r')
            for (char ch : std::string("\r\nERROR\r\n"))
                pc->Cable(0).ToComputer(static_cast<uint8_t>(ch), sim::LineFormat{});
    };
    pc->Attach(0, &probe);
    Settings.Port = '1';
    const FarPointer vector = pc->Vector(0x0C);
    // Once the loop runs, the clock of the time of day races ahead, so that
    // the 1000 tries (about 28 hours of settle delays) take little virtual time.
    const uint32_t startCs = pc->Config().StartTimeCs;
    uint32_t jumped = 0;
    // A std::function, so that the lambda can name itself and put itself back on the schedule
    // every 10 ms of virtual time.
    std::function<void()> race = [&] {
        if (Shows("Processing ") && !Shows("DONE")) {
            // Adds 50 seconds every 10 ms while the bar is unfinished, so 28 hours pass in about
            // 20 virtual seconds. The sum stays in the clock afterwards, so the time never jumps
            // back.
            jumped += 5000;
            pc->SetTimeOfDayCs(startCs + static_cast<uint32_t>(pc->NowMicros() / 10000) + jumped);
        }
        pc->Schedule(pc->NowMicros() + 10000, race);
    };
    pc->Schedule(pc->NowMicros() + 10000, race);
    // Starts as true, so the false expected below has to come from ProbeModem itself.
    bool learned = true;
    EXPECT_EQ(test::RunToEnd([&] { learned = ProbeModem(); }), -2);
    EXPECT_FALSE(learned);
    const std::string& got = probe.received;
    const size_t abilities = got.find("ATE1\r");
    ASSERT_NE(abilities, std::string::npos);
    size_t tries = 0;
    for (size_t at = got.find("AT\r"); at < abilities; at = got.find("AT\r", at + 3)) ++tries;
    EXPECT_EQ(tries, 1u + 1000u);  // the first contact's, then the loop's
    EXPECT_EQ(pc->Vector(0x0C), vector);
    // Bit 4 is IRQ 4; set, it means the line is masked again once the port has been closed.
    EXPECT_NE(pc->PicMask() & 0x10, 0);
}

}  // namespace
