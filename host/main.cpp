// talvorin: the text telephone on a simulated PC, drawn in a Linux terminal.
// ppoll: a sleep shorter than a millisecond.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "startup/main.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/info_screens.h"
#include "app/serial_port.h"
#include "app/terminal_state.h"
#include "host/cp437.h"
#include "host/device_lock.h"
#include "host/line.h"
#include "host/options.h"
#include "host/pc_text.h"
#include "host/terminal_screen.h"
#include "host/transcript.h"
#include "host/wire.h"
#include "modem/practice_line.h"
#include "platform/bios_data.h"
#include "platform/sim/sim_pc.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t PendingSignal = 0;
termios SavedTerminal;
bool HaveSavedTerminal = false;

// The first signal ends the run at the program's next idle point; a second
// one gives the terminal back at once.
void OnSignal(int number) {
    if (PendingSignal != 0) {
        if (HaveSavedTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
        if (host::HeldLockFile()[0] != 0) unlink(host::HeldLockFile());
        static const char reset[] = "\033[0m\033[?25h\033[?1049l\r\n";
        (void)!write(STDOUT_FILENO, reset, sizeof reset - 1);
        _exit(128 + number);
    }
    PendingSignal = number;
}

void CatchSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(number, &action, nullptr);
}

// Only printable ASCII goes to the terminal as it is.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

// What the program does while the simulated PC waits: draw, read keys, sleep.
class IdleDriver {
   public:
    IdleDriver(sim::SimPc& pc, host::TerminalScreen& screen, host::LineEndpoint& line,
               host::ConversationTap* tap)
        : pc_(pc), screen_(screen), line_(line), tap_(tap), rate_(pc.Config().ClockRate) {}

    // An idle point of the program. At a key poll that found nothing or a
    // key wait the program has nothing to do: called in a tight loop, it
    // sleeps on the keyboard and the line until a key, a byte or the next
    // event of the machine that the program could notice, instead of
    // spinning. At a clock read the program is timing something (a wait for
    // a modem result polls the line between reads), so it sleeps a
    // millisecond at most; a loop that polls keys and reads the clock too
    // (the menu coming back after a ring) sleeps a few.
    // While characters wait in the receive ring the program polls keys
    // between them: it is busy, and does not sleep there.
    void AtKeyPoll() { Idle(true, !RingIsEmpty()); }
    void AtKeyWait() { Idle(true, false); }
    void AtClock() {
        clockRead_ = true;
        Idle(false, false);
    }

   private:
    // The longest sleep: a wait with nothing due still looks round once a second.
    static constexpr std::chrono::microseconds MaxSleep = std::chrono::seconds(1);
    // The screen's draw interval, and the most a late wake-up counts as waited.
    static constexpr std::chrono::microseconds DrawWait = std::chrono::milliseconds(20);
    static constexpr std::chrono::microseconds MaxLate = std::chrono::milliseconds(50);

    void Idle(bool atKeys, bool busy) {
        const Clock::time_point now = Clock::now();
        // A program that took a key since it last came here is acting on it,
        // not looping: a poll among that work (the about screen's drain of
        // keys typed ahead) wants its answer now, and a key typed a moment
        // later belongs to the next screen.
        const bool looping =
            now - lastReturn_ < std::chrono::milliseconds(1) && KeyboardHead() == keyHead_;
        if (line_.Traffic() != traffic_) {
            traffic_ = line_.Traffic();
            lastActivity_ = now;
        }
        const bool timing = clockRead_;
        if (atKeys) clockRead_ = false;
        // A second without keys, screen changes or line traffic is quiet.
        const bool quiet = now - lastActivity_ > std::chrono::seconds(1);
        std::chrono::microseconds sleep{0};
        if (looping && !busy) {
            if (atKeys && !timing && pc_.KeysQueued() == 0) {
                sleep = UntilNextEvent();
            } else {
                const uint32_t micros = !atKeys ? 1000 : quiet ? 20000 : 3000;
                // A faster machine sleeps as long in its own time.
                sleep = std::chrono::microseconds(micros / std::max<uint32_t>(1, rate_));
            }
        }
        Step(sleep);
        keyHead_ = KeyboardHead();
        lastReturn_ = Clock::now();
    }

