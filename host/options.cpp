#include "host/options.h"

#include <algorithm>
#include <cctype>

#include "modem/profile.h"

namespace host {
namespace {

constexpr int UsageError = 2;

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

ParseResult Fail(int code, std::string message) {
    return ParseResult{false, code, std::move(message)};
}

// The DOS program's options: the resident course does not exist on Linux.
bool IsDosOption(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '/') return false;
    const std::string name = Upper(arg.substr(1));
    // /S may carry its swap path joined to it.
    return name == "TSR" || name == "U" || name == "X" || name == "E" || name == "D" ||
           name[0] == 'S';
}

// The built-in modem's profiles, as the usage text lists them under
// --profile, in lines that fit 80 columns.
std::string ProfileList() {
    const std::string indent(18, ' ');
    std::string text, line = "  --profile NAME  how the built-in modem behaves:";
    const std::vector<std::string> names = modem::ProfileNames();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string word =
            " " + names[i] + (i == 0 ? " (the default)" : "") + (i + 1 < names.size() ? "," : "");
        if (line.size() + word.size() > 79) {
            text += line + "\n";
            line = indent.substr(1);
        }
        line += word;
    }
    return text + line + "\n";
}

}  // namespace

bool ParseLine(const std::string& text, LineChoice& choice, std::string& error) {
    choice = LineChoice{};
    if (text == "sim") return true;
    if (text.rfind("tcp:", 0) == 0) {
        // tcp:HOST:PORT; the port is after the last colon.
        const std::string rest = text.substr(4);
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
            error = "--line " + text + ": expected tcp:HOST:PORT";
            return false;
        }
        std::string host = rest.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        const std::string port = rest.substr(colon + 1);
        long number = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || number > 65535) {
                number = -1;
                break;
            }
            number = number * 10 + (c - '0');
        }
        if (number < 1 || number > 65535) {
            error = "--line " + text + ": the port must be a number from 1 to 65535";
            return false;
        }
        choice.Kind = LineKind::Tcp;
        choice.Host = host;
        choice.Port = static_cast<int>(number);
        return true;
    }
    if (!text.empty() && text[0] == '/') {
        choice.Kind = LineKind::SerialDevice;
        choice.Device = text;
        return true;
    }
    error = "--line " + text + ": expected sim, a serial device (/dev/...) or tcp:HOST:PORT";
    return false;
}

std::string UsageText() {
    return "Usage: talvorin [--dir DIR] [--line sim|/dev/DEVICE|tcp:HOST:PORT] [--profile NAME]\n"
           "                [--transcript FILE] [--audio DEVICE|--audio-file IN.wav,OUT.wav]\n"
           "                [--textphone auto|baudot45|baudot50|edt|dtmf|v21|bell103|v23]\n"
           "                [--baudot 45.45|50] [--audio-rate HZ] [--probe-message TEXT]\n"
           "                [--country CODE]\n"
           "TALVORIN, a text telephone for the deaf and hard of hearing, on a simulated PC.\n"
           "\n"
           "  --dir DIR       the folder that is drive C: (holds TALVORIN.DAT and README.);\n"
           "                  default: $XDG_CONFIG_HOME/talvorin (~/.config/talvorin)\n"
           "  --line sim      COM1 is the built-in simulated modem on a practice phone line (the "
           "default)\n"
           "  --line /dev/ttyUSB0\n"
           "                  COM1 is a real serial port with a modem on it, at the speed the "
           "program sets\n"
           "  --line tcp:HOST:PORT\n"
           "                  COM1's bytes go to and come from a TCP peer (such as "
           "talvorin-modem)\n" +
           ProfileList() +
           "  --transcript FILE\n"
           "                  append the conversation of each call to FILE, one line per turn,\n"
           "                  with the time and the side (me or them)\n"
           "  --audio DEVICE  the built-in modem's phone line is an ALSA sound device: it talks\n"
           "                  to text telephones in their own modes (see --textphone)\n"
           "  --audio-file IN.wav,OUT.wav\n"
           "                  the same with the far end's audio read from IN.wav (any rate,\n"
           "                  channels and format) and this side's written to OUT.wav\n"
           "  --textphone auto|baudot45|baudot50|edt|dtmf|v21|bell103|v23\n"
           "                  the sound line's mode; auto (the default) finds the far end's\n"
           "  --baudot 45.45|50\n"
           "                  the same as --textphone baudot45 or baudot50\n"
           "  --audio-rate HZ OUT.wav's sample rate (default 8000)\n"
           "  --probe-message TEXT\n"
           "                  what the automatic answerer sends a silent caller in each text\n"
           "                  mode (up to 80 characters; default: HELLO, PLEASE TYPE NOW GA)\n"
           "  --country CODE  the order it probes the modes in: us (the default), gb, au, ie,\n"
           "                  de, ch, it, es, at, nl, se, no, dk, fi, is, fr or be\n"
           "  --help          this text\n"
           "  --version       the version\n"
           "\n"
           "Ctrl-C leaves at once. Exit codes: 0 after X at the main menu; 1 or an I/O\n"
           "error's number as for the DOS program; 2 for a refusal at the start; 3 when\n"
           "the line was lost and not back at the end; 128 + N after signal N.\n"
           "The resident options of the DOS program (/TSR, /U, /X, /E, /D, /S) belong to\n"
           "TALVORIN.COM only. See talvorin(1).\n";
}

