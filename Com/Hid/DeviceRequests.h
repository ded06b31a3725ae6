#pragma once
// Device operation requests: a window or the settings load stores a request
// here and returns; the board's receive thread carries it out between reads
// (Com/FlashOperations.h for the flash writes) and leaves the outcome in a
// status word that the window polls.
//
// Requests bound to a board live in its registry slot (nCalSaveState). The
// process-wide ones stay pending until a suitable board's thread takes them;
// the first such thread consumes them. Every _Start stores a request's data
// before the word that announces it (release), and a thread reads the word
// (acquire) before the data.

#include <atomic>
#include <mutex>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

class HIDDevice;

// The kinds of request a receive thread carries out. A process-wide kind is
// taken by the first thread, of any family, that sees it: while one thread
// holds the kind's guard every other passes the request over, and the holder
// re-reads the request word before acting on it, so no request reaches two
// boards. A calibration save belongs to its board's slot and has no guard.
enum class DeviceRequestKind {
  CalibrationSave,  // the slot's nCalSaveState
  AutoCali,         // g_com_nAutoCaliWriteStatus
  SleepParms,       // g_com_nSleepParmFlashStatus
  SideGains,        // g_com_nBulkSendIncrCmd
  CapSensitivity,   // g_com_nCapSetLMDStatus
  IrGain,           // the touch boards' IR gain write
  GainBurn,         // the touch boards' side-gain burn
  PenMode,          // g_ncomIRHIDPenStatus
  PsThreshold,      // g_com_nSetPSThreshold
  DoubleMode,       // g_com_nEMIRHIDBurnDoubleMod
};
constexpr int kDeviceRequestKinds = static_cast<int>(DeviceRequestKind::DoubleMode) + 1;

// The guard of one request kind, tried without waiting: true when this
// thread holds it (always for CalibrationSave).
class DeviceRequestTake {
 public:
  explicit DeviceRequestTake(DeviceRequestKind kind);
  explicit operator bool() const { return held_; }

 private:
  std::unique_lock<std::mutex> lock_;
  bool held_;
};

// Pen mode of the IR HID boards: -1 none pending, 0 single pen, 1 dual pen.
extern std::atomic<int> g_ncomIRHIDPenStatus;
// Capacitive sensitivity: the pending command (0 none, 1..3) and its value.
extern std::atomic<int> g_com_nCapSetLMDStatus;
extern std::atomic<int> g_com_nCapSetLMDValue;
// Sleep-time parameters: 1 pending, then the operation's result (0 or -1).
extern std::atomic<int> g_com_nSleepParmFlashStatus;
// No-driver calibration parameters: 1 pending, 0 written, -1 failed.
extern std::atomic<int> g_com_nAutoCaliWriteStatus;
// Side gains: 1 pending, then the side-gain command's result.
extern std::atomic<int> g_com_nBulkSendIncrCmd;
// Increment flash requests: 1 write, 2 read. No thread carries them out.
extern std::atomic<int> g_com_nFlashIncrInfoStatus;
// Pending IR rates of the serial and USB-bulk IR boards; -1 none.
extern std::atomic<int> g_com_nIRResponseRate;
extern std::atomic<int> g_com_nIREquableRate;
// The proximity-sensor threshold of the device code (300..3000).
extern std::atomic<int> g_com_nPSThreshold;
// 1: an EM serial receive thread is to send g_com_nPSThreshold to its board.
extern std::atomic<int> g_com_nSetPSThreshold;
// HID connection mode: 0 normal, 1 burn. Nothing reads it.
extern std::atomic<int> g_ncomHidConnCurMode;

// Calibration save of slot seq: -1 (logged) for seq outside 0..7. A request
// is filed only for a HID board with a calibration not yet saved and fewer
// than 80 saves so far: FlashUsedTimes += 1, the new-calibration flag
// cleared, then nCalSaveState = 1, and 0 returned. A HID board with a new
// calibration whose save count allows no more saves: 1 (logged), nothing
// filed. Otherwise (not HID, nothing new to save) 0.
int SaveHIDCalibrateInfoToFlash_Start(int seq);
// The slot's nCalSaveState for a HID board, else 0; -1 (logged) for seq
// outside 0..7.
int SaveHIDCalibrateInfoToFlash_Status(int seq);
// Computes the no-driver parameters from the 17 points into
// g_com_stAutoCaliInfo and out, then files the write. Null points: nothing.
void HIDAutoCaliParamWrite_Start(tagPoint* points, tagAutoCaliParamInfo& out);
int HIDAutoCaliParamWrite_Status();
// Stores three sleep-time parameters and files their write (null: nothing).
void HIDSleepParmWrite_Start(const int* parms);
int HIDSleepParmWrite_Status();
// Copies the three sleep-time parameters to out (null: nothing).
void HIDReadSleepParm(int* out);
// cmd 1..3, lmd 0..255: 0 and the request filed; -1 otherwise (logged first).
int CAPHIDAdjustLMD_Start(int cmd, int lmd);
int CAPHIDAdjustLMD_Status();
// Eight side gains, then the side-gain command is filed. 0 (null: nothing).
int IRMULTHID_BulkSendIncrCmdStart(int* gains);
int IRMULTHID_BulkSetIncr_Status();
int IRMULTHID_WriteIncrInfoToFlashStart(int* gains);
// flag 0: files the increment read; otherwise copies the 8 gains to out.
int IRMULTHID_ReadIncrInfoToFlashStart(int flag, int* out);
int IRMULTHID_OperateIncrInfoToFlashStatus();
void SwitchIRHIDToSinglePen_Start();
void SwitchIRHIDToDualPen_Start();
int EMIRHID_ChangeToDoubleMod();
int EMIRHID_ChangeDoubleModToNormal();
// response 0..254, equable 0..100: 0; else 1 with the first bad value logged.
int SetIRParamRate_Start(int response, int equable);
// Stores a new PS threshold. -1 for a threshold outside 300..3000 (logged),
// 0 otherwise. An unchanged threshold returns at once; a changed one waits
// 1000 ms before returning. With apply 1 the connected PS boards are asked to
// take it.
int SetPSThreshold_Start(int threshold, int apply);
void SwitchHidToNormalConnMode_Start();
void SwitchHidToBurnConnMode_Start();
int PCBATest_Start(int);
int PcbaDevTst_ThreadFn(void*);

// Direct exchanges on an open device (nothing in the system calls them).
// 04 FF x 63, one read 60 ms later: 0, or 1 on a failed write or read.
int HID_ResetFirmware(HIDDevice* dev);
// 05 5B + the 10 bytes of cmd; an answer 05 5B cmd[0] .. is copied to out
// (at most 64 bytes): 0, else 1.
int PcbaDevSndCmd(HIDDevice* dev, const std::uint8_t* cmd, std::uint8_t* out);
