#pragma once
// The serial port table: port index -> device path. The serial scan probes
// the ports by index (0, 1, ...), and a board on a serial line is known by
// that index from then on, so an index keeps its path while the service runs.
//
// On Linux the table holds the USB-to-serial adapters only: every /dev/ttyUSB<n>
// (by n), then every /dev/ttyACM<n> (by n). The machine's own UARTs
// (/dev/ttyS*), one of which may be a console, are never in it; the fixed-port
// scan step names those itself when the settings ask for it.
//
// Adapters plugged in later are appended behind the known ones, and a path that
// disappears keeps its index (its open simply fails), so indexes never shift
// under a connected board.
//
// TESSALY_SERIAL_PORTS (comma-separated paths, read once at first use) replaces
// the table: index 0, 1, ... in that order, nothing appended.

#include <string>
#include <vector>

namespace tessaly::platform {

// The path of a port index; empty for a negative index or one beyond the table.
std::string serialPortPath(int index);
// The whole table as it stands now (Linux: after looking for new adapters).
std::vector<std::string> serialPortTable();

// Tests: replace the table by these paths (index 0, 1, ...), whatever the
// environment says; resetSerialPortsForTesting() returns to the normal table.
void setSerialPortsForTesting(const std::vector<std::string>& paths);
void resetSerialPortsForTesting();

// The pieces of the table, kept pure for tests.
// Splits a TESSALY_SERIAL_PORTS value at commas; blanks around a path are
// trimmed and empty items dropped.
std::vector<std::string> parseSerialPortList(const std::string& text);
// From names found in /dev (e.g. "ttyUSB1"), the adapter paths in table order:
// ttyUSB<n> by n, then ttyACM<n> by n; any other name (ttyS0, ttyUSB, ttyUSBx) is left out.
std::vector<std::string> linuxSerialAdapterPaths(const std::vector<std::string>& devNames);
// Appends the paths of `found` that `table` does not hold yet, in their order.
void mergeSerialPorts(std::vector<std::string>& table, const std::vector<std::string>& found);

}  // namespace tessaly::platform
