// The Linux program's command line.
#pragma once
#include <string>
#include <vector>

#include "modem/audio_line.h"

namespace host {

// Where COM1's cable goes.
enum class LineKind { Simulated, SerialDevice, Tcp };

struct LineChoice {
    LineKind Kind = LineKind::Simulated;
    std::string Device;  // SerialDevice: the path
    std::string Host;    // Tcp
    int Port = 0;        // Tcp
};

struct HostOptions {
    std::string Dir;           // drive C:'s current directory; empty: the settings folder
    std::string Line = "sim";  // the serial line of COM1, as given
    LineChoice LineTarget;     // ... and as understood
    std::string Profile;       // the built-in modem's profile; empty: its default
    std::string Transcript;    // file that receives the conversation; empty: none
    modem::AudioChoice Audio;  // the built-in modem's line as sound; none: the exchange
    bool Help = false;
    bool Version = false;
};

struct ParseResult {
    bool Ok = false;
    int ExitCode = 0;     // when not Ok
    std::string Message;  // one line for standard error when not Ok
};

ParseResult ParseOptions(const std::vector<std::string>& args, HostOptions& options);

// "sim", "/dev/ttyUSB0", "tcp:127.0.0.1:2300": false with a reason otherwise.
bool ParseLine(const std::string& text, LineChoice& choice, std::string& error);

std::string UsageText();

// What the about screen says the sound line speaks (seven lines for its
// paragraphs on the line), as --textphone chose; empty without a sound line.
std::vector<std::string> SoundLineAbout(const modem::AudioChoice& audio);

}  // namespace host
