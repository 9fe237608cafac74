// The XMS driver's entry, found once at program start.
#pragma once

#include "platform/machine.h"

extern FarPointer XmsEntry;  // nil without a driver

void DetectXmsDriver();
bool XmsPresent();
