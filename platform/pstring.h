// Fixed-capacity, length-prefixed strings.
#pragma once
#include <stdint.h>

// Only the letters a to z change.
constexpr char UpperCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

template <uint8_t Capacity>
struct PString {
    uint8_t Length = 0;
    char Chars[Capacity] = {};

    static constexpr uint8_t MaxLength = Capacity;

    constexpr PString() = default;
    constexpr PString(const char* text) { Assign(text); }  // NOLINT: implicit from literals

    void Clear() { Length = 0; }
    bool Empty() const { return Length == 0; }
    char operator[](uint8_t i) const { return Chars[i]; }

    // Appends what fits; the rest is dropped.
    constexpr void Append(char c) {
        if (Length < Capacity) Chars[Length++] = c;
    }
    constexpr void Append(const char* text) {
        while (*text) Append(*text++);
    }
    template <uint8_t Other>
    void Append(const PString<Other>& text) {
        for (uint8_t i = 0; i < text.Length; ++i) Append(text.Chars[i]);
    }
    constexpr void Assign(const char* text) {
        Length = 0;
        Append(text);
    }
    template <uint8_t Other>
    bool Equals(const PString<Other>& other) const {
        if (other.Length != Length) return false;
        for (uint8_t i = 0; i < Length; ++i)
            if (Chars[i] != other.Chars[i]) return false;
        return true;
    }
    // Whole-string comparison with a literal: a NUL held in the string is a
    // character like any other, and the literal is never read past its end.
    bool Equals(const char* text) const {
        uint8_t i = 0;
        for (; i < Length; ++i)
            if (text[i] == 0 || text[i] != Chars[i]) return false;
        return text[i] == 0;
    }
};

using String255 = PString<255>;
