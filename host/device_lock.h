// A serial device held the way Linux serial programs hold one: a UUCP-style
// lock file (LCK..NAME with the holder's PID) in /run/lock or /var/lock,
// where that folder is writable, and flock on the open device.
#pragma once
#include <string>
#include <vector>

namespace host {

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
std::string LockFileName(const std::string& devicePath);

class DeviceLock {
   public:
    DeviceLock() = default;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock() { Release(); }

    // Takes the lock file of the device in the first writable folder of
    // folders (none writable: no lock file, flock alone). A lock file whose
    // process is gone is stale and is replaced. False with a one-line
    // reason naming the holder when the device is busy.
    bool Acquire(const std::string& devicePath, std::string& error,
                 const std::vector<std::string>& folders = {"/run/lock", "/var/lock"});
    // Removes the lock file, when it is still ours.
    void Release();
    const std::string& LockFile() const { return file_; }

   private:
    std::string file_;
};

// flock on an open descriptor of the device; false with a one-line reason
// (naming the holder where /proc/locks tells it) when another process holds it.
bool LockDescriptor(int fd, const std::string& devicePath, std::string& error);

// The lock file of the current run, for a signal handler that must remove it
// before _exit: a fixed buffer, empty when there is none.
const char* HeldLockFile();

}  // namespace host
