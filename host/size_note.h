// The note on the last line of a terminal smaller than the PC's screen.
#pragma once
#include <string>

namespace host {

// That the program needs 80x24 and what of the PC's screen is cut, on a
// terminal of cols x lines, as long as the width allows: any width from 20
// columns takes the whole note.
std::string SizeNote(int cols, int lines, int rowsCut, int colsCut);

}  // namespace host
