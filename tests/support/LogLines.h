#pragma once
// Counting what a debug log says. The log writes a line repeated from one
// place once and then "repeated N more time(s): <line>"; a test that asks how
// often something was logged counts those repeats too.

#include <QByteArray>

#include <string>
#include <vector>

namespace tessaly::test {

// How many times a line containing text was logged, counted repeats included.
int timesLogged(const QByteArray& log, const char* text);

// The texts (what follows the header) of every line that function logged,
// in order, each repeat counted ("repeated N more time(s): <text>" stands
// for N lines of <text>): for a test that holds the whole set of what a
// place said, not one line of it.
std::vector<std::string> textsLoggedBy(const QByteArray& log, const char* function);

}  // namespace tessaly::test
