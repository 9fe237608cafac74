// The Linux program's command line: any arguments (the input split at NUL
// bytes; a first byte picks words that the parser knows, so that the fuzzer
// reaches past the first refusal). Accepted, the options keep each value as
// given, the last one of a name winning, and written out again as a command
// line they read back the same; refused, the program ends with the usage
// error's code and a message that names what was wrong.
#include <string>
#include <vector>

#include "host/options.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const Words[] = {"--dir",           "--line",       "--profile", "--transcript",
                             "--audio",         "--audio-file", "--baudot",  "--help",
                             "--probe-message", "--country",    "tcp:",      "/dev/ttyS0",
                             "45.45",           "se",           "a,b",       "/TSR"};

// The value that the last occurrence of name gave, if any (--name=VALUE or
// --name VALUE).
bool TakesValue(const std::string& a) {
    return a == "--dir" || a == "--line" || a == "--profile" || a == "--transcript" ||
           a == "--audio" || a == "--audio-file" || a == "--baudot" || a == "--probe-message" ||
           a == "--country";
}

bool LastValue(const std::vector<std::string>& args, const std::string& name, std::string& value) {
    bool found = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind(name + "=", 0) == 0) {
            value = args[i].substr(name.size() + 1);
            found = true;
        } else if (TakesValue(args[i]) && i + 1 < args.size()) {
            // The next argument is this option's value, whatever it reads.
            if (args[i] == name) {
                value = args[i + 1];
                found = true;
            }
            ++i;
        }
    }
    return found;
}

bool Same(const host::HostOptions& a, const host::HostOptions& b) {
    return a.Dir == b.Dir && a.Line == b.Line && a.LineTarget.Kind == b.LineTarget.Kind &&
           a.LineTarget.Device == b.LineTarget.Device && a.LineTarget.Host == b.LineTarget.Host &&
           a.LineTarget.Port == b.LineTarget.Port && a.Profile == b.Profile &&
           a.Transcript == b.Transcript && a.Audio.Device == b.Audio.Device &&
           a.Audio.InFile == b.Audio.InFile && a.Audio.OutFile == b.Audio.OutFile &&
           a.Audio.Mode == b.Audio.Mode && a.Audio.OutRate == b.Audio.OutRate &&
           a.Audio.ProbeMessage == b.Audio.ProbeMessage && a.Audio.Country == b.Audio.Country &&
           a.Help == b.Help && a.Version == b.Version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<std::string> args(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else if (data[i] >= 0xF0) {
            args.back() += Words[data[i] & 0x0F];
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    if (data[0] & 1) args.erase(args.begin());  // no empty first argument
    host::HostOptions options;
    const host::ParseResult result = host::ParseOptions(args, options);
    if (!result.Ok) {
        if (result.ExitCode != 2) fuzz::Fail("a refusal with another exit code than 2");
        if (result.Message.empty()) fuzz::Fail("a refusal without a message");
        return 0;
    }
    if (result.ExitCode != 0 || !result.Message.empty()) fuzz::Fail("accepted with a message");

    // Each value as the last occurrence of its option gave it.
    const std::pair<const char*, const std::string*> kept[] = {
        {"--dir", &options.Dir},
        {"--line", &options.Line},
        {"--profile", &options.Profile},
        {"--transcript", &options.Transcript},
        {"--audio", &options.Audio.Device},
        {"--probe-message", &options.Audio.ProbeMessage},
    };
    for (const auto& [name, field] : kept) {
        std::string value;
        if (LastValue(args, name, value) && value != *field) {
            std::fprintf(stderr, "%s: '%s' kept as '%s'\n", name, value.c_str(), field->c_str());
            fuzz::Fail("a value not kept as given");
        }
    }
    host::LineChoice line;
    std::string error;
    if (!host::ParseLine(options.Line, line, error)) fuzz::Fail("a line accepted that is refused");
    if (line.Kind != options.LineTarget.Kind || line.Host != options.LineTarget.Host ||
        line.Port != options.LineTarget.Port || line.Device != options.LineTarget.Device)
        fuzz::Fail("the line understood otherwise than it reads");
    if (line.Kind == host::LineKind::Tcp && (line.Port < 1 || line.Port > 65535))
        fuzz::Fail("a TCP port out of range");

    // Written out as a command line, the options read back the same.
    std::vector<std::string> again;
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) again.push_back(std::string(name) + "=" + value);
    };
    add("--dir", options.Dir);
    add("--line", options.Line);
    add("--profile", options.Profile);
    add("--transcript", options.Transcript);
    add("--audio", options.Audio.Device);
    if (!options.Audio.InFile.empty())
        again.push_back("--audio-file=" + options.Audio.InFile + "," + options.Audio.OutFile);
    static const char* const Modes[] = {"baudot45", "baudot50", "bell103", "edt",
                                        "dtmf",     "v21",      "v23",     "auto"};
    again.push_back(std::string("--textphone=") + Modes[static_cast<int>(options.Audio.Mode)]);
    again.push_back("--audio-rate=" + std::to_string(options.Audio.OutRate));
    again.push_back("--probe-message=" + options.Audio.ProbeMessage);
    if (!options.Audio.Country.empty()) again.push_back("--country=" + options.Audio.Country);
    // The stored message is what the answerer sends: text a textphone shows.
    for (char c : options.Audio.ProbeMessage)
        if (c < 0x20 || c > 0x7E) fuzz::Fail("a probe message with a control character");
    if (options.Audio.ProbeMessage.size() > 80) fuzz::Fail("a probe message over 80 characters");
    if (options.Help) again.push_back("--help");
    if (options.Version) again.push_back("--version");
    host::HostOptions reread;
    if (!host::ParseOptions(again, reread).Ok) fuzz::Fail("the options written out are refused");
    if (!Same(options, reread)) fuzz::Fail("the options written out read back otherwise");
    return 0;
}
