#pragma once
// Runtime services shared by every thread: the millisecond clock, sleeping,
// random numbers, the driver version, the system name and small text helpers.

#include <QString>

struct tagResolution {
  int width;
  int height;
};

extern QString g_strCurOsInfo;
extern int g_nIsMavericks;

// Milliseconds from a monotonic clock. Every time window is the difference of
// two readings, so the clock never falls back while the service runs.
int Pub_GetCurrentTimeClick();
void MySleep(int ms);
int Pub_GetRand();

int GetYMD(const char* date, int& year, int& month, int& day);
void Pub_GetDriverVersion(char* text);
int GetOSVersion();
void trim(char* s);

// Hooks that callers keep platform-neutral with; they have nothing to do here.
void DisableMT4Win8CloneMode();
void Pub_ConfigWin8CloneMode();
void PubExit();
int Pub_CheckIfPPTIsPlaying();
void Pub_GetMaxResolution(tagResolution& r);

namespace tessaly {
// Tests replace the clock and the sleep so that time windows can be played
// without waiting. Passing nullptr restores the real ones.
using ClockFunction = int (*)();
using SleepFunction = void (*)(int ms);
void setClockForTesting(ClockFunction clock);
// True while a test's clock stands in for the real one: such a clock may jump
// without waking anyone, so long waits look at it again now and then.
bool clockReplacedForTesting();
// How long (real milliseconds) a wait sleeps at most while a test's clock
// stands in: 1000, or what a clock that runs faster than real time asks for
// (0 restores 1000).
void setClockLookIntervalForTesting(int ms);
int clockLookIntervalForTesting();
void setSleepForTesting(SleepFunction sleep);
// True while a test's sleep stands in for the real one.
bool sleepReplacedForTesting();
}  // namespace tessaly
