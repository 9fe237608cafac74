// Any lock file of another program in the lock folder. The lock only asks
// whether a process lives (signal 0), and only of a PID the file itself
// spells (its digits, or its four bytes as an int); a refusal names that
// process, alive, and leaves the file as it was; else the lock is ours,
// and released it is gone.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/device_lock.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
std::string Contents;  // the lock file as written
long Asked = 0;        // the PID the lock asked about last; 0: none
bool Lives = false;    // the answer given

// Whether pid is spelt in the lock file: a run of digits (leading zeros
// aside) or the file's four bytes.
bool Spelt(pid_t pid) {
    if (Contents.size() == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, Contents.data(), sizeof binary);
        if (binary == pid) return true;
    }
    const std::string digits = std::to_string(pid);
    for (size_t at = 0; at < Contents.size();) {
        if (Contents[at] < '0' || Contents[at] > '9') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < Contents.size() && Contents[end] >= '0' && Contents[end] <= '9') ++end;
        size_t first = at;
        while (first + 1 < end && Contents[first] == '0') ++first;
        if (Contents.compare(first, end - first, digits) == 0) return true;
        at = end;
    }
    return false;
}
}  // namespace

// The lock's kill(): no process is ever signalled.
extern "C" int __wrap_kill(pid_t pid, int signal) {
    if (signal != 0) fuzz::Fail("a signal sent to a lock's holder");
    if (pid <= 0) fuzz::Fail("a process group or every process asked about");
    if (!Spelt(pid)) fuzz::Fail("a PID the lock file does not spell");
    Asked = pid;
    Lives = pid % 3 != 0;
    if (Lives) return 0;
    errno = ESRCH;
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto folder = std::filesystem::path(fuzz::DiskFolder()) / "lock";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / "LCK..null";
    Contents.assign(reinterpret_cast<const char*>(data), size);
    std::ofstream(file, std::ios::binary) << Contents;
    Asked = 0;
    Lives = false;
    std::string error;
    host::DeviceLock lock;
    const bool taken = lock.Acquire("/dev/null", error, {folder.string()});
    std::ifstream f(file, std::ios::binary);
    const std::string now(std::istreambuf_iterator<char>(f), {});
    if (!taken) {
        if (Asked == 0 || !Lives) fuzz::Fail("refused for a holder not known to live");
        if (error.find("in use by process " + std::to_string(Asked) + " ") == std::string::npos)
            fuzz::Fail("a refusal that does not name the holder");
        if (now != Contents) fuzz::Fail("another program's lock file changed");
        return 0;
    }
    if (Asked != 0 && Lives && Asked != getpid()) fuzz::Fail("a live holder's lock taken");
    char ours[16];
    std::snprintf(ours, sizeof ours, "%10ld\n", static_cast<long>(getpid()));
    if (lock.LockFile() != file.string() || now != ours) fuzz::Fail("the lock file is not ours");
    lock.Release();
    if (std::filesystem::exists(file)) fuzz::Fail("the lock file left behind");
    return 0;
}
