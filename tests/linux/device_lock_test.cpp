// Another program's lock file in the lock folder: a live holder keeps the
// device, and anything else (a holder that is gone, a number no process can
// have, a file that is no file) is stale and replaced by ours.
#include "host/device_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

pid_t GonePid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

std::string Pid(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

TEST(DeviceLock, OnlyALiveHolderNamedInTheFileKeepsTheDevice) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("talvorin-locks-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "LCK..null";
    const auto plain = [&](const std::string& text) {
        return [&, text] { std::ofstream(file, std::ios::binary) << text; };
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        long holder;  // the process named in the refusal; 0: the lock is taken
    };
    const Case cases[] = {
        {"a live holder", plain(Pid(getppid())), getppid()},
        {"a holder that is gone", plain(Pid(GonePid())), 0},
        {"our own PID", plain(Pid(getpid())), 0},
        {"2^32 + 1: PID 1 once cut to an int", plain("4294967297\n"), 0},
        {"2^32: the process group once", plain("4294967296\n"), 0},
        {"past a long: every process once", plain("99999999999999999999\n"), 0},
        {"no number", plain("tty\n"), 0},
        {"a number past what is read", plain(std::string(62, ' ') + "1000001\n"), 0},
        {"a FIFO, which held the open for good", [&] { mkfifo(file.c_str(), 0644); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        c.make();
        const std::string before = std::filesystem::is_regular_file(file) ? Slurp(file) : "";
        host::DeviceLock lock;
        std::string error;
        const bool taken = lock.Acquire("/dev/null", error, {folder.string()});
        if (c.holder != 0) {
            EXPECT_FALSE(taken);
            EXPECT_NE(error.find("in use by process " + std::to_string(c.holder) + " "),
                      std::string::npos)
                << error;
            EXPECT_EQ(Slurp(file), before);
        } else {
            EXPECT_TRUE(taken) << error;
            EXPECT_EQ(lock.LockFile(), file.string());
            EXPECT_EQ(Slurp(file), Pid(getpid()));
            lock.Release();
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
