#pragma once
// The IR single-touch boards on USB bulk as a board family.

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_IrUsbFamily;