    // Where the BIOS takes the next key from: it moves when the program takes one.
    uint16_t KeyboardHead() const {
        return pc_.Read16(Bios::DataSegment * 16u + Bios::KeyboardHead);
    }

    // Host time until the machine's next event that the program could see,
    // or until the line wants looking after, whichever comes first. The
    // timer's ticks are not waited for: the terminal hooks no timer (its
    // waits read the clock), and the kernel's hook, in place for a direct
    // run too, only starts popups, which this program never has.
    std::chrono::microseconds UntilNextEvent() const {
        std::chrono::microseconds sleep = MaxSleep;
        if (const std::optional<uint64_t> at = pc_.NextEventBesideTicks()) {
            const uint64_t now = pc_.NowMicros();
            const uint64_t rate = std::max<uint32_t>(1, rate_);
            const uint64_t host = *at > now ? (*at - now + rate - 1) / rate : 0;
            sleep = std::min(sleep, std::chrono::microseconds(host));
        }
        const int service = line_.ServiceWithinMs();
        if (service >= 0)
            sleep = std::min<std::chrono::microseconds>(sleep, std::chrono::milliseconds(service));
        return sleep;
    }

    // A line that goes takes the modem at its far end with it: a call ends
    // at once, as the far end hanging up would end it, and the modem found
    // when the line is back is initialised again.
    void WatchLine() {
        const bool gone = line_.Gone();
        if (gone == lineGone_) return;
        lineGone_ = gone;
        if (!gone) {
            TerminalState.ModemReplaced = true;
            return;
        }
        if (!TerminalState.OnLine) return;
        if (tap_ != nullptr) tap_->LineLost();
        const sim::LineFormat format = host::FormatOf(pc_.Uart(0));
        for (char c : std::string("\r\nNO CARRIER\r\n"))
            pc_.Cable(0).ToComputer(static_cast<uint8_t>(c), format);
    }

    void Step(std::chrono::microseconds sleep) {
        line_.Service();
        WatchLine();
        screen_.SetNotice(Printable(line_.Notice()));
        screen_.SetStatus(line_.Gone() ? std::string() : line_.Status());
        // A call that ends drops what is left of a paste: those keys were
        // meant for the other side, not for the menu.
        if (onLine_ && !TerminalState.OnLine) pc_.DropQueuedKeys();
        onLine_ = TerminalState.OnLine;
        if (screen_.Update(pc_)) lastActivity_ = Clock::now();
        // What the PC shows is drawn before a long sleep; a signal that came
        // meanwhile is not slept over.
        if (screen_.Held()) sleep = std::min<std::chrono::microseconds>(sleep, DrawWait);
        if (PendingSignal != 0) sleep = std::chrono::microseconds(0);
        // Keys, a signal (a resized terminal) or the line: whichever comes first.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {line_.PollFd(), line_.PollEvents(), 0}};
        const Clock::time_point before = Clock::now();
        const timespec timeout{static_cast<time_t>(sleep.count() / 1000000),
                               static_cast<long>(sleep.count() % 1000000) * 1000};
        const int ready =
            ppoll(fds, fds[1].fd >= 0 && fds[1].events != 0 ? 2 : 1, &timeout, nullptr);
        const Clock::time_point now = Clock::now();
        // The program waited as long as the sleep lasted, up to twice what
        // it asked (50 ms more at most): a host much later to wake it loses
        // that time, not the program.
        const auto slept = std::min<Clock::duration>(
            now - before, sleep + std::min<std::chrono::microseconds>(sleep, MaxLate));
        pc_.WaitedOnHost(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(slept).count()));
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) line_.Broken();
        if (fds[1].revents != 0) {
            line_.Service();
            WatchLine();
            lastActivity_ = now;
        }
        if ((ready != 0 && fds[0].revents != 0) || ready < 0 ||
            now - lastRead_ >= std::chrono::milliseconds(20)) {
            // ESC on line hangs up at once: the keys queued ahead of it go.
            const auto beforeKey = [this](uint8_t c) {
                // A key the call's mode cannot carry is neither sent nor
                // shown as sent: the terminal beeps instead.
                if (TerminalState.OnLine && c != 0 && c != 27 && c != 13 &&
                    !line_.Carries(static_cast<uint8_t>(UpperCase(static_cast<char>(c))))) {
                    screen_.Beep();
                    return false;
                }
                if (c == 27 && TerminalState.OnLine) pc_.DropQueuedKeys();
                if (tap_ != nullptr) tap_->KeyTyped(c);
                return true;
            };
            if (screen_.ReadKeys(pc_, beforeKey) > 0) lastActivity_ = now;
            lastRead_ = now;
        }
        if (PendingSignal != 0)
            throw sim::ProgramEnded{128 + PendingSignal, PendingSignal == SIGINT
                                                             ? "interrupted"
                                                             : "stopped by a signal"};
    }

    sim::SimPc& pc_;
    host::TerminalScreen& screen_;
    host::LineEndpoint& line_;
    host::ConversationTap* tap_;
    uint32_t rate_;
    uint64_t traffic_ = 0;
    bool onLine_ = false;
    bool lineGone_ = false;
    bool clockRead_ = false;  // since the last key poll or wait
    uint16_t keyHead_ = 0;    // the BIOS keyboard buffer's head when the program last went on
    Clock::time_point lastReturn_{};
    Clock::time_point lastRead_{};
    Clock::time_point lastActivity_{};
};

