#pragma once
// Device operation requests: a window or the settings load stores a request
// here and returns; the board's receive thread carries it out between reads.

#include <atomic>

// The proximity-sensor threshold of the device code (300..3000).
extern std::atomic<int> g_com_nPSThreshold;
// 1: an EM serial receive thread is to send g_com_nPSThreshold to its board.
extern std::atomic<int> g_com_nSetPSThreshold;

// Stores a new PS threshold. -1 for a threshold outside 300..3000 (logged),
// 0 otherwise. An unchanged threshold returns at once; a changed one waits
// 1000 ms before returning. With apply 1 the connected PS boards are asked to
// take it.
int SetPSThreshold_Start(int threshold, int apply);
