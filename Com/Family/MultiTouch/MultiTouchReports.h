#pragma once
// Output reports of the IR multi-touch frames: the side-gain report that a
// queued gain request sends (IRMULTHID_BulkSendIncrCmdStart raises the
// request, the receive thread calls IRMULTHID_BulkSetIncrInfo), and the
// mode-switch exchange and packet-header classifier of the frames' bulk
// interface, which nothing in the service uses yet.

#include <cstdint>

class HIDDevice;

// Bulk transport size of the last accepted mode-0 answer.
extern int g_com_nBulkTransportSize;
// Cycles left of a bulk update; nothing writes it.
extern int g_com_nBulkBncUpdateLeftCicles;

// The side-gain report for gains g0..g7: 05 07, g0..g3 one byte each (low
// byte), g4..g7 two bytes each, low byte first, zeros to 64 bytes.
void IRMULTHID_BuildIncrReport(const int* gains, std::uint8_t (&report)[64]);
// Writes the side-gain report of g_com_anBulkSideGains once; no answer is
// awaited. 0 after the write, -1 for a null device or a failed write.
int IRMULTHID_BulkSetIncrInfo(HIDDevice* dev);
// Mode switch 05 06 01 00 m0..m3: 0 when the answer already in the ring is
// 05 xx 01 00 m0 00 (mode 0 also stores the transport size of bytes 6, 7),
// 1 otherwise.
int IRMULTHID_BulkSwitchMode(HIDDevice* dev, const unsigned char* mode);
// g_com_nBulkBncUpdateLeftCicles.
int IRLIBUSBBulkBnc_GetStatus();
// The type 0..9 of a bulk packet header; the begin marks (1, 3, 4, 6) are
// remembered for the continuation header 05 xx 01 01.
int IRMULTLIBUSB_ParsePkgType(const unsigned char* p);
