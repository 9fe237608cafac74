// The command line: which course each argument list takes, with its text and exit code.
#include "startup/options.h"

#include "fixture.h"

namespace {

// The complete usage text as screen rows. The empty first entry is the blank row above it, also
// present after an error message.
const std::vector<std::string> Usage = {
    "",
    "Usage: TALVORIN [options]",
    "  /TSR      TSR: Turn on Terminate and Stay Resident mode.",
    "  /X        TSR: Use XMS memory for swap",
    "  /E        TSR: Use EMS memory for swap",
    "  /D        TSR: Use DISK space for swap",
    "  /S path   TSR: Use PATH for swap files",
    "  /U        TSR: Unload this program",
};

struct Outcome {
    int ExitCode = -2;  // -2: ParseOptions returned
    // Stays false when the program ends inside ParseOptions, because the assignment is then never
    // reached.
    bool RunDirect = false;
    std::vector<std::string> Lines;  // screen rows from the top, trailing blanks trimmed
};

// Runs one command tail on a fresh simulated machine and collects the exit code, the returned
// value and the text printed. The global CommandOptions keep what the parser left there, so the
// tests can look at them afterwards.
Outcome Parse(const std::string& commandTail) {
    sim::SimPc pc(test::Config(test::FreshFolder()));
    test::StartProgram(pc);
    // Printing has to begin at row 1 of an empty screen, because the rows are counted from the top
    // below.
    SetWindow(1, 1, 80, 25);
    ClearWindow();
    // The three flags start out true, so a test that finds one false knows that the parser cleared
    // it.
    CommandOptions = {true, true, true, SwapPathText("C:\\")};
    CommandTail tail;
    SplitCommandTail(commandTail.data(), static_cast<uint8_t>(commandTail.size()), tail);
    Outcome o;
    o.ExitCode = test::RunToEnd([&] { o.RunDirect = ParseOptions(tail); });
    // The cursor tells how much was printed: at row 9, column 1 there are eight full rows, at row
    // 1, column 1 none. A row the cursor has already moved into counts as well.
    for (int row = 1; row <= WhereRow() - 1 + (WhereColumn() > 1 ? 1 : 0); ++row) {
        std::string line = pc.RowText(row);
        // On a blank row the search finds nothing and returns npos; adding 1 wraps it to 0, so the
        // whole row is erased and an empty string remains.
        line.erase(line.find_last_not_of(' ') + 1);
        o.Lines.push_back(line);
    }
    return o;
}

std::vector<std::string> Rejected(const std::string& argument) {
    // A line longer than the screen continues on the next row.
    const std::string first = argument + " is an invalid option";
    std::vector<std::string> lines;
    // For the path of 67 letters the message has 67 + 21 = 88 characters and is expected as one
    // row of 80 and one of 8.
    for (size_t at = 0; at < first.size(); at += 80) lines.push_back(first.substr(at, 80));
    lines.insert(lines.end(), Usage.begin(), Usage.end());
    return lines;
}

// A tail that leads to the resident course, with the swap flags and the swap path it must leave
// behind.
struct ResidentCase {
    std::string Tail;
    bool Ems, Xms, Disk;
    std::string SwapPath;
};

TEST(Options, ResidentCourseChoices) {
    // The longest path accepted: with the added backslash it comes to 67 characters. One letter
    // more is rejected in the test of the stop cases.
    const std::string path66(66, 'p');
    const ResidentCase cases[] = {
        {"/tsr", false, false, false, "C:\\"},
        {"/TSR", false, false, false, "C:\\"},
        {"/TEST", false, false, false, "C:\\"},
        {"/e", true, false, false, "C:\\"},
        {"/X", false, true, false, "C:\\"},
        {"/D", false, false, true, "C:\\"},
        {"/S C:\\SWAP", false, false, true, "C:\\SWAP\\"},
        {"/s c:\\swap\\", false, false, true, "C:\\SWAP\\"},
        {"/S d:", false, false, true, "D:"},
        {"  /x\t/E  ", true, true, false, "C:\\"},
        {"/S " + path66, false, false, true, std::string(66, 'P') + "\\"},
    };
    for (const auto& c : cases) {
        // The cases show that the letter after the slash decides (/TEST acts as /TSR), that case
        // does not matter, that tabs separate arguments like blanks, and that the path is stored
        // in capitals.
        SCOPED_TRACE(c.Tail);
        const Outcome o = Parse(c.Tail);
        EXPECT_EQ(o.ExitCode, -2);
        EXPECT_FALSE(o.RunDirect);
        EXPECT_EQ(CommandOptions.ForceEms, c.Ems);
        EXPECT_EQ(CommandOptions.ForceXms, c.Xms);
        EXPECT_EQ(CommandOptions.ForceDisk, c.Disk);
        EXPECT_TRUE(CommandOptions.SwapPath.Equals(c.SwapPath.c_str()));
        EXPECT_TRUE(o.Lines.empty());
    }
}

// Plain words and a lone slash are no options: nothing is printed, the program runs directly, and
// the swap flags are cleared.
TEST(Options, DirectRunWithoutResidentOptions) {
    for (const std::string tail : {"", "hello world", "/", "call me"}) {
        SCOPED_TRACE(tail);
        const Outcome o = Parse(tail);
        EXPECT_EQ(o.ExitCode, -2);
        EXPECT_TRUE(o.RunDirect);
        EXPECT_FALSE(CommandOptions.ForceEms || CommandOptions.ForceXms ||
                     CommandOptions.ForceDisk);
    }
}

// A tail that ends the program inside the parser, with its exit code and the exact rows printed.
struct StopCase {
    std::string Tail;
    int ExitCode;
    std::vector<std::string> Lines;
};

TEST(Options, UsageInvalidOptionsAndUnload) {
    const std::string path67(67, 'q');
    const StopCase cases[] = {
        {"/S", 1, Rejected("/S")},
        {"/tsr /s", 1, Rejected("/S")},
        {"/Q", 1, Rejected("/Q")},
        {"/q123", 1, Rejected("/Q123")},
        {"/S " + path67, 1, Rejected(std::string(67, 'Q'))},
        {"?", 1, Usage},
        {"-?", 1, Usage},
        {"/?", 1, Usage},
        {"/?xyz", 1, Usage},
        {"/U", 0, {"TALVORIN is not currently resident"}},
        {"/u /Q", 0, {"TALVORIN is not currently resident"}},
        {"/E /U", 0, {"TALVORIN is not currently resident"}},
        {"/Q /U", 1, Rejected("/Q")},
    };
    // Arguments are taken from left to right and the first one that stops the program wins: "/u
    // /Q" unloads with code 0, while "/Q /U" is rejected with code 1. A /S without a path is
    // itself the invalid option, but a path that is too long is named in its place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tail);
        const Outcome o = Parse(c.Tail);
        EXPECT_EQ(o.ExitCode, c.ExitCode);
        EXPECT_EQ(o.Lines, c.Lines);
    }
}

