// The mouse driver's state, saved around a popup in one heap block that
// going resident reserves for the life of the resident program.
#pragma once
#include <stdint.h>

// A 16-bit size word (the whole block's bytes), then the driver's state; null
// when there is none.
extern uint8_t* MouseStateBuffer;

// The bytes the buffer needs (the driver's state and the size word); 0 when
// there is no mouse or the driver saves nothing.
uint16_t MouseStateBufferSize();

// With allocate the buffer is first reserved (it stays null when there is no
// mouse, no state or no heap block for it); then the driver's state goes in.
void SaveMouseState(uint8_t*& buffer, bool allocate);
// The driver's state back from the buffer; with release the buffer is then
// freed and null.
void RestoreMouseState(uint8_t*& buffer, bool release);

// Going resident: a driver whose state needs no room or more than 1000 bytes
// turns mouse handling off (MousePresent false); otherwise MouseStateBuffer
// is reserved. False when the heap has no block for it ("Insufficient
// memory").
bool ReserveMouseStateBuffer();