std::vector<std::string> SoundLineAbout(const modem::AudioChoice& audio) {
    if (!audio.Wanted()) return {};
    std::vector<std::string> lines{
        "On this line the built-in modem is a text telephone (TDD): it speaks as",
        "sound, through a sound device or sound files, to other text telephones",
        "for person-to-person conversation.",
        "",
    };
    if (audio.Mode == modem::TextMode::Auto) {
        lines.insert(lines.end(),
                     {"It speaks Baudot (45.45 and 50 baud), EDT (110 baud), DTMF, V.21, Bell 103",
                      "and V.23, and finds by itself which one the other side uses. A key that",
                      "the call's mode cannot carry is not sent: the program beeps instead."});
    } else {
        lines.insert(lines.end(),
                     {std::string("It speaks ") + modem::TextModeName(audio.Mode) +
                          " only, the mode chosen when it was started;",
                      "started without one, it finds the other side's mode by itself. A key",
                      "that this mode cannot carry is not sent: the program beeps instead."});
    }
    return lines;
}

ParseResult ParseOptions(const std::vector<std::string>& args, HostOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name = arg, value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
        }
        if (arg == "--version") {
            options.Version = true;
            continue;
        }
        if (name == "--help" || name == "-h" || arg == "-?" || arg == "/?" || arg == "?") {
            options.Help = true;
            continue;
        }
        if (name == "--dir" || name == "--line" || name == "--profile" || name == "--transcript" ||
            modem::IsAudioOption(name)) {
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return Fail(UsageError, name + " needs a value (try --help)");
                value = args[++i];
            }
            if (value.empty()) return Fail(UsageError, name + " needs a value (try --help)");
            if (name == "--dir") {
                options.Dir = value;
            } else if (name == "--line") {
                std::string error;
                if (!ParseLine(value, options.LineTarget, error)) return Fail(UsageError, error);
                options.Line = value;
            } else if (name == "--transcript") {
                options.Transcript = value;
            } else if (modem::IsAudioOption(name)) {
                std::string error;
                bool handled = false;
                if (!modem::ParseAudioOption(name, value, options.Audio, handled, error))
                    return Fail(UsageError, error);
            } else {
                options.Profile = value;
            }
            continue;
        }
        if (IsDosOption(arg))
            return Fail(UsageError,
                        arg +
                            ": the resident course is for the DOS program TALVORIN.COM only; "
                            "the Linux program runs in the foreground");
        return Fail(UsageError, "unknown option '" + arg + "' (try --help)");
    }
    return ParseResult{true, 0, {}};
}

}  // namespace host
