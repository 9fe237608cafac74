#include "host/options.h"

#include <algorithm>
#include <cctype>

namespace host {
namespace {

constexpr int UsageError = 2;

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

ParseResult Fail(int code, std::string message) { return ParseResult{false, code, std::move(message)}; }

// The DOS program's options: the resident course does not exist on Linux.
bool IsDosOption(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '/') return false;
    const std::string name = Upper(arg.substr(1));
    // /S may carry its swap path joined to it.
    return name == "TSR" || name == "U" || name == "X" || name == "E" || name == "D" || name[0] == 'S';
}

ParseResult CheckLine(const std::string& line) {
    if (line == "sim") return ParseResult{true, 0, {}};
    if (line.rfind("tcp:", 0) == 0)
        return Fail(UsageError, "--line " + line + ": a TCP line is not available yet; use --line sim");
    if (!line.empty() && line[0] == '/')
        return Fail(UsageError, "--line " + line + ": a serial device is not available yet; use --line sim");
    return Fail(UsageError, "--line " + line + ": expected sim, a serial device (/dev/...) or tcp:HOST:PORT");
}

}  // namespace

std::string UsageText() {
    return "Usage: talvorin [--dir DIR] [--line sim] [--profile NAME]\n"
           "TALVORIN, a text telephone for the deaf and hard of hearing, on a simulated PC.\n"
           "\n"
           "  --dir DIR       the folder that is drive C: (holds TALVORIN.DAT); default: the current folder\n"
           "  --line sim      the built-in simulated modem and phone line on COM1 (the default)\n"
           "  --profile NAME  the built-in modem's profile\n"
           "  --help          this text\n"
           "\n"
           "Ctrl-C leaves at once. The resident options of the DOS program (/TSR, /U, /X, /E, /D, /S)\n"
           "belong to TALVORIN.COM only.\n";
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
        if (name == "--help" || name == "-h" || arg == "-?" || arg == "/?" || arg == "?") {
            options.Help = true;
            continue;
        }
        if (name == "--dir" || name == "--line" || name == "--profile") {
            if (!hasValue) {
                if (i + 1 >= args.size()) return Fail(UsageError, name + " needs a value (try --help)");
                value = args[++i];
            }
            if (value.empty()) return Fail(UsageError, name + " needs a value (try --help)");
            if (name == "--dir") {
                options.Dir = value;
            } else if (name == "--line") {
                ParseResult line = CheckLine(value);
                if (!line.Ok) return line;
                options.Line = value;
            } else {
                options.Profile = value;
            }
            continue;
        }
        if (IsDosOption(arg))
            return Fail(UsageError, arg + ": the resident course is for the DOS program TALVORIN.COM only; "
                                          "the Linux program runs in the foreground");
        return Fail(UsageError, "unknown option '" + arg + "' (try --help)");
    }
    return ParseResult{true, 0, {}};
}

}  // namespace host
