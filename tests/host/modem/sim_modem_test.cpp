// The modem on the simulated PC's COM1, driven by the terminal's own serial
// driver and modem dialogue.
#include "modem/sim_modem.h"

#include <gtest/gtest.h>

#include "../fixture.h"
#include "app/modem_dialogue.h"
#include "platform/uart8250.h"

namespace {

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
    EXPECT_EQ(device->Sent(), "AT\r\r\nOK\r\nATE1V1Q0S9=8S0=0S7=255S10=35X7\r\r\nOK\r\nATX99\r\r\nERROR\r\n");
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
    WaitCs(120);  // the guard time before
    EXPECT_EQ(SendCommand("+++"), Ok);  // the OK comes a guard time after
    EXPECT_EQ(line.sent, "+++");
    EXPECT_EQ(SendCommand("ATH\r"), Ok);
    EXPECT_EQ(line.hangUps, 1);
    pc.Advance(100000);
    EXPECT_FALSE(pc.Uart(0).Msr & Uart::MsrDcd);
}

}  // namespace