// What DOS leaves on the screen at the end (a message before the exit)
// stays in the Linux terminal too. When the program stopped with its desktop
// still drawn, that is the text in the work box.
void PrintFinalScreen(const sim::SimPc& pc) {
    constexpr uint8_t DesktopPattern = 0xB2;
    const bool desktop = pc.RowText(1) == std::string(host::TerminalScreen::Columns,
                                                      static_cast<char>(DesktopPattern));
    std::vector<std::string> rows;
    for (int row = 1; row <= host::TerminalScreen::Rows; ++row) {
        if (desktop && (row < 3 || row > 22)) continue;
        const std::string text = pc.RowText(row);
        const std::string shown = host::Cp437RowToUtf8(desktop ? text.substr(2, 76) : text);
        if (desktop && shown.empty()) continue;
        rows.push_back(shown);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    for (const std::string& row : rows) std::printf("%s\n", row.c_str());
}

// A UART goes on sending what it holds after the program has ended (a
// character in the shift register, one in the holding register).
void FinishSending(sim::SimPc& pc, host::LineEndpoint& line) {
    pc.OnIdle = nullptr;
    pc.OnKeyPoll = nullptr;
    pc.OnKeyWait = nullptr;
    pc.Advance(2 * host::FormatOf(pc.Uart(0)).FrameMicros() + 1);
    line.Drain();
}

// Where the settings are kept without --dir: $XDG_CONFIG_HOME/talvorin, or
// ~/.config/talvorin; made when missing.
bool SettingsFolder(std::filesystem::path& folder, std::string& error) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is not to be used.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == 0) {
            const passwd* user = getpwuid(getuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] == 0) {
            error = "no home folder to keep the settings in; give one with --dir";
            return false;
        }
        base = std::filesystem::path(home) / ".config";
    }
    folder = base / "talvorin";
    std::error_code ec, probe;
    if (!std::filesystem::is_directory(base, probe)) {
        std::filesystem::create_directories(base, ec);
        if (!ec) chmod(base.c_str(), 0700);
    }
    if (!ec && !std::filesystem::is_directory(folder, probe) && mkdir(folder.c_str(), 0700) != 0)
        ec = std::error_code(errno, std::generic_category());
    if (ec) {
        error = "cannot make the settings folder " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// TALVORIN.DAT in the folder, under any case of its name.
bool HasSettingsFile(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name == "TALVORIN.DAT") return true;
    }
    return false;
}

