/*
 * Supplies the clock and the sleep, through replaceable functions, and builds random numbers, a
 * version text and the system name on small helpers. Clock and sleep calls look first for a test's
 * function in an atomic pointer and use the real one when it is null. The random seed comes from
 * that same clock. The version text is the build date, taken apart by GetYMD with the help of
 * trim.
 */
#include "Base/Runtime.h"

#include <QSysInfo>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Base/DebugLog.h"

QString g_strCurOsInfo;
int g_nIsMavericks = 0;

namespace {

std::atomic<tessaly::ClockFunction> g_clockOverride{nullptr};
std::atomic<tessaly::SleepFunction> g_sleepOverride{nullptr};
constexpr int kClockLookMs = 1000;
std::atomic<int> g_clockLookMs{kClockLookMs};

const std::chrono::steady_clock::time_point g_processStart = std::chrono::steady_clock::now();

int monotonicMilliseconds() {
  const auto elapsed = std::chrono::steady_clock::now() - g_processStart;
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Stays a non-negative 32-bit value; it wraps only after 24 days of uptime.
  return static_cast<int>(ms & 0x7FFFFFFF);
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

namespace tessaly {
void setClockForTesting(ClockFunction clock) { g_clockOverride.store(clock); }
bool clockReplacedForTesting() { return g_clockOverride.load() != nullptr; }
void setClockLookIntervalForTesting(int ms) { g_clockLookMs.store(ms > 0 ? ms : kClockLookMs); }
int clockLookIntervalForTesting() { return g_clockLookMs.load(); }
void setSleepForTesting(SleepFunction sleep) { g_sleepOverride.store(sleep); }
bool sleepReplacedForTesting() { return g_sleepOverride.load() != nullptr; }
}  // namespace tessaly

int Pub_GetCurrentTimeClick() {
  // Loaded once into a local, so a test that restores the real clock meanwhile cannot turn this
  // into a call through null.
  if (auto clock = g_clockOverride.load()) return clock();
  return monotonicMilliseconds();
}

void MySleep(int ms) {
  // A test's sleep receives ms as passed, zero and negative values included; only the real sleep
  // filters them.
  if (auto sleep = g_sleepOverride.load()) {
    sleep(ms);
    return;
  }
  if (ms <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int Pub_GetRand() {
  srand(static_cast<unsigned>(Pub_GetCurrentTimeClick()));
  return rand();
}

// Expects month name, day and four-digit year: "Jan  5 2024" has 11 characters, so the year is
// 2024 - 2000 = 24 and the day comes from the 11 - 5 - 3 = 3 characters after "Jan". An unknown
// month name leaves month unchanged.
int GetYMD(const char* date, int& year, int& month, int& day) {
  char text[64];
  snprintf(text, sizeof text, "%s", date ? date : "");
  trim(text);
  const int len = static_cast<int>(strlen(text));
  if (len < 8) return day;  // not a date text; outputs stay unchanged
  year = atoi(text + len - 4) - 2000;
  for (int m = 0; m < 12; ++m) {
    if (strncmp(text, kMonths[m], 3) == 0) month = m + 1;
  }
  char dayText[16];
  const int dayLen = len - 5 - 3;
  snprintf(dayText, sizeof dayText, "%.*s", dayLen > 0 ? dayLen : 0, text + 3);
  trim(dayText);
  day = atoi(dayText);
  return day;
}

// Needs room for at least nine bytes: year 24, month 1, day 5 gives "24.01.05" and its terminator.
void Pub_GetDriverVersion(char* text) {
  int year = 0, month = 0, day = 0;
  GetYMD(TESSALY_BUILD_DATE, year, month, day);
  sprintf(text, "%02d.%02d.%02d", year, month, day);
}

// The name is delivered in g_strCurOsInfo; the return value is 0 whatever was found.
int GetOSVersion() {
  g_strCurOsInfo = QSysInfo::prettyProductName();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "%s", g_strCurOsInfo.toLocal8Bit().constData());
  return 0;
}

void trim(char* s) {
  if (s == nullptr) return;
  auto blank = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Control characters such as tabs and line ends count as blank; bytes above 127 are kept.
    return u >= 1 && u <= 32;
  };
  size_t len = strlen(s);
  size_t start = 0;
  while (start < len && blank(s[start])) ++start;
  while (len > start && blank(s[len - 1])) --len;
  // The ranges may overlap, hence memmove. An all-blank text has start equal to len and ends up
  // empty.
  memmove(s, s + start, len - start);
  s[len - start] = '\0';
}

void DisableMT4Win8CloneMode() {}
void Pub_ConfigWin8CloneMode() {}
void PubExit() {}
int Pub_CheckIfPPTIsPlaying() { return 0; }
// The record keeps the values the caller put in it.
void Pub_GetMaxResolution(tagResolution&) {}
