// The frame every screen of the terminal shares: desktop, work window,
// status bar, centred lines, cursor and border.
#pragma once
#include <stdint.h>

#include "platform/pstring.h"

enum class StatusHint : uint8_t {
    ForMainMenu = 0,
    ToHangUp = 1,
    SeeMainMenu = 2,
    NoHint = 3,
};

// Screen colours by number, as the console takes them.
namespace Colour {
enum : uint8_t {
    Black = 0,
    Blue = 1,
    Green = 2,
    Cyan = 3,
    Red = 4,
    Magenta = 5,
    Brown = 6,
    LightGrey = 7,
    DarkGrey = 8,
    LightBlue = 9,
    LightGreen = 10,
    LightCyan = 11,
    LightRed = 12,
    LightMagenta = 13,
    Yellow = 14,
    White = 15,
};
}  // namespace Colour

// Work window in screen coordinates.
constexpr uint8_t WorkLeft = 3, WorkTop = 3, WorkRight = 78, WorkBottom = 22;

// The version label in the status bar: "1.2", a space and the release notice.
constexpr const char* VersionLabel = "1.2 (C) 2026";

void SelectWorkWindow();
void DrawDesktop();
void StatusBar(StatusHint kind);
void CenteredLine(const char* text, bool highlight);
// The line before + middle + after, which may be longer than a string holds.
void CenteredLine(const char* before, const String255& middle, const char* after, bool highlight);
void SetCursorHidden(bool hidden);
void SetBorderColour(uint8_t colour);
void RestoreDosScreen();
