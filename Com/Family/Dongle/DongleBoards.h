#pragma once
// Boards behind the RF dongle and the dongle's packet-loss test.
//
// Dongle_HandShake connects the board bound to the dongle: the EM serial
// connection first, then the IR serial one, both with wire type 3 (every
// command wrapped for the board's node). The board registers under the
// dongle's port index + 1; while it is registered nothing is tried again.
//
// The packet-loss test asks the dongle for N numbered 15-byte packets
// (7E 0D 00 FA ... s N CE) and counts them on a thread of its own; the
// dialog polls the counters. Whole packets are taken from the line, realigned
// on 7Eh, so a packet split across two reads still counts.

#include <atomic>

extern std::atomic<int> g_com_nTotalPkgNum;
extern std::atomic<int> g_com_nRealRcvPkgNum;
extern std::atomic<int> g_com_nNeedRcvPkgNum;
extern std::atomic<int> g_com_nRcvPkgTimeOut;

constexpr int DONGLE_TEST_PACKET_LEN = 15;

void Dongle_HandShake(int portIndex, const char* path, int arg, int innerId);
int DongleDataPkgTest_Start(int n);
int DongleDataPkgTest_Status(int& real, int& need);
void DongleDataPkgTest_Stop();
void* DongleDataPkgTst_ThreadFn(void* arg);
// True while a packet-loss test thread runs.
bool DongleDataPkgTest_Running();
// Takes the whole test packets from the head of held (heldLen bytes, updated)
// for a test of `asked` packets, realigned on 7Eh: a packet whose sequence
// number differs from last (updated) counts as received; every packet sets
// the count needed. What stays is shorter than a packet and starts with 7Eh.
void DongleTestPackets_Take(unsigned char* held, int& heldLen, int asked, int& last);