TEST(Options, ArgumentsAreCutTo127Characters) {
    CommandTail tail;
    // 141 characters, which still fit the one-byte length passed on, so the cut to 127 is made by
    // SplitCommandTail itself.
    const std::string longWord = "/" + std::string(140, 'x');
    SplitCommandTail(longWord.data(), static_cast<uint8_t>(std::min<size_t>(longWord.size(), 255)),
                     tail);
    ASSERT_EQ(tail.Count, 1);
    EXPECT_EQ(GetArgument(tail, 1).Length, 127);
    const std::string two = "/TSR  c:\\dos";
    SplitCommandTail(two.data(), static_cast<uint8_t>(two.size()), tail);
    ASSERT_EQ(tail.Count, 2);
    // Splitting swallows the double blank and keeps the letters as typed; capitals are made only
    // later, by the parser.
    EXPECT_TRUE(GetArgument(tail, 2).Equals("c:\\dos"));
}

TEST(Options, AddTrailingBackslash) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"C:", "C:"}, {"C:\\", "C:\\"}, {"C:\\SWAP", "C:\\SWAP\\"}, {"SWAP", "SWAP\\"}};
    // Nothing is added to an empty path or to one ending in a colon or a backslash; any other
    // ending in the list gets one backslash.
    for (const auto& [in, out] : cases)
        EXPECT_TRUE(AddTrailingBackslash(SwapPathText(in)).Equals(out)) << in;
}

// A NUL inside an argument is a character of it: "?" NUL is no usage
// request, only an ignored word.
TEST(Options, ANulInsideAnArgumentIsPartOfIt) {
    // The lengths are given explicitly, since a string built from the bare literal would stop at
    // the NUL.
    for (const std::string& tail : {std::string("?\0", 2), std::string("-?\0", 3)}) {
        const Outcome o = Parse(tail);
        EXPECT_EQ(o.ExitCode, -2);
        EXPECT_TRUE(o.RunDirect);
        EXPECT_TRUE(o.Lines.empty());
    }
}

// The command tail is read from the PSP the program was started with: DOS 2
// has no call that reports it (int 21h AH=62h answers nothing there).
TEST(Options, CommandTailFromTheProgramsPspAlsoOnDos2) {
    for (uint8_t major : {2, 3, 5}) {
        SCOPED_TRACE(int(major));
        auto config = test::Config(test::FreshFolder());
        config.DosMajor = major;
        sim::SimPc pc(config);
        test::StartProgram(pc);
        pc.SetCommandLine(" /TSR /e");
        CommandTail tail;
        ReadCommandTail(tail);
        ASSERT_EQ(tail.Count, 2);
        EXPECT_TRUE(GetArgument(tail, 1).Equals("/TSR"));
        EXPECT_TRUE(GetArgument(tail, 2).Equals("/e"));
        // -2 means that the parser returned, and false that it chose the resident course.
        EXPECT_EQ(test::RunToEnd([&] { EXPECT_FALSE(ParseOptions(tail)); }), -2);
        EXPECT_TRUE(CommandOptions.ForceEms);
    }
}

}  // namespace
