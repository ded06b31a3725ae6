#pragma once
// A terminal line made full from one side and held full, as a board that
// reads nothing and holds its flow control leaves it.

namespace tessaly::sim {

// Writes to fd (a terminal) until the line takes nothing more, then stops
// the line's output. The kernel moves what the line holds on towards its
// peer in its own time, later still on a loaded machine: the room that
// frees after the fill is never taken, whoever writes. False when the line
// did not fill or could not be stopped.
bool fillAndHoldLine(int fd);
// The line's output goes on again; what it holds is still there.
bool releaseLine(int fd);

}  // namespace tessaly::sim
