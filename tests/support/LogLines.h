#pragma once
// Counting what a debug log says. The log writes a line repeated from one
// place once and then "repeated N more time(s): <line>"; a test that asks how
// often something was logged counts those repeats too.

#include <QByteArray>

namespace tessaly::test {

// How many times a line containing text was logged, counted repeats included.
int timesLogged(const QByteArray& log, const char* text);

}  // namespace tessaly::test
