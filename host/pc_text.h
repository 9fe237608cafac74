// A Linux user's text file as the PC's screen can show it.
#pragma once
#include <string>

namespace host {

// The file's bytes as the pager on the simulated PC should read them: a
// file that is valid UTF-8 (a byte order mark at its start is dropped) in
// the PC's character set, a character the PC lacks as '?'; any other file
// byte for byte. In both, a tab becomes the spaces to the next multiple of 8
// columns of its line.
std::string PcText(const std::string& bytes);

}  // namespace host
