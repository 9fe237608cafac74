// The windowed text console: writing, wrapping, scrolling, keys, attributes.
#include "platform/console.h"

#include "fixture.h"

namespace {

class Console : public ::testing::Test {
   protected:
    void SetUp() override {
        test::StartProgram(pc);
        SetTextAttribute(0x07);
    }
    sim::SimPc pc{test::Config(test::FreshFolder())};
};

TEST_F(Console, StartsWithTheAttributeUnderTheCursorWithoutBlink) {
    pc.Memory()[0xB8000 + 1] = 0x9E;  // blinking yellow on blue at the cursor (1, 1)
    InitialiseConsole();
    EXPECT_EQ(TextAttribute(), 0x1E);
}

TEST_F(Console, ControlCharactersWrapAndScroll) {
    // Marks beside the window, which no scroll may move.
    pc.Memory()[0xB8000 + (6 * 80 + 9) * 2] = 'L';
    pc.Memory()[0xB8000 + (7 * 80 + 15) * 2] = 'R';
    SetWindow(11, 6, 15, 8);  // 5 x 3
    ClearWindow();
    WriteText("abc\bX\rY");
    EXPECT_EQ(test::Text(pc, 6, 11, 15), "YbX  ");
    GoTo(1, 1);
    WriteChar('\b');  // not past column 1
    EXPECT_EQ(WhereColumn(), 1);
    WriteText("12345");  // fills the row: the cursor goes to the next row
    EXPECT_EQ(WhereColumn(), 1);
    EXPECT_EQ(WhereRow(), 2);
    WriteText("67890abcde");  // the last one wraps off the bottom and scrolls
    EXPECT_EQ(test::Text(pc, 6, 11, 15), "67890");
    EXPECT_EQ(test::Text(pc, 7, 11, 15), "abcde");
    EXPECT_EQ(test::Text(pc, 8, 11, 15), "     ");
    EXPECT_EQ(WhereRow(), 3);
    SetTextColour(14);
    NewLine();  // on the last row: scrolls, new row in the current attribute
    EXPECT_EQ(test::Text(pc, 6, 11, 15), "abcde");
    EXPECT_EQ(pc.Cell(11, 8).Attr, 0x0E);
    // Outside the window nothing changed.
    EXPECT_EQ(pc.Cell(10, 6).Char, ' ');
    EXPECT_EQ(pc.Cell(16, 7).Char, ' ');
    EXPECT_EQ(pc.Cell(10, 7).Char, 'L');
    EXPECT_EQ(pc.Cell(16, 8).Char, 'R');
}

TEST_F(Console, ABurstMovesTheCursorOnceAtItsEnd) {
    SetWindow(11, 6, 15, 8);
    ClearWindow();
    for (char c : std::string("abcdefg")) WriteCharDeferred(c);
    EXPECT_EQ(test::Text(pc, 6, 11, 15), "abcde");
    EXPECT_EQ(test::Text(pc, 7, 11, 12), "fg");
    EXPECT_EQ(pc.CursorColumn(), 11) << "the cursor stays until the burst ends";
    EXPECT_EQ(pc.CursorRow(), 6);
    CatchUpCursor();
    EXPECT_EQ(pc.CursorColumn(), 13);
    EXPECT_EQ(pc.CursorRow(), 7);
}

TEST_F(Console, WindowsThatDoNotFitAreIgnored) {
    SetWindow(3, 3, 78, 22);
    GoTo(5, 5);
    SetWindow(0, 1, 10, 10);
    SetWindow(10, 1, 81, 10);
    SetWindow(10, 5, 9, 10);
    SetWindow(1, 20, 80, 26);
    EXPECT_EQ(WindowLeft(), 3);
    EXPECT_EQ(WindowRight(), 78);
    EXPECT_EQ(WhereColumn(), 5);
    GoTo(77, 1);  // outside the window: ignored
    GoTo(1, 21);
    EXPECT_EQ(WhereColumn(), 5);
    EXPECT_EQ(WhereRow(), 5);
    GoTo(76, 20);
    EXPECT_EQ(pc.CursorColumn(), 78);
    EXPECT_EQ(pc.CursorRow(), 22);
}

TEST_F(Console, ColoursAndBlink) {
    SetTextColour(4);
    SetBackground(15);  // only the low three bits count: light grey
    EXPECT_EQ(TextAttribute(), 0x74);
    SetTextColour(20);  // above 15: blink, colour 4
    EXPECT_EQ(TextAttribute(), 0xF4);
    SetTextColour(1);
    EXPECT_EQ(TextAttribute(), 0x71);
}

TEST_F(Console, ExtendedKeysGiveZeroThenScanCode) {
    pc.TypeExtended(0x48);  // up arrow
    pc.TypeKey('q', 0x10);
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKey(), 0x48);
    EXPECT_EQ(ReadKey(), 'q');
    EXPECT_FALSE(KeyWaiting());
}

TEST_F(Console, ReadLineEditsAndEchoes) {
    SetWindow(1, 1, 80, 25);
    ClearWindow();
    pc.TypeText("ab");
    pc.TypeKey(8, 0x0E);  // backspace
    pc.TypeText("c");
    pc.TypeExtended(0x4B);  // left arrow: ignored
    pc.TypeKey(27, 0x01);   // ESC drops the whole line
    pc.TypeText("555 1234\r");
    String255 line;
    ReadLine(line);
    EXPECT_TRUE(line.Equals("555 1234"));
    EXPECT_EQ(test::Text(pc, 1, 1, 10), "555 1234  ");
    EXPECT_EQ(WhereRow(), 2);
    EXPECT_EQ(WhereColumn(), 1);
}

TEST_F(Console, ToneDrivesTheSpeakerAndDelayIsCalibrated) {
    Tone(1000);
    EXPECT_TRUE(pc.SpeakerOn());
    EXPECT_NEAR(pc.SpeakerHertz(), 1000, 2);
    const uint64_t start = pc.NowMicros();
    DelayMs(500);
    const double ms = static_cast<double>(pc.NowMicros() - start) / 1000.0;
    EXPECT_NEAR(ms, 500, 50);
    ToneOff();
    EXPECT_FALSE(pc.SpeakerOn());
}

// The bell sounds about 150 ms without holding the program up; a second BEL
// while it sounds is dropped; a key wait ends it on time.
TEST_F(Console, BellSoundsWithoutWritingOrWaiting) {
    ClearWindow();
    const uint64_t start = pc.NowMicros();
    WriteChar(7);
    WriteChar(7);
    EXPECT_LT(pc.NowMicros() - start, 5000u);
    EXPECT_EQ(pc.Cell(1, 1).Char, ' ');
    EXPECT_EQ(WhereColumn(), 1);
    EXPECT_TRUE(pc.SpeakerOn());
    EXPECT_EQ(pc.SpeakerHertz(), 800u);
    pc.OnKeyWait = [this] { pc.TypeKey('a', 0x1E, 1000000); };
    EXPECT_EQ(ReadKey(), 'a');
    ASSERT_EQ(pc.Tones().size(), 1u);
    const auto& tone = pc.Tones()[0];
    EXPECT_GE(tone.ToMicros - tone.FromMicros, 109000u);
    EXPECT_LE(tone.ToMicros - tone.FromMicros, 170000u);
    EXPECT_FALSE(pc.SpeakerOn());
}

}  // namespace
