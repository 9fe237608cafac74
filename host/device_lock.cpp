#include "host/device_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace host {
namespace {

char HeldPath[PATH_MAX] = "";

// The PID a lock file names: ten ASCII digits and a line end (the usual
// form), or a binary int (an old form some programs still write); 0 when it
// names no process: a number no PID can be would reach kill() cut down to a
// process group or to every process. Anything but a plain file (a FIFO would
// hold the open for good) names nobody.
long LockHolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    char text[64] = {};
    const ssize_t n =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read(fd, text, sizeof text - 1) : 0;
    close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0 && text[0] != ' ' && (text[0] < '0' || text[0] > '9')) return binary;
    }
    if (n <= 0) return 0;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(text, &end, 10);
    const bool fits = errno == 0 && pid > 0 && pid <= std::numeric_limits<pid_t>::max();
    // Digits up to the end of a full buffer may go on in the file: no number read whole.
    const bool whole = end < text + n || n < static_cast<ssize_t>(sizeof text - 1);
    return end != text && fits && whole ? pid : 0;
}

bool Alive(long pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool Writable(const std::string& folder) {
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           access(folder.c_str(), W_OK) == 0;
}

}  // namespace

std::string LockFileName(const std::string& devicePath) {
    std::string name = devicePath;
    if (name.rfind("/dev/", 0) == 0) name = name.substr(5);
    while (!name.empty() && name[0] == '/') name.erase(0, 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

bool DeviceLock::Acquire(const std::string& devicePath, std::string& error,
                         const std::vector<std::string>& folders) {
    Release();
    // Two names of one device (a link in /dev/serial/by-id) share its lock.
    char real[PATH_MAX];
    const std::string device = realpath(devicePath.c_str(), real) ? std::string(real) : devicePath;
    for (const std::string& folder : folders) {
        if (!Writable(folder)) continue;
        const std::string path = folder + "/" + LockFileName(device);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                char text[16];
                const int length =
                    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
                const bool written = write(fd, text, static_cast<size_t>(length)) == length;
                close(fd);
                if (!written) {
                    unlink(path.c_str());
                    break;
                }
                file_ = path;
                std::snprintf(HeldPath, sizeof HeldPath, "%s", path.c_str());
                return true;
            }
            if (errno != EEXIST) break;  // this folder will not do; try the next
            const long holder = LockHolder(path);
            if (Alive(holder) && holder != getpid()) {
                error = "--line " + devicePath + ": the device is in use by process " +
                        std::to_string(holder) + " (lock file " + path + ")";
                return false;
            }
            // The holder is gone (or the file names nobody): a stale lock.
            unlink(path.c_str());
        }
    }
    return true;  // no folder to lock in: flock on the device alone
}

void DeviceLock::Release() {
    if (file_.empty()) return;
    if (LockHolder(file_) == getpid()) unlink(file_.c_str());
    file_.clear();
    HeldPath[0] = 0;
}

bool LockDescriptor(int fd, const std::string& devicePath, std::string& error) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return true;  // a device that cannot be flocked is used as it is
    // /proc/locks names the holder: "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF".
    struct stat info {};
    std::string holder;
    if (fstat(fd, &info) == 0) {
        char id[64];
        std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                      static_cast<unsigned long>(info.st_ino));
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string number, kind, mode, access, pid, where;
            fields >> number >> kind >> mode >> access >> pid >> where;
            if (kind == "FLOCK" && where == id && pid != std::to_string(getpid())) holder = pid;
        }
    }
    error = "--line " + devicePath + ": the device is in use by " +
            (holder.empty() ? std::string("another program") : "process " + holder) +
            " (it holds a lock on the device)";
    return false;
}

const char* HeldLockFile() { return HeldPath; }

}  // namespace host
