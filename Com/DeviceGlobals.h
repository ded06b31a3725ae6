#pragma once
// Device globals: state that the transports, the scan and the board threads
// share (the GUI reads some). Each global starts at its shipped initial value.

#include <atomic>

#include "Base/AccessoryRecords.h"

class QTuioServer;

// Device-scan thread: 0 idle, 1 running, 2 stop requested.
extern std::atomic<int> g_nDeviceScanStatus;
// The one TUIO output object. Built during static initialisation (not
// started) and destroyed after main returns, which stops it when it runs.
extern QTuioServer g_com_clsTuioServer;
// 1 while the combined EM and IR HID board runs in double-pen mode.
extern std::atomic<int> g_com_nEMIRHIDBurnDoubleMod;
// The serial device path on which the device scan last found the wireless
// dongle; the dongle's packet-loss test opens it.
constexpr int COM_DEVNAME_LEN = 256;
extern char g_com_acDevName[COM_DEVNAME_LEN];
// 1 once a combined EM and IR board of the new kind has connected: it takes
// two HID interfaces, so the HID and OEM scan steps end after one board.
extern std::atomic<int> g_nSupportNewEMIR;
// EM-to-IR transform coefficients that the composite-board calibration page
// computes; the position-rate writer sends them to flash package 51.
extern float g_fTransforParam[8];
// Sub-threads of the newer combined EM and IR board that entered their loops;
// the HID scan refuses another board while it is 2. Two threads add to it.
extern std::atomic<int> g_com_nNewEMIRSum;
// The newer combined EM and IR board (types 11, 12): which sides run (1 while
// the IR or EM sub-thread is to run), the main thread's state (2 running, 1
// stopping, 0 ended without a side), the last report or save of either side,
// the last pen-down of either side, and 0 while a pen-down waits for its
// pen-up (1 once the pens were lifted).
extern std::atomic<int> g_com_nIRConnStatus;
extern std::atomic<int> g_com_nEMConnStatus;
extern std::atomic<int> g_com_nNewEMIRMainThdStatus;
extern std::atomic<int> g_com_nEMIRActiveTime;
extern std::atomic<int> g_com_nEMIRPenLastDownTime;
extern std::atomic<int> g_com_nEMIRPenLeftBoard;
// The NFC module the serial scan found behind an EM board's line.
extern tagNFCIDParam g_stNFCIDParm;