// Whether a file can be made in the folder, tried for real (permissions,
// a read-only file system); false with the reason.
bool FolderWritable(const std::filesystem::path& folder, std::string& why) {
    std::string probe = (folder / ".talvorin-probe.XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// The program's own documentation folder, beside its binary as installed;
// the binary in its build folder has the source tree's.
std::filesystem::path DocumentationFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    if (std::filesystem::equivalent(self.parent_path(), TALVORIN_BUILD_FOLDER, ec))
        return TALVORIN_SOURCE_DOC;
    return (self.parent_path() / TALVORIN_DOC_FROM_BIN).lexically_normal();
}

// For tests only: TALVORIN_CLOCK_RATE=N runs the machine's waits (the
// program's, the built-in modem's, the practice line's) N times as fast as
// the host's clock, so that an end-to-end test does not wait through them.
// Unset, the machine keeps the host's time.
bool ClockRate(uint32_t& rate, std::string& error) {
    rate = 1;
    const char* text = std::getenv("TALVORIN_CLOCK_RATE");
    if (text == nullptr || text[0] == 0) return true;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != 0 || value < 1 || value > 100) {
        error = std::string("TALVORIN_CLOCK_RATE=") + text + ": a whole number from 1 to 100";
        return false;
    }
    rate = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    host::HostOptions options;
    const host::ParseResult parsed =
        host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!parsed.Ok) {
        std::fprintf(stderr, "talvorin: %s\n", parsed.Message.c_str());
        return parsed.ExitCode;
    }
    if (options.Version) {
        std::printf("talvorin %s\n", TALVORIN_VERSION);
        return 0;
    }
    if (options.Help) {
        std::fputs(host::UsageText().c_str(), stdout);
        std::printf("\nNumbers to dial on the practice line (--line sim):\n");
        for (const auto& entry : modem::practice::Numbers())
            std::printf("  %s  %s\n", entry.Number, entry.What);
        return 0;
    }

    uint32_t clockRate = 1;
    std::string rateError;
    if (!ClockRate(clockRate, rateError)) {
        std::fprintf(stderr, "talvorin: %s\n", Printable(rateError).c_str());
        return 2;
    }

    std::error_code error;
    std::filesystem::path dir;
    if (options.Dir.empty()) {
        std::string folderError;
        if (!SettingsFolder(dir, folderError)) {
            std::fprintf(stderr, "talvorin: %s\n", folderError.c_str());
            return 2;
        }
    } else {
        dir = options.Dir;
        if (!std::filesystem::is_directory(dir, error)) {
            std::fprintf(stderr, "talvorin: --dir %s: no such folder\n", dir.c_str());
            return 2;
        }
    }
    dir = std::filesystem::absolute(dir, error);
    // Without a settings file the set-up runs first and must save one: a
    // folder that cannot take it is refused now, not after every question.
    std::string notWritable;
    if (!HasSettingsFile(dir) && !FolderWritable(dir, notWritable)) {
        std::fprintf(stderr,
                     "talvorin: the settings cannot be saved in %s (%s): the set-up would "
                     "have nowhere to keep TALVORIN.DAT; give a folder you can write to "
                     "with --dir\n",
                     dir.c_str(), notWritable.c_str());
        return 2;
    }

    // The conversation goes to the transcript file, when asked for.
    host::TranscriptFile transcriptFile;
    std::unique_ptr<host::ConversationTap> tap;
    if (!options.Transcript.empty()) {
        std::string transcriptError;
        if (!transcriptFile.Open(options.Transcript, transcriptError)) {
            std::fprintf(stderr, "talvorin: %s\n", transcriptError.c_str());
            return 2;
        }
        // Whether the far end echoes is the program's own finding (its echo
        // test, once a call), as the screen shows it.
        tap = std::make_unique<host::ConversationTap>(
            [&transcriptFile](const std::string& line) { transcriptFile.Write(line); },
            [] { return std::time(nullptr); },
            []() -> std::optional<bool> {
                if (TerminalState.EchoTestPending) return std::nullopt;
                return TerminalState.EchoMode;
            });
    }

    sim::MachineConfig config;
    config.RealTime = true;
    config.ClockRate = clockRate;
    config.DiskFolder = dir.string();
    // README. from the settings folder, or else the one installed with the
    // program's documentation.
    const std::filesystem::path docs = DocumentationFolder();
    if (!docs.empty()) config.FallbackFiles = {{"README.", (docs / "README.").string()}};
    // README. is a Linux user's text file: the pager reads it in the PC's
    // character set, its tabs as spaces.
    config.ReadView = [](const std::string& dosPath,
                         const std::string& bytes) -> std::optional<std::string> {
        if (dosPath != "README") return std::nullopt;
        return host::PcText(bytes);
    };
    // The line outlives the PC, whose cable points at it.
    std::unique_ptr<host::LineEndpoint> line;
    sim::SimPc pc(config);

    std::string lineError;
    line = host::OpenLine(options, pc, tap.get(), lineError);
    if (!line) {
        std::fprintf(stderr, "talvorin: %s\n", lineError.c_str());
        return 2;
    }
    pc.MakeCurrent();

    if (tcgetattr(STDIN_FILENO, &SavedTerminal) == 0) HaveSavedTerminal = true;
    host::TerminalScreen screen;
    std::string screenError;
    if (!screen.Open(screenError)) {
        std::fprintf(stderr, "talvorin: %s\n", screenError.c_str());
        return 2;
    }
    CatchSignals();
    IdleDriver idle(pc, screen, *line, tap.get());
    pc.OnKeyPoll = [&idle] { idle.AtKeyPoll(); };
    pc.OnKeyWait = [&idle] { idle.AtKeyWait(); };
    pc.OnIdle = [&idle] { idle.AtClock(); };

    // On a sound line the about screen says what the line speaks.
    const std::vector<std::string> about = host::SoundLineAbout(options.Audio);
    std::vector<const char*> aboutLines;
    for (const std::string& text : about) aboutLines.push_back(text.c_str());
    aboutLines.push_back(nullptr);
    if (!about.empty()) AboutLineText = aboutLines.data();

    int exitCode = 0;
    std::string reason;
    try {
        ProgramMain();
        exitCode = pc.ExitCode().value_or(0);
        FinishSending(pc, *line);
    } catch (const sim::ProgramEnded& end) {
        exitCode = end.ExitCode;
        reason = end.Reason;
        if (reason.empty()) FinishSending(pc, *line);
    } catch (const std::exception& e) {
        exitCode = 70;
        reason = std::string("internal error: ") + e.what();
    }
    pc.OnIdle = nullptr;
    pc.OnKeyPoll = nullptr;
    pc.OnKeyWait = nullptr;
    if (tap) tap->Finish();
    screen.Close();
    if (HaveSavedTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    if (reason.empty())
        PrintFinalScreen(pc);
    else
        std::fprintf(stderr, "talvorin: %s\n", Printable(reason).c_str());
    // Characters the program could not take in time: the UART's next one
    // overwrote them, or the receive ring was full.
    const uint64_t lost = pc.Overruns(0) + ReceiveRing.Dropped;
    if (lost > 0)
        std::fprintf(stderr,
                     "talvorin: %llu characters from the line were lost: the program did "
                     "not take them in time\n",
                     static_cast<unsigned long long>(lost));
    const std::string lineProblem = line->Problem();
    if (!lineProblem.empty())
        std::fprintf(stderr, "talvorin: %s\n", Printable(lineProblem).c_str());
    // A run that ends with its line gone has not ended well, whatever the
    // program made of the silent modem.
    constexpr int LineGone = 3;
    if (exitCode == 0 && (line->Gone() || line->LostForGood())) exitCode = LineGone;
    std::fflush(stdout);
    return exitCode;
}
