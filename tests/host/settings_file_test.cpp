// The 16-byte settings file.
#include "app/settings_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "app/screen_frame.h"
#include "fixture.h"

namespace {

class SettingsFile : public ::testing::Test {
   protected:
    void SetUp() override { test::StartProgram(pc); }
    std::filesystem::path dir = test::FreshFolder();
    sim::SimPc pc{test::Config(dir)};
    std::filesystem::path file = dir / "TALVORIN.DAT";
};

TEST_F(SettingsFile, LoadsTheFirstSixteenBytes) {
    for (size_t extra : {0u, 1u, 40u}) {
        auto bytes = test::SettingsBytes(true, '3', 5, 0x1234);
        bytes.resize(16 + extra, 0xEE);
        test::WriteFile(file, bytes);
        Settings = {};
        LoadSettings();
        EXPECT_EQ(std::memcmp(&Settings, bytes.data(), 16), 0);
        EXPECT_EQ(Settings.Port, '3');
        EXPECT_EQ(Settings.Irq, 5);
        EXPECT_EQ(Settings.SettleDelay, 0x1234);
    }
}

// The error ends the program on the plain screen (the desktop was up, the
// cursor hidden), with the error and what to do about it.
TEST_F(SettingsFile, ShortFileEndsTheProgramWithAnIoErrorOnThePlainScreen) {
    auto bytes = test::SettingsBytes();
    bytes.resize(15);
    test::WriteFile(file, bytes);
    DrawDesktop();
    SetCursorHidden(true);
    const int code = test::RunToEnd([] { LoadSettings(); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(test::Text(pc, 2, 1, 29), "I/O error 100 on TALVORIN.DAT");
    EXPECT_EQ(test::Text(pc, 3, 1, 67),
              "The file is damaged: delete TALVORIN.DAT and start again to set up.");
    for (int row = 4; row <= 25; ++row) EXPECT_EQ(pc.RowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(pc.Cell(1, 2).Attr, 0x07);
    EXPECT_EQ(pc.BorderColour(), 0);
    EXPECT_TRUE(pc.CursorVisible());
}

TEST_F(SettingsFile, SaveWritesExactlySixteenBytes) {
    test::WriteFile(file, std::vector<uint8_t>(40, 0x55));  // a longer file is shortened
    const auto bytes = test::SettingsBytes(false, '2', 3, 1000);
    std::memcpy(&Settings, bytes.data(), 16);
    DrawDesktop();
    SaveSettings();
    EXPECT_EQ(test::ReadFile(file), bytes);
    EXPECT_EQ(test::Text(pc, 4, 3, 25), "Saving configuration...");
}

TEST_F(SettingsFile, ExistenceIncludesHiddenAndReadOnlyButNeverWildcards) {
    EXPECT_FALSE(FileExists("TALVORIN.DAT"));
    test::WriteFile(file, test::SettingsBytes());
    EXPECT_TRUE(FileExists("TALVORIN.DAT"));
    for (uint8_t attributes : {uint8_t(0x01), uint8_t(0x02), uint8_t(0x04), uint8_t(0x07)}) {
        pc.SetAttributes("TALVORIN.DAT", attributes);
        EXPECT_TRUE(FileExists("TALVORIN.DAT")) << int(attributes);
    }
    for (const char* pattern : {"TALVORIN.*", "*.DAT", "TALVORIN.DA?", "????????.DAT"})
        EXPECT_FALSE(FileExists(pattern)) << pattern;
    EXPECT_FALSE(FileExists("README."));
    std::filesystem::create_directory(dir / "README");
    EXPECT_FALSE(FileExists("README."));  // a directory does not count
}

TEST_F(SettingsFile, WriteProtectedDiskAsksUntilTheTabIsRemoved) {
    DrawDesktop();
    const auto bytes = test::SettingsBytes();
    std::memcpy(&Settings, bytes.data(), 16);
    pc.SetWriteProtected(true);
    int keyWaits = 0;
    pc.OnKeyWait = [&] {
        ++keyWaits;
        // The message stands in yellow each time the program waits.
        const int row = 4 + keyWaits;
        EXPECT_EQ(test::Text(pc, row, 3, 71),
                  "REMOVE WRITE PROTECTION TAB FROM THE DISK! Press any key to continue.");
        EXPECT_EQ(pc.Cell(3, row).Attr, 0x0E);
        EXPECT_FALSE(std::filesystem::exists(file));
        if (keyWaits == 3) pc.SetWriteProtected(false);
        pc.TypeKey(' ', 0x39);
    };
    SaveSettings();
    EXPECT_EQ(keyWaits, 3);
    EXPECT_EQ(test::ReadFile(file), bytes);
    EXPECT_EQ(TextAttribute(), 0x0F);
}

// Sets or clears the host file's immutable flag; false where that cannot be
// done (no right to, a file system without it).
bool SetImmutable(const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// A save that fails keeps the old file, says what is wrong and what to do,
// and ends with DOS's error code: a read-only file (DOS refuses the create),
// and an immutable file on the host drive (the new file cannot take its
// place).
TEST_F(SettingsFile, ASaveThatFailsSaysWhatIsWrongAndWhatToDo) {
    for (bool immutable : {false, true}) {
        SCOPED_TRACE(immutable);
        test::WriteFile(file, test::SettingsBytes());
        if (immutable) {
            pc.SetAttributes("TALVORIN.DAT", 0);
            if (!SetImmutable(file, true)) {
                std::cout << "no immutable files here: that case is not tried\n";
                continue;
            }
        } else {
            pc.SetAttributes("TALVORIN.DAT", 0x01);
        }
        Settings = {};
        DrawDesktop();
        const int code = test::RunToEnd([] { SaveSettings(); });
        if (immutable) SetImmutable(file, false);
        EXPECT_EQ(code, 5);  // access denied
        EXPECT_EQ(test::ReadFile(file), test::SettingsBytes());
        EXPECT_EQ(test::Text(pc, 2, 1, 27), "I/O error 5 on TALVORIN.DAT");
        EXPECT_EQ(test::Text(pc, 3, 1, 72),
                  "The settings were not saved: TALVORIN.DAT or its disk cannot be written.");
        EXPECT_EQ(test::Text(pc, 4, 1, 76),
                  "Make the file and its folder writable, or free disk space, then start again.");
        test::StartProgram(pc);
    }
}

}  // namespace
