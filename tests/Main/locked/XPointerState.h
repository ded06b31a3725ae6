#pragma once
// The pointer buttons as an independent X client sees them (XQueryPointer on
// a connection of its own), kept apart from the tests so that Xlib's macros
// stay out of them.

#include <string>

namespace tessaly::test {

// True when the query worked; down tells whether the left button is held.
bool leftButtonDown(const std::string& display, bool& down);

}  // namespace tessaly::test
