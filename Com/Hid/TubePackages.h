#pragma once
// The tube description of an IR frame in the board's flash: tube counts and
// work mode (package 96), sender geometry (97), receivers four to a package
// (98), PCB first senders (100), group orders (102, 103), sections (104), the
// end of the configuration (112) and four tube gains (128). Writers build the
// packages from a design record (and, for 100 and 104, from g_cPcbDesign);
// readers fill a device's IR state (g_cBaseInfo) through the logical tube
// positions.
//
// Payload byte j travels at report byte 4 + j both ways; reads go through
// HID_FlashReadRaw. The functions send packages only: configuration mode and
// the transaction markers are the caller's. They run on the thread that owns
// the HIDDevice and wait in place (60 ms per receiver group, 10 ms per PCB or
// section package, every write its echo).
//
// Results: 0 success, 1 a failed package write or read, -1 a refused argument.

#include "Pub/IrScan/IrDeviceState.h"

class HIDDevice;
struct tagPCBDesign;

// Package numbers of the tube description.
enum TubePackage : unsigned char {
  TUBE_PKG_SUMMARY = 96,
  TUBE_PKG_SENDER = 97,
  TUBE_PKG_RECEIVER = 98,
  TUBE_PKG_PCB_FIRST = 100,
  TUBE_PKG_PCB_ORDER = 102,
  TUBE_PKG_RCV_ORDER = 103,
  TUBE_PKG_SECTION = 104,
  TUBE_PKG_END = 112,
  TUBE_PKG_GAIN = 128,
};

// Receivers the readers' tables hold.
constexpr int TUBE_MAX_READ_RCV = 60;
// The streamed receiver read gives up after this long on the runtime clock.
constexpr int TUBE_RCV_READ_TIMEOUT_MS = 10000;

// Packages 96, 97 and 98 in turn; 1 at the first that fails.
int HID_SetFlashIRTubConfigInfo(HIDDevice* dev, tagPCBDesign* design);
int HID_SetFlashIRTubSumConfigInfo(HIDDevice* dev, const tagPCBDesign* design);
int HID_SetFlashIRTubSnderConfigInfo(HIDDevice* dev, tagPCBDesign* design);
int HID_SetFlashIRTubRcverConfigInfo(HIDDevice* dev, tagPCBDesign* design);
// 100, then 102 and 103 unless the work mode is 2, then 104. A design without
// a work mode, PCBs (1..1000) or sections is refused before anything is sent.
int HID_SetFlashPhyTubCfgInfo(HIDDevice* dev, tagPCBDesign* design);
int HID_SetFlashIRTubCfgInfoEnd(HIDDevice* dev);
int HID_SetFlashTubDevGainInfo(HIDDevice* dev, float testSnd, float testRcv, float stdSnd, float stdRcv);

// Reads 96, 97 and the streamed 98 into the device of the board on port
// comNo (-1 without a registry slot, before any read); workMode gets byte 10
// of package 96 (1 when the frame has no right and left receivers).
int HID_GetFlashIRTubConfigInfo(HIDDevice* dev, int comNo, int& workMode);
int HID_GetFlashIRTubSnderConfigInfo(HIDDevice* dev, tagLEDInfo& info);
// One request, then every group the board streams until the device's
// receiver count is reached; tables indexed by receiver number, 60 entries.
// present[id] (may be null) marks the receivers that arrived. 1 when the
// request could not be sent, the device expects more than 60 receivers, or
// TUBE_RCV_READ_TIMEOUT_MS pass first.
int HID_GetFlashIRTubRcverConfigInfo(HIDDevice* dev, int seq, float* x, float* y, tagRcvLEDInfo* records,
                                     bool* present = nullptr);
// Reads packages 100, 102, 103 and 104 as a check; stores nothing.
int HID_GetFlashPhyIRTubConfigInfo(HIDDevice* dev);
// Never-written gains (first four bytes 0xFF) read as 1.0.
int HID_GetFlashTubDevGainInfo(HIDDevice* dev, float& testSnd, float& testRcv, float& stdSnd, float& stdRcv);
