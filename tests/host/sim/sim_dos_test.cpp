// The simulated DOS on a host folder: names, attributes, searches, write
// protection with critical errors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/critical_error.h"
#include "sim_test_support.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

// Runs the simulated DOS over a real folder of the host, so that one side can check the other:
// files made by DOS calls are read back through the host, and files put there by the host are
// looked for through DOS. SetUp gives a test its own empty folder and boots a machine on it; a
// test that needs another configuration calls Boot again, which replaces the machine and keeps the
// folder. The helpers load the registers for the file functions: a name in DS:DX, a handle in BX,
// a transfer area for searches.
struct DiskTest : ::testing::Test {
    fs::path folder;
    std::unique_ptr<sim::SimPc> pc;
    // The disk transfer area: attribute at 21, size at 26, name at 30 with up to 12 characters and
    // a zero, 43 bytes in all.
    uint8_t dta[43] = {};

    // The process id and the test's name keep tests running side by side out of each other's
    // folders; what an earlier run left under the same name is cleared first.
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("talvorin_sim_dos_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        Boot({});
    }
    // The machine goes before the folder, while its disk still exists.
    void TearDown() override {
        pc.reset();
        fs::remove_all(folder);
    }
    // The new machine is complete before the assignment destroys the old one. No exit call is made
    // for the old one, so files it had open are not closed by DOS.
    void Boot(sim::MachineConfig config) {
        config.DiskFolder = folder.string();
        pc = std::make_unique<sim::SimPc>(config);
    }
    void Touch(const std::string& hostName, const std::string& content = "x") {
        std::ofstream(folder / hostName) << content;
    }
    Registers WithName(const char* name, uint16_t cx = 0) {
        Registers r{};
        const FarPointer p = ProgramAddress(name);
        r.DS = p.Segment;
        r.DX = p.Offset;
        r.CX = cx;
        return r;
    }
    // Names found by find first/next with the mask, in order.
    std::vector<std::string> Find(const char* pattern, uint8_t mask) {
        Registers r{};
        const FarPointer d = ProgramAddress(dta);
        r.DS = d.Segment;
        r.DX = d.Offset;
        // The transfer area is set first, since functions 4Eh and 4Fh put the found entry there
        // and 4Fh goes on from it. A search that finds nothing also has to end with error 18, not
        // with another one.
        Call(0x21, 0x1A00, r);
        std::vector<std::string> names;
        Registers f = Call(0x21, 0x4E00, WithName(pattern, mask));
        while (!Carry(f)) {
            names.emplace_back(reinterpret_cast<const char*>(dta + 30));
            f = Call(0x21, 0x4F00);
        }
        EXPECT_EQ(f.AX, 18);  // no more files
        return names;
    }
    std::string Read(const std::string& hostName) {
        std::ifstream in(folder / hostName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static Registers WithHandle(uint16_t handle) {
        Registers r{};
        r.BX = handle;
        return r;
    }
    void UseHandler(FarPointer handler) {
        Registers r{};
        r.DS = handler.Segment;
        r.DX = handler.Offset;
        Call(0x21, 0x2524, r);
    }
};

TEST_F(DiskTest, FindFirstMatchesAttributesAsDosDoes) {
    Touch("NORMAL.TXT");
    Touch("RO.TXT");
    Touch("HID.TXT");
    Touch("SYS.TXT");
    Touch("lower.txt");
    // Does not fit in eight characters and three, so it shows up under none of the masks below.
    Touch("much_too_long_name.txt");
    fs::create_directory(folder / "SUB");
    pc->SetAttributes("RO.TXT", 0x01);
    pc->SetAttributes("HID.TXT", 0x02);
    pc->SetAttributes("SYS.TXT", 0x04);

    struct Case {
        const char* Pattern;
        uint8_t Mask;
        std::vector<std::string> Names;
    };
    // With *.*, plain and read-only files match each of these masks but 08h; bits 02h, 04h and 10h
    // add hidden files, system files and folders to them. The order of the names counts, because
    // Find keeps the order of the search.
    const Case cases[] = {
        {"*.*", 0x00, {"LOWER.TXT", "NORMAL.TXT", "RO.TXT"}},
        {"*.*", 0x07, {"HID.TXT", "LOWER.TXT", "NORMAL.TXT", "RO.TXT", "SYS.TXT"}},
        {"*.*", 0x02, {"HID.TXT", "LOWER.TXT", "NORMAL.TXT", "RO.TXT"}},
        {"*.*", 0x10, {"LOWER.TXT", "NORMAL.TXT", "RO.TXT", "SUB"}},
        {"??.TXT", 0x07, {"RO.TXT"}},
        {"N*.T?T", 0x00, {"NORMAL.TXT"}},
        {"*", 0x10, {"SUB"}},  // no extension
        {"hid.txt", 0x00, {}},
        {"*.*", 0x08, {}},  // no volume label on this disk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Pattern) + " mask " + std::to_string(c.Mask));
        EXPECT_EQ(Find(c.Pattern, c.Mask), c.Names);
    }
    // The attribute byte of the found entry.
    ASSERT_EQ(Find("RO.TXT", 0x00).size(), 1u);
    // The failed search that ended Find left the last entry in place, so dta still describes
    // RO.TXT.
    EXPECT_EQ(dta[21], 0x01);
    EXPECT_EQ(dta[26], 1);  // size
}

TEST_F(DiskTest, VolumeLabelOnlyWithTheVolumeBitAlone) {
    sim::MachineConfig config;
    config.VolumeLabel = "TALVORIN";
    Boot(config);
    Touch("A.TXT");
    EXPECT_EQ(Find("*.*", 0x08), std::vector<std::string>{"TALVORIN"});
    EXPECT_EQ(Find("*.*", 0x0F), std::vector<std::string>{"A.TXT"});
}

TEST_F(DiskTest, FilesAreWrittenUnderUpperCaseDosNamesAndReadBack) {
    // The drive letter goes, the name turns to upper case and the extension is cut to three:
    // SETTINGS.DAT.
    Registers c = Call(0x21, 0x3C00, WithName("c:settings.datafile"));
    ASSERT_FALSE(Carry(c));
    const char data[] = "0123456789ABCDEF";
    Registers w{};
    const FarPointer p = ProgramAddress(data);
    w.BX = c.AX, w.DS = p.Segment, w.DX = p.Offset, w.CX = 16;
    EXPECT_EQ(Call(0x21, 0x4000, w).AX, 16);
    EXPECT_FALSE(Carry(Call(0x21, 0x3E00, WithHandle(c.AX))));
    EXPECT_EQ(Read("SETTINGS.DAT"), data);

    Registers o = Call(0x21, 0x3D00, WithName("Settings.Dat"));
    ASSERT_FALSE(Carry(o));
    char back[32] = {};
    const FarPointer b = ProgramAddress(back);
    Registers rd{};
    rd.BX = o.AX, rd.DS = b.Segment, rd.DX = b.Offset, rd.CX = 32;
    EXPECT_EQ(Call(0x21, 0x3F00, rd).AX, 16);
    EXPECT_STREQ(back, data);
    EXPECT_EQ(Call(0x21, 0x3D00, WithName("MISSING.DAT")).AX, 2);
    EXPECT_EQ(Call(0x21, 0x3D00, WithName("NODIR\\X.DAT")).AX, 3);
}

TEST_F(DiskTest, ReadOnlyRefusesCreateWriteOpenAndDelete) {
    Touch("LOCKED.DAT", "keep");
    pc->SetAttributes("LOCKED.DAT", 0x01);
    for (uint16_t ax : {0x3C00, 0x3D01, 0x3D02, 0x4100}) {
        const Registers r = Call(0x21, ax, WithName("LOCKED.DAT"));
        EXPECT_TRUE(Carry(r)) << std::hex << ax;
        EXPECT_EQ(r.AX, 5) << std::hex << ax;
    }
    EXPECT_FALSE(Carry(Call(0x21, 0x3D00, WithName("LOCKED.DAT"))));
    EXPECT_EQ(Read("LOCKED.DAT"), "keep");
    // Attributes through DOS.
    EXPECT_EQ(Call(0x21, 0x4300, WithName("LOCKED.DAT")).CX, 0x01);
    // Sets the whole byte: 06h replaces the read-only bit instead of adding to it, and the
    // read-only file does not refuse the change.
    EXPECT_FALSE(Carry(Call(0x21, 0x4301, WithName("LOCKED.DAT", 0x06))));
    EXPECT_EQ(pc->Attributes("locked.dat"), 0x06);
}

TEST_F(DiskTest, WriteProtectedCreateFailsThroughTheProgramsCriticalErrorHandler) {
    UseHandler(HandlerAddress(CriticalErrorHandler));
    pc->SetWriteProtected(true);
    // Any value but 0 would do, so that the 0 below shows the handler has run.
    CriticalErrorCode = 0xFF;
    const Registers r = Call(0x21, 0x3C00, WithName("TALVORIN.DAT"));
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(r.AX, 83);
    EXPECT_EQ(CriticalErrorCode, 0);  // write-protected
    EXPECT_EQ(pc->CriticalErrorCount(), 1);
    EXPECT_FALSE(fs::exists(folder / "TALVORIN.DAT"));
    EXPECT_TRUE(Carry(Call(0x21, 0x4100, WithName("TALVORIN.DAT"))));  // not there: no error raised
    EXPECT_EQ(pc->CriticalErrorCount(), 1);

    // The user moves the tab; the next try works.
    pc->OnCriticalError = [&](int) { pc->SetWriteProtected(false); };
    EXPECT_TRUE(Carry(Call(0x21, 0x3C00, WithName("TALVORIN.DAT"))));
    const Registers c = Call(0x21, 0x3C00, WithName("TALVORIN.DAT"));
    ASSERT_FALSE(Carry(c));
    EXPECT_FALSE(Carry(Call(0x21, 0x3E00, WithHandle(c.AX))));
    EXPECT_TRUE(fs::exists(folder / "TALVORIN.DAT"));
}

// A created file replaces the old one only when it is closed: a program
// that dies while writing (the machine goes away) leaves the old file whole
// and nothing else in the folder.
TEST_F(DiskTest, CreateReplacesTheOldFileAtItsCloseNeverTruncatesInPlace) {
    const auto write = [&](uint16_t handle, const char* text) {
        char buffer[32] = {};
        // Texts have to stay under 32 characters, as the copy is cut at 31 while CX takes the full
        // length.
        std::strncpy(buffer, text, sizeof buffer - 1);
        Registers w{};
        const FarPointer p = ProgramAddress(buffer);
        w.BX = handle, w.DS = p.Segment, w.DX = p.Offset;
        w.CX = static_cast<uint16_t>(std::strlen(text));
        EXPECT_EQ(Call(0x21, 0x4000, w).AX, w.CX);
    };
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    std::ofstream(folder / "TALVORIN.DAT", std::ios::binary) << "OLD SETTINGS 16B";
    const Registers c = Call(0x21, 0x3C00, WithName("TALVORIN.DAT"));
    ASSERT_FALSE(Carry(c));
    EXPECT_EQ(Read("TALVORIN.DAT"), "OLD SETTINGS 16B");  // not truncated by the create
    write(c.AX, "NEW SETTINGS 16B");
    EXPECT_EQ(Read("TALVORIN.DAT"), "OLD SETTINGS 16B");
    EXPECT_FALSE(Carry(Call(0x21, 0x3E00, WithHandle(c.AX))));
    EXPECT_EQ(Read("TALVORIN.DAT"), "NEW SETTINGS 16B");
    EXPECT_EQ(entries(), std::vector<std::string>{"TALVORIN.DAT"});

    // The program ends without closing: DOS closes its files, the new one counts.
    const Registers e = Call(0x21, 0x3C00, WithName("TALVORIN.DAT"));
    write(e.AX, "AT EXIT");
    EXPECT_THROW(Call(0x21, 0x4C00), sim::ProgramEnded);
    EXPECT_EQ(Read("TALVORIN.DAT"), "AT EXIT");

    // A crash in the middle of the write: the machine is gone, the old file stays.
    Boot(sim::MachineConfig{});
    const Registers d = Call(0x21, 0x3C00, WithName("TALVORIN.DAT"));
    ASSERT_FALSE(Carry(d));
    write(d.AX, "HALF");
    // Replacing the machine with the handle open stands for the crash: HALF never reaches the
    // name, and no leftover file appears in the folder.
    Boot(sim::MachineConfig{});
    EXPECT_EQ(Read("TALVORIN.DAT"), "AT EXIT");
    EXPECT_EQ(entries(), std::vector<std::string>{"TALVORIN.DAT"});
}

// The Linux program's own README. shows in the root of C: when the folder
// has none: found, read, never written; the folder's own one comes first.
TEST_F(DiskTest, FallbackFileStandsInForAMissingNameReadOnly) {
    const fs::path doc = folder / "doc";
    fs::create_directory(doc);
    std::ofstream(doc / "README.") << "FROM THE DOCUMENTATION";
    sim::MachineConfig config;
    config.FallbackFiles = {{"README.", (doc / "README.").string()}};
    Boot(config);
    // doc lies inside the drive's folder, but mask 07h has no bit for folders and so does not list
    // it.
    EXPECT_EQ(Find("*.*", 0x07), std::vector<std::string>{"README"});
    EXPECT_EQ(Find("README.", 0x00), std::vector<std::string>{"README"});
    EXPECT_EQ(dta[21], 0x01);  // read-only
    const auto readAll = [&] {
        const Registers o = Call(0x21, 0x3D00, WithName("README."));
        EXPECT_FALSE(Carry(o));
        char back[40] = {};
        const FarPointer b = ProgramAddress(back);
        Registers rd{};
        rd.BX = o.AX, rd.DS = b.Segment, rd.DX = b.Offset, rd.CX = sizeof back - 1;
        Call(0x21, 0x3F00, rd);
        Call(0x21, 0x3E00, WithHandle(o.AX));
        return std::string(back);
    };
    EXPECT_EQ(readAll(), "FROM THE DOCUMENTATION");
    EXPECT_EQ(Call(0x21, 0x3D02, WithName("README.")).AX, 5);  // access denied
    EXPECT_EQ(Call(0x21, 0x3D00, WithName("OTHER.TXT")).AX, 2);
    // The lower-case host name answers to README. as well. It has to hide the fallback, so the
    // search lists one README, not two.
    Touch("readme", "OWN");
    EXPECT_EQ(readAll(), "OWN");
    EXPECT_EQ(Find("*.*", 0x07), std::vector<std::string>{"README"});
}

TEST_F(DiskTest, RetryAnswerTriesAgainUntilTheProtectionIsLifted) {
    sim::MachineConfig config;
    config.CriticalErrorAnswer = 1;  // the machine's own handler retries
    Boot(config);
    pc->SetWriteProtected(true);
    std::vector<int> seen;
    pc->OnCriticalError = [&](int count) {
        seen.push_back(count);
        // Lifted on the third error, so the retry after it succeeds: one create call, three
        // errors. Nothing else in this test would end the retries.
        if (count == 3) pc->SetWriteProtected(false);
    };
    const Registers r = Call(0x21, 0x3C00, WithName("RETRY.DAT"));
    EXPECT_FALSE(Carry(r));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(Carry(Call(0x21, 0x3E00, WithHandle(r.AX))));
    EXPECT_TRUE(fs::exists(folder / "RETRY.DAT"));
}

TEST_F(DiskTest, AbortAnswerEndsTheRun) {
    sim::MachineConfig config;
    // 2 is abort. The run ends with -1 and a reason, where a program's own exit gives its code and
    // an empty reason.
    config.CriticalErrorAnswer = 2;
    Boot(config);
    pc->SetWriteProtected(true);
    try {
        Call(0x21, 0x3C00, WithName("X.DAT"));
        FAIL() << "the run went on";
    } catch (const sim::ProgramEnded& e) {
        EXPECT_EQ(e.ExitCode, -1);
        EXPECT_FALSE(e.Reason.empty());
    }
}

TEST_F(DiskTest, ExitRecordsTheCodeAndClosesFiles) {
    const Registers c = Call(0x21, 0x3C00, WithName("OPEN.DAT"));
    ASSERT_FALSE(Carry(c));
    try {
        Call(0x21, 0x4C07);
        FAIL();
    } catch (const sim::ProgramEnded& e) {
        EXPECT_EQ(e.ExitCode, 7);
        EXPECT_EQ(e.Reason, "");
    }
    EXPECT_EQ(pc->ExitCode(), 7);
    // DOS still answers after the program has ended; 6, invalid handle, shows that the exit closed
    // the file.
    EXPECT_EQ(Call(0x21, 0x3E00, WithHandle(c.AX)).AX, 6);  // handle gone
}

// A Ctrl-C that waits as the next key is DOS's to take at its break checks
// (the character calls, and every call with BREAK=ON): int 23h runs and the
// key is gone. Elsewhere, and any other key, stays for the program.
TEST(SimDos, ACtrlCKeyReachesInt23AtTheCallsThatCheck) {
    struct Case {
        const char* What;
        bool BreakOn;
        uint16_t Ax, Key;
        bool Taken;
    };
    const Case cases[] = {
        {"BREAK off, version", false, 0x3000, 0x2E03, false},
        {"BREAK off, input status", false, 0x0B00, 0x2E03, true},
        {"BREAK on, version", true, 0x3000, 0x2E03, true},
        {"BREAK on, another key", true, 0x3000, 0x1E61, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        sim::SimPc pc;
        pc.SetBreak(c.BreakOn);
        int handled = 0;
        const FarPointer handler = pc.AddHostRoutine([&handled](Registers&) { ++handled; });
        Registers r{};
        r.DS = handler.Segment;
        r.DX = handler.Offset;
        Call(0x21, 0x2523, r);
        r = Registers{};
        r.CX = c.Key;
        Call(0x16, 0x0500, r);
        Call(0x21, c.Ax);
        EXPECT_EQ(handled, c.Taken ? 1 : 0);
        EXPECT_EQ(pc.CtrlBreaksDelivered(), c.Taken ? 1 : 0);
        const Registers key = Call(0x16, 0x0100);
        EXPECT_EQ((key.Flags & ZeroFlag) == 0, !c.Taken) << "the key left in the buffer";
        if (!c.Taken) {
            EXPECT_EQ(key.AX, c.Key);
        }
    }
}

}  // namespace
