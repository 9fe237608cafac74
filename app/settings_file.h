// The 16-byte settings record and its file "TALVORIN.DAT".
#pragma once
#include <stddef.h>
#include <stdint.h>

struct SettingsRecord {
    uint8_t AcceptsE1;
    uint8_t AcceptsV1;
    uint8_t AcceptsQ0;
    uint8_t AcceptsS9;
    uint8_t AcceptsS7;
    uint8_t AcceptsS0;
    uint8_t AcceptsS10;
    uint8_t AcceptsX4;
    uint8_t AcceptsX7;
    uint8_t AcceptsX99;
    uint8_t AcceptsAtz;
    char DialType;         // 'P' or 'T'
    char Port;             // '1'..'4', '0' for none chosen
    uint8_t Irq;           // 2..5, for ports 3 and 4 without Micro Channel
    uint16_t SettleDelay;  // little-endian: 20-centisecond steps after the port opens
};
static_assert(sizeof(SettingsRecord) == 16, "settings file record");
static_assert(offsetof(SettingsRecord, AcceptsAtz) == 10, "");
static_assert(offsetof(SettingsRecord, DialType) == 11, "");
static_assert(offsetof(SettingsRecord, Port) == 12, "");
static_assert(offsetof(SettingsRecord, Irq) == 13, "");
static_assert(offsetof(SettingsRecord, SettleDelay) == 14, "");

extern SettingsRecord Settings;

// The modem probe tries settle delays of 0 to LongestSettleDelay - 1 steps
// of SettleStepCs; a stored delay is used capped at what it can learn.
constexpr uint16_t LongestSettleDelay = 1000;
constexpr uint16_t SettleStepCs = 20;
uint16_t UsableSettleDelay();

// Whether the record can be used as it stands: a port '1' to '4', a dial
// type 'P' or 'T', and for the third and fourth ports without Micro Channel
// an interrupt line 2 to 5 (any other would take over the timer, the
// keyboard or the cascade).
bool SettingsUsable(bool microChannel);

constexpr const char* SettingsFileName = "TALVORIN.DAT";
constexpr const char* ReadmeFileName = "README.";

// True when a search with attributes 07h finds the name and the name holds
// no wildcard.
bool FileExists(const char* name);
// A folder of the settings file's name can never take the settings: ends the
// program with what to do, before the set-up asks anything in vain.
void RefuseSettingsFolder();
void LoadSettings();
void SaveSettings();
