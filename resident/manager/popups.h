// Defining popups and opening or closing the gate through which the kernel
// starts them.
#pragma once
#include <stdint.h>

#include "platform/machine.h"

// Low byte the scan code, high byte the shift mask (01h right Shift, 02h
// left Shift, 04h Ctrl, 08h Alt), matched exactly.
using HotKey = uint16_t;
constexpr HotKey MainMenuHotKey = 0x0432;  // Ctrl-M
constexpr HotKey AnswerHotKey = 0x041E;    // Ctrl-A

// The first free slot (1 to 8) gets the procedure and stack; false when
// all are taken.
bool AllocatePopupSlot(FarPointer procedure, FarPointer stackTop, uint8_t& slot);
// False for scan code 0 or above 58h, a scan code already bound, or no free
// slot.
bool DefinePopup(HotKey key, FarPointer procedure, FarPointer stackTop);
void EnablePopups();
void DisablePopups();
