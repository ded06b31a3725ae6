#pragma once
// The device scan: one background thread that, pass after pass, tries the
// board connected last, then probes every bus the settings enable (LAN, the
// named serial port, all serial ports with the wireless dongle, the fixed
// serial ports, USB bulk, HID, OEM HID) while the registry has room, and then
// pauses 8000 ms. A probe hands a bus address to the board family's scan
// function, which identifies the board, registers it and starts its receive
// thread; the step then remembers the board in g_stPreConInfo so that the
// next pass (and the next start) tries it first.
//
// The family scan functions are reached through a table that each family
// fills when it is built in (DeviceScan_RegisterFamilies, at start-up before
// DeviceScan_Start, e.g. from ComInit). An empty entry answers "not found", so
// a service without a family simply never finds its boards.

#include <QObject>
#include <functional>

// The family scan functions as the scan calls them. Results: 0 found and
// registered (most families also when the registry refused the board), any
// other value not found.
struct DeviceScanFamilies {
  std::function<int()> LANDEV_Scan;
  // (port index, device path, wire type)
  std::function<int(int, const char*, int)> EMCOM_TrelScan;
  // (port index, device path, wire type, port-number base)
  std::function<int(int, const char*, int, int)> EMCOM_Scan;
  // (port index, device path, wire type, port-number base, dongle inner id or -1)
  std::function<int(int, const char*, int, int, int)> IRCOM_Scan;
  std::function<int(int)> IRUSB_Scan;  // USB-bulk slot 0..7
  std::function<int(int)> HID_Scan;    // HID node 0..7
  std::function<int(int)> OEM_Scan;    // HID node 0..7
  // (dongle port index, device path, wire type, inner id of the bound board)
  std::function<void(int, const char*, int, int)> Dongle_HandShake;
};

// Copies every non-empty entry of `entries` into the scan's table; entries
// left empty keep what was registered before. Safe while the scan runs: a
// step takes a copy of the entry it calls.
void DeviceScan_RegisterFamilies(const DeviceScanFamilies& entries);
// Empties the whole table (tests).
void DeviceScan_ClearFamilies();

// Starts the scan thread unless a scan runs (status not 0): 1 started, 0 not.
int DeviceScan_Start();
// Asks the scan thread to stop and waits, in 50 ms steps, until it has ended
// or 8000 ms have passed; returns 0 either way.
int DeviceScan_Stop();
// Closes every board connection when the registry holds a board (every slot
// is asked to stop, then 2500 ms of waiting).
void Threads_Stop();
// The transports' start-up hook; nothing to do.
void ComInit();

// The thread body; `argument` is the address of g_nDeviceScanStatus.
void* DeviceScan(void* argument);
// One pass of the thread: every step whose switches are on while the registry
// has room, then the extra and OEM steps.
void DeviceScan_RunPass();

// The steps of a pass. Loop steps return -1 when they stopped because a stop
// was requested or the registry filled, else 0; the named-port step returns 1
// when its port has no usable path.
int DevicePreConnScan();
int SpecialCOMDEV_Scan();
int COMDEV_Scan();
int COMPCDEV_Scan();
int USBDEV_Scan();
int HIDDEV_Scan();
int OEMDEV_Scan();
void HIDOTHERDEV_Scan();

int SearchDevByVIDPID(const char* id);
// The board type of the first occupied registry slot, -1 when none.
int COM_GetCurConnBrdType();

// A QObject kept for the device layer; it carries nothing.
class FIRMComClass : public QObject {
  Q_OBJECT
};
extern FIRMComClass FIRM_SS;
