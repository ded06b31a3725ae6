#pragma once
// The thread table: every thread but the HID monitor is started through
// VOS_CreateThread and recorded with a stop flag. Stopping is cooperative: the
// owner sets the flag, the thread polls it and leaves through VOS_ThreadExit.

#include <pthread.h>

#include <vector>

constexpr int VOS_MAX_THREADS = 100;

int VOS_CreateThread(pthread_t* handle, void* (*body)(void*), void* argument);
// The next count creations fail as the system's refusal of a thread does
// (EAGAIN), for tests of what a thread that cannot start leaves behind.
void VOS_RefuseCreatesForTesting(int count);
int VOS_DestroyThread(pthread_t handle);
int VOS_NeedStopThread(pthread_t handle);
void VOS_ThreadExit(pthread_t& handle);

// Empties the table (start-up, before the first thread is created).
void VOS_ResetThreadTable();

// Clears only the entries that no thread holds: the entries of running
// threads keep their handles and stop flags, so that a second start-up of the
// pointer layer (remote diagnosis) can still stop those threads later.
void VOS_ClearFreeThreadEntries();
// The handles that hold an entry now.
std::vector<pthread_t> VOS_ThreadHandles();
// Waits until none of handles holds an entry any more: true, or false when
// timeoutMs passed first.
bool VOS_WaitThreadsLeft(const std::vector<pthread_t>& handles, int timeoutMs);
