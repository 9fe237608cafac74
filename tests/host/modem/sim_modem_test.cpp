// The modem on the simulated PC's COM1, driven by the terminal's own serial
// driver and modem dialogue.
#include "modem/sim_modem.h"

#include <gtest/gtest.h>

#include "../fixture.h"
#include "app/modem_dialogue.h"
#include "modem/exchange.h"
#include "modem/practice_line.h"
#include "platform/uart8250.h"

namespace {

using enum ModemResult;

class ModemOnCom1 : public ::testing::Test {
   protected:
    void Start(const std::string& profileName = "standard") {
        modem::Profile p;
        ASSERT_TRUE(modem::FindProfile(profileName, p));
        device = std::make_unique<modem::SimModem>(pc, 0, p);
        pc.Attach(0, device.get());
        test::StartProgram(pc);
        Settings.Port = '1';
        OpenPort();
    }
    sim::SimPc pc{test::Config(test::FreshFolder())};
    std::unique_ptr<modem::SimModem> device;
};

TEST_F(ModemOnCom1, AnswersTheTerminalsCommands) {
    Start();
    WaitCs(20);
    EXPECT_EQ(SendCommand("AT\r"), Ok);
    EXPECT_EQ(SendCommand("ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"), Ok);
    EXPECT_EQ(SendCommand("ATX99\r"), Error);
    EXPECT_EQ(device->Received(), "AT\rATE1V1Q0S9=8S0=0S7=255S10=35X7\rATX99\r");
    EXPECT_EQ(device->Core().Register(7), 255);
    EXPECT_EQ(device->Sent(),
              "AT\r\r\nOK\r\nATE1V1Q0S9=8S0=0S7=255S10=35X7\r\r\nOK\r\nATX99\r\r\nERROR\r\n");
    // It answers in the frame it was spoken to in.
    EXPECT_EQ(device->Format(), sim::LineFormat{});
}

TEST_F(ModemOnCom1, SilentModemGivesNoResult) {
    Start("silent");
    EXPECT_EQ(SendCommand("AT\r"), None);
    EXPECT_EQ(device->Received(), "AT\r");
}

TEST_F(ModemOnCom1, FollowsTheComputersSpeed) {
    Start();
    SetBaud1200();
    EXPECT_EQ(SendCommand("AT\r"), Ok);
    EXPECT_EQ(device->Format().Baud, 1200u);
    SetBaud300();
    EXPECT_EQ(SendCommand("AT\r"), Ok);
    EXPECT_EQ(device->Format().Baud, 300u);
}

// The terminal's way of learning the settle time: open, wait n steps, "AT".
TEST_F(ModemOnCom1, SettleTimeCountsFromEachPortOpening) {
    Start("slow-start");
    int steps = 0;
    for (; steps < 10; ++steps) {
        ClosePort();
        WaitCs(200);
        OpenPort();
        WaitCs(static_cast<uint16_t>(steps * 20));
        if (SendCommand("AT\r") == Ok) break;
    }
    EXPECT_EQ(steps, 4);
}

// The escape's guard time runs on the PC's clock through the adapter's timer.
TEST_F(ModemOnCom1, EscapeAfterTheGuardTimeAndCarrierOnTheLine) {
    struct Line : modem::PhoneLine {
        void Dial(modem::HayesModem&, const std::string&, char) override {}
        void Answer(modem::HayesModem&) override {}
        void HangUp(modem::HayesModem&) override { ++hangUps; }
        void Send(modem::HayesModem&, uint8_t c) override { sent += static_cast<char>(c); }
        std::string sent;
        int hangUps = 0;
    } line;
    Start();
    device->Core().AttachLine(&line);
    SendString("ATDT5551234\r");
    pc.Advance(500000);
    device->Core().LineConnected(1200, pc.NowMicros());
    pc.Advance(100000);
    EXPECT_TRUE(pc.Uart(0).Msr & Uart::MsrDcd);
    RingReset();
    SetBaud1200();
    WaitCs(120);                        // the guard time before
    EXPECT_EQ(SendCommand("+++"), Ok);  // the OK comes a guard time after
    EXPECT_EQ(line.sent, "+++");
    EXPECT_EQ(SendCommand("ATH\r"), Ok);
    EXPECT_EQ(line.hangUps, 1);
    pc.Advance(100000);
    EXPECT_FALSE(pc.Uart(0).Msr & Uart::MsrDcd);
}

// The modem on an exchange that runs on the PC's virtual clock: the
// terminal's own driver dials the practice line.
class CallsFromCom1 : public ModemOnCom1 {
   protected:
    void SetUp() override {
        modem::practice::AddPracticeLine(exchange);
        Start();
        ASSERT_TRUE(device->Join(exchange, "555-0001"));
        WaitCs(20);
        ASSERT_EQ(SendCommand("ATE0X7\r"), Ok);
    }
    // Dials and collects the results up to the first that ends dialling.
    std::vector<ModemResult> Dial(const char* number) {
        SendString(number);
        std::vector<ModemResult> results;
        for (int cs = 0; cs < 6000; ++cs) {
            WaitForResult(1);
            if (TerminalState.LastResult == None) continue;
            results.push_back(TerminalState.LastResult);
            TerminalState.LastResult = None;
            if (results.back() != Ringing) break;
        }
        // The result's line feed, still coming at 300 baud, must not reach
        // a port switched to 1200.
        WaitCs(5);
        RingReset();
        return results;
    }
    // What arrives in the ring within the time, with the arrival time of each.
    std::string Collect(uint16_t cs, std::vector<uint64_t>* times = nullptr) {
        std::string got;
        const TimeOfDayCs start = NowCs();
        while (ElapsedCs(start) < cs) {
            WaitCs(1);
            while (!RingIsEmpty()) {
                got += static_cast<char>(RingGet());
                if (times) times->push_back(pc.NowMicros());
            }
        }
        return got;
    }
    modem::SimPcClock clock{pc};
    modem::Exchange exchange{clock};
};

TEST_F(CallsFromCom1, DialsTheEchoAndGetsEveryCharacterBack) {
    EXPECT_EQ(Dial("ATDT555-0101\r"), (std::vector<ModemResult>{Ringing, Connect1200}));
    EXPECT_TRUE(pc.Uart(0).Msr & Uart::MsrDcd);
    SetBaud1200();
    for (char c : std::string("HELLO GA")) SendByte(static_cast<uint8_t>(c));
    EXPECT_EQ(Collect(50), "HELLO GA");
    EXPECT_EQ(device->Received().substr(device->Received().size() - 8), "HELLO GA");
}

TEST_F(CallsFromCom1, ChatPersonGreetsAtItsTypingSpeedAndAnswers) {
    EXPECT_EQ(Dial("ATDT 555-0100\r"), (std::vector<ModemResult>{Ringing, Ringing, Connect1200}));
    SetBaud1200();
    std::vector<uint64_t> times;
    const std::string greeting = "HELLO THIS IS THE PRACTICE LINE GA\r\n";
    EXPECT_EQ(Collect(800, &times), greeting);
    ASSERT_EQ(times.size(), greeting.size());
    const double perChar = double(times.back() - times.front()) / double(times.size() - 1);
    EXPECT_NEAR(perChar / 125000.0, 1.0, 0.03);  // 8 characters a second
    for (char c : std::string("HOW ARE YOU GA ")) SendByte(static_cast<uint8_t>(c));
    EXPECT_EQ(Collect(1000), "\r\nI AM FINE THANK YOU. HOW ARE YOU Q GA\r\n");
}

TEST_F(CallsFromCom1, BusyAndDeadLineAndNoAnswer) {
    EXPECT_EQ(Dial("ATDT555-0102\r"), std::vector<ModemResult>{Busy});
    EXPECT_EQ(Dial("ATDT555-0104\r"), std::vector<ModemResult>{NoDialtone});
    ASSERT_EQ(SendCommand("ATS7=15\r"), Ok);
    const uint64_t dialled = pc.NowMicros();
    EXPECT_EQ(Dial("ATDT555-0103\r"),
              (std::vector<ModemResult>{Ringing, Ringing, Ringing, NoCarrier}));
    // S7 counts from the dial command's carriage return to NO CARRIER.
    const uint64_t took = pc.NowMicros() - dialled;
    EXPECT_GT(took, 15000000u);
    EXPECT_LT(took, 16000000u);
}

TEST_F(CallsFromCom1, HangUpWithEscapeAndAth) {
    EXPECT_EQ(Dial("ATDT555-0101\r"), (std::vector<ModemResult>{Ringing, Connect1200}));
    SetBaud1200();
    WaitCs(120);
    EXPECT_EQ(SendCommand("+++"), Ok);
    EXPECT_EQ(SendCommand("ATH\r"), Ok);
    EXPECT_FALSE(device->Core().Connected());
    EXPECT_EQ(exchange.ActiveCalls(), 0u);
    WaitCs(10);
    EXPECT_FALSE(pc.Uart(0).Msr & Uart::MsrDcd);
}

}  // namespace
