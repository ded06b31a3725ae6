/*
 * Maps port indexes to device paths from one of three sources: the test table, else the
 * environment list, else the adapters found in /dev. currentTable() makes that choice on each
 * lookup, and its callers hold g_portsMutex because it may fill the tables. The /dev table only
 * grows, which keeps an index on its path.
 */
#include "Platform/SerialPorts.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace tessaly::platform {
namespace {

std::mutex g_portsMutex;
bool g_envRead = false;
std::optional<std::vector<std::string>> g_envTable;   // TESSALY_SERIAL_PORTS, when set
std::optional<std::vector<std::string>> g_testTable;  // setSerialPortsForTesting
std::vector<std::string> g_linuxTable;                // adapters seen so far, append-only

// "ttyUSB12" with prefix "ttyUSB" gives 12; -1 when the rest is not a plain number.
long adapterNumber(const std::string& name, const std::string& prefix) {
  // A bare prefix such as "ttyUSB" is refused here, so the digits below are never empty.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string digits = name.substr(prefix.size());
  // Nine digits at most keep the value inside a 32-bit long.
  if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::strtol(digits.c_str(), nullptr, 10);
}

std::vector<std::string> listDevNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/dev")) {
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

// Under g_portsMutex: the table in force.
const std::vector<std::string>& currentTable() {
  if (g_testTable) return *g_testTable;
  if (!g_envRead) {
    // Set even when the variable is absent, so later changes to the environment have no effect.
    g_envRead = true;
    // A value such as "," parses to an empty list that still counts as set, so /dev is not
    // searched.
    if (const char* value = std::getenv("TESSALY_SERIAL_PORTS"); value && *value)
      g_envTable = parseSerialPortList(value);
  }
  if (g_envTable) return *g_envTable;
  // Runs on each lookup. With ttyUSB1 already at index 0, a later scan finding ttyUSB0 and ttyUSB1
  // puts ttyUSB0 at index 1.
  mergeSerialPorts(g_linuxTable, linuxSerialAdapterPaths(listDevNames()));
  return g_linuxTable;
}

}  // namespace

std::vector<std::string> parseSerialPortList(const std::string& text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  // The bound includes text.size(): for "a," the second pass starts at 2, takes an empty item that
  // is dropped, and sets start to 3, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const auto notBlank = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
    item.erase(item.begin(), std::find_if(item.begin(), item.end(), notBlank));
    item.erase(std::find_if(item.rbegin(), item.rend(), notBlank).base(), item.end());
    if (!item.empty()) paths.push_back(item);
    start = end + 1;
  }
  return paths;
}

std::vector<std::string> linuxSerialAdapterPaths(const std::vector<std::string>& devNames) {
  std::vector<std::string> paths;
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& name : devNames) {
      const long number = adapterNumber(name, prefix);
      if (number >= 0) found.emplace_back(number, name);
    }
    // Sorting by number first puts ttyUSB2 before ttyUSB10, which plain name order would not.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const auto& entry : found) paths.push_back("/dev/" + entry.second);
  }
  return paths;
}

void mergeSerialPorts(std::vector<std::string>& table, const std::vector<std::string>& found) {
  for (const std::string& path : found)
    if (std::find(table.begin(), table.end(), path) == table.end()) table.push_back(path);
}

std::string serialPortPath(int index) {
  if (index < 0) return {};
  std::lock_guard<std::mutex> lock(g_portsMutex);
  const std::vector<std::string>& table = currentTable();
  return static_cast<std::size_t>(index) < table.size() ? table[static_cast<std::size_t>(index)] : std::string();
}

std::vector<std::string> serialPortTable() {
  std::lock_guard<std::mutex> lock(g_portsMutex);
  // The copy is made while the lock is still held.
  return currentTable();
}

void setSerialPortsForTesting(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(g_portsMutex);
  g_testTable = paths;
}

void resetSerialPortsForTesting() {
  std::lock_guard<std::mutex> lock(g_portsMutex);
  // The environment and adapter tables stay as they were, so earlier adapter indexes survive a
  // test.
  g_testTable.reset();
}

}  // namespace tessaly::platform
