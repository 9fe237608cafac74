// The windowed text console: every screen, prompt and message goes through
// it, and every key is read through it. Positions are 1-based and relative to
// the current window.
#pragma once
#include <stdint.h>

#include "platform/pstring.h"

// Reads the attribute under the cursor, calibrates the delay loop and makes
// the whole screen the window. Called once at start.
void InitialiseConsole();
// The console's state as at program load (ResetProgramGlobals).
void ResetConsole();

void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
// For a screen that may have changed since the start (another program's
// mode, page or rows): reads its geometry again and makes (columns, rows)
// the window limit and the lower-right corner of the window.
void SetScreenLimit(uint8_t columns, uint8_t rows);
// Sets a BIOS video mode and writes to its screen from then on.
void SetTextMode(uint8_t mode);
uint8_t WindowLeft();
uint8_t WindowTop();
uint8_t WindowRight();
uint8_t WindowBottom();

void SetTextColour(uint8_t colour);  // above 15 sets the blink bit
void SetBackground(uint8_t colour);  // only the low three bits count
uint8_t TextAttribute();
void SetTextAttribute(uint8_t attribute);

void ClearWindow();
void GoTo(uint8_t column, uint8_t row);
uint8_t WhereColumn();
uint8_t WhereRow();

void WriteChar(char c);
// Writes a character and leaves the hardware cursor where it was, for text
// that arrives in bursts; CatchUpCursor then moves it once (every other
// write moves it at once).
void WriteCharDeferred(char c);
void CatchUpCursor();
void WriteText(const char* text);
template <uint8_t N>
void WriteText(const PString<N>& text) {
    for (uint8_t i = 0; i < text.Length; ++i) WriteChar(text.Chars[i]);
}
void WriteRepeated(char c, uint16_t count);
void WriteNumber(uint32_t value);
void NewLine();

// At most `longest` characters; further keys are ignored.
void ReadLine(String255& line, uint8_t longest = String255::MaxLength);
bool KeyWaiting();
char ReadKey();  // extended keys give 0, then the scan code

void Tone(uint16_t hertz);
void ToneOff();
void DelayMs(uint16_t ms);
