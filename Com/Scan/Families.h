#pragma once
// The one list of board families built into the service (Families.cpp).
// Adding a family is one folder under Com/Family/ and one line in that list.

#include <cstddef>

#include "Com/Family/BoardFamily.h"

// The families, in the order the list gives them.
const BoardFamily* const* Families_All(std::size_t* count);
// The family that serves a board of this type on this bus; nullptr when none.
const BoardFamily* Families_Find(int wire, int boardType);
// The family that connects boards reporting this touch protocol on this bus,
// whatever their board type; nullptr when none.
const BoardFamily* Families_FindTouch(int wire, int touchProtocol);
// Enters every family's scan entry into the device scan's table (start-up).
void Families_RegisterScans();
