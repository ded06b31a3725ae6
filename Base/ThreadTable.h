#pragma once
// The thread table: every thread but the HID monitor is started through
// VOS_CreateThread and recorded with a stop flag. Stopping is cooperative: the
// owner sets the flag, the thread polls it and leaves through VOS_ThreadExit.

#include <pthread.h>

constexpr int VOS_MAX_THREADS = 100;

int VOS_CreateThread(pthread_t* handle, void* (*body)(void*), void* argument);
int VOS_DestroyThread(pthread_t handle);
int VOS_NeedStopThread(pthread_t handle);
void VOS_ThreadExit(pthread_t& handle);

// Empties the table (start-up, before the first thread is created).
void VOS_ResetThreadTable();
