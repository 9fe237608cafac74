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

constexpr const char* SettingsFileName = "TALVORIN.DAT";
constexpr const char* ReadmeFileName = "README.";

// True when a search with attributes 07h finds the name and the name holds
// no wildcard.
bool FileExists(const char* name);
void LoadSettings();
void SaveSettings();
