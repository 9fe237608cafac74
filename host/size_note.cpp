/*
 * Builds the same warning in several wordings, from full to terse, and returns the longest that
 * fits the terminal's width.
 */
#include "host/size_note.h"

namespace host {

std::string SizeNote(int cols, int lines, int rowsCut, int colsCut) {
    const std::string size = std::to_string(cols) + "x" + std::to_string(lines);
    const auto count = [](int n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    // Long where it fits, shorter on a narrower terminal; the shortest fits
    // in 20 columns.
    std::string cut, brief, shortest;
    if (rowsCut > 0) {
        cut = "the bottom " + count(rowsCut, "row");
        brief = "bottom " + count(rowsCut, "row");
        shortest = count(rowsCut, "row");
    }
    if (colsCut > 0) {
        cut += (cut.empty() ? "the right " : " and the right ") + count(colsCut, "column");
        brief += (brief.empty() ? "right " : ", right ") + count(colsCut, "column");
        shortest += (shortest.empty() ? "" : ", ") + count(colsCut, "col");
    }
    // Nothing is cut: this text goes out without a look at the width, so the caller has to shorten
    // it.
    if (cut.empty()) return "TALVORIN needs 80x24; this terminal is " + size;
    const std::string candidates[] = {
        "TALVORIN needs 80x24; this terminal is " + size + ": " + cut + " cut off",
        "Needs 80x24, here " + size + ": " + brief + " cut",
        "Needs 80x24: " + shortest + " cut",
    };
    // At 80x20 with 5 rows cut the first text has 71 characters and fits. At 20 columns with 25
    // rows and 60 columns cut, only "25 rows, 60 cols cut" is left, exactly 20 characters.
    for (const std::string& text : candidates)
        if (static_cast<int>(text.size()) <= cols) return text;
    return shortest + " cut";
}

}  // namespace host
