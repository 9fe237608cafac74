// The Linux program's command line.
#pragma once
#include <string>
#include <vector>

namespace host {

struct HostOptions {
    std::string Dir;           // drive C:'s current directory; empty: the current directory
    std::string Line = "sim";  // the serial line of COM1
    std::string Profile;       // the built-in modem's profile; empty: its default
    bool Help = false;
};

struct ParseResult {
    bool Ok = false;
    int ExitCode = 0;     // when not Ok
    std::string Message;  // one line for standard error when not Ok
};

ParseResult ParseOptions(const std::vector<std::string>& args, HostOptions& options);

std::string UsageText();

}  // namespace host
