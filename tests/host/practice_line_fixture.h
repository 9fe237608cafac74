// The terminal on a simulated PC whose COM1 modem is on the practice line
// (own number 555-0001), with a user who passes the about screen and dials
// `number` at the prompt.
#pragma once

#include <functional>
#include <string>

#include "fixture.h"
#include "modem/exchange.h"
#include "modem/practice_line.h"
#include "modem/sim_modem.h"

namespace test {

class PracticeLineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        pc.Attach(0, &modem);
        ASSERT_TRUE(modem.Join(exchange, "555-0001"));
        modem::practice::AddPracticeLine(exchange);
        StartProgram(pc);
        WriteFile(dir / "TALVORIN.DAT", SettingsBytes(true));
        pc.OnKeyWait = [this] { OnKey(); };
    }
    void OnKey() {
        if (Shows("Press any key to continue")) {
            pc.TypeKey(' ', 0x39);
        } else if (Shows("Type the phone number now > ")) {
            pc.TypeText(number + "\r");
        } else {
            ADD_FAILURE() << "unexpected wait for a key";
            throw sim::ProgramEnded{-3, ""};
        }
    }
    bool Shows(const std::string& text) const { return test::Shows(pc, text); }
    void When(std::function<bool()> cond, std::function<void()> then) {
        watchers.When(std::move(cond), std::move(then));
    }
    std::filesystem::path dir = FreshFolder();
    sim::SimPc pc{Config(dir)};
    modem::SimModem modem{pc, 0};
    modem::SimPcClock clock{pc};
    modem::Exchange exchange{clock};
    Watchers watchers{pc};
    std::string number = "555-0100";
};

}  // namespace test
