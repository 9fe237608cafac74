// The resident course: going resident with its checks and banner.
#pragma once
#include <stdint.h>

#include "platform/pstring.h"
#include "swap/swap_planning.h"

// Installs the program as a resident copy; returns only after it has
// written "Error going resident". Every refusal ends the program with one
// line and exit code InstallRefused; "already installed" with exit code 0.
void InstallResident();
// One line of the banner: a cyan bar from column 18 to 63 with the text.
void BannerLine(const String255& text);
// Keeps the program's first `paragraphs` paragraphs, writes the image into
// its swap store and stays resident; returns false only when that failed.
bool GoResident(uint16_t paragraphs, uint8_t exitCode, const PathText& imageFile,
                const PathText& exchangeFile, bool swap);
