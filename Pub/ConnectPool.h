#pragma once
// The registry of connected boards: up to 8, each in a slot 0..7 (the board's
// seq), also named by its port number comNo (serial port number, 101 the LAN
// board, 301 + index USB bulk, 601 + index HID).
//
// Boards enter on the device-scan thread and leave on their ending receive
// thread; every thread reads. Membership changes and lookups are serialised by
// the pool's mutex; a slot's state word is set only after its records are
// copied, so a reader that finds a slot occupied sees complete records. The
// calibration model and the hotkey zones of a slot are rebuilt while device
// threads map points: both are written and copied out under the slot's lock.

#include <atomic>
#include <mutex>

#include "Base/CalMapInfo.h"
#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

constexpr int MAX_CONNECT_NUM = 8;

// Buffer sizes the caller of GetBoardInfo provides (terminator included).
constexpr int BOARDINFO_VERSION_LEN = 9;
constexpr int BOARDINFO_FIRMWARE_LEN = 24;
constexpr int BOARDINFO_CODE_LEN = 49;
constexpr int BOARDINFO_SERIAL_LEN = 48;

// The edge word of a hotkey bar that has no zone (see SetCalInfo).
constexpr int HOTKEY_BAR_NO_ZONE = -1;

class CConnectPool {
 public:
  CConnectPool();
  ~CConnectPool();
  CConnectPool(const CConnectPool&) = delete;
  CConnectPool& operator=(const CConnectPool&) = delete;

  // The lowest occupied slot, or -1.
  int GetFirstSeqNo();
  // The n-th occupied slot in slot order (n = 0 the lowest), or -1.
  int GetValidSeq(int n);
  // The lowest occupied slot holding comNo, or -1.
  int GetSeq(int comNo);
  // The same for a caller that holds the pipeline mutex, which every
  // removal from the pool holds too: no slot can be freed meanwhile, and a
  // slot added meanwhile has its record written before its state says
  // occupied, so the lookup takes no pool lock.
  int GetSeqWhileRemovalsHeld(int comNo) const;

  // Copy a record into or out of an occupied slot: 0, or -1 for a slot number
  // outside 0..7 or a free slot (nothing written).
  int SetHotkeyInfo(int seq, tagHotKeyInfo info);
  int GetHotkeyInfo(int seq, tagHotKeyInfo& info);
  int SetFreqInfo(int seq, tagFreqInfo info);
  int GetFreqInfo(int seq, tagFreqInfo& info);

  // Registers a board in the lowest free slot with a zeroed calibration:
  // 0, or -1 (logged) when the pool already holds as many boards as the
  // connect limit g_nTotalConnectNum allows at this moment (at most 8).
  int AddToPool(tagConnectInfo info, tagHotKeyInfo hotkey, tagFreqInfo freq);
  // Frees the lowest slot holding comNo (its records stay as they were):
  // 0, or -1 when the port is not registered. Holds the pipeline mutex while
  // it does (taking it unless the caller holds it), as the lookup above
  // relies on.
  int RemoveFromPool(int comNo);
  // Tests see each removal as the slot is freed, on the removing thread
  // (nullptr: none).
  using RemovalWitness = void (*)(int seq);
  static void SetRemovalWitnessForTesting(RemovalWitness witness);
  // Asks every receive thread to stop (nStatus 1 in all 8 records) and waits
  // 2500 ms; the threads unregister their boards themselves.
  void CloseAllConnect();

  // Fills the caller's buffers (sizes above) with the driver version, the
  // firmware version, the description code and the serial text: 0, or -1 for
  // a slot number outside 0..7 or a free slot (nothing written).
  int GetBoardInfo(int seq, char* driverVersion, char* firmwareVersion, char* code, char* serial);

  // Builds the slot's calibration model and hotkey zones from 17 points
  // (a bar of a single key has no pitch to scale by and gets no zone: its
  // four edge words become HOTKEY_BAR_NO_ZONE):
  // 0 (also for a set that marks the board not calibrated), or -1 for a slot
  // number outside 0..7, a free slot, a count other than 17 or no points.
  int SetCalInfo(int seq, int count, tagPoint* points);
  // A consistent copy of the slot's calibration model: 0, or -1 as above.
  int GetCalInfo(int seq, tagCalMapInfo& info);
  // The same model through this thread's own copy, taken again (under the
  // slot's lock) only when the model has changed since: the pipeline reads it
  // several times for every point. nullptr for a free slot or a number
  // outside 0..7. The copy holds until this thread's next call for the slot.
  // stamp, when given, names the model's state: equal stamps, equal models.
  const tagCalMapInfo* CalInfoView(int seq, unsigned* stamp = nullptr);

  std::atomic<int> m_nTotalNum;  // occupied slots, 0..8
  // The boards' connect records. A receive thread works on its slot's copy.
  // FlashUsedTimes: HID boards count their flash calibration saves here;
  // every other transport sets -1 (the board keeps no calibration in flash).
  tagConnectInfo m_stConnectInfo[MAX_CONNECT_NUM];
  // Layout words are read freely; the zone words are rebuilt with the
  // calibration: take a consistent copy with GetHotkeyInfo.
  tagHotKeyInfo m_stHotKeyInfo[MAX_CONNECT_NUM];
  tagFreqInfo m_stFreqInfo[MAX_CONNECT_NUM];

 private:
  tagCalMapInfo m_stCalMapInfo[MAX_CONNECT_NUM];  // read through GetCalInfo

 public:
  std::atomic<int> m_nSlotState[MAX_CONNECT_NUM];  // -1 free, 1 occupied

 private:
  bool occupied(int seq) const;
  int seqOfLocked(int comNo) const;

  // A new stamp for the slot's model after it changed (under its lock).
  void calChanged(int seq);

  std::mutex m_poolMutex;                      // membership and lookups
  std::mutex m_slotMutex[MAX_CONNECT_NUM];     // calibration model and hotkey record
  // Stamp of each slot's model; never the same for two states, in any pool.
  std::atomic<unsigned> m_calStamp[MAX_CONNECT_NUM];
};

// The one registry, built before main runs and alive until the process ends.
extern CConnectPool g_cPool;

// Which interface of the composite EM and IR HID board is the connected one:
// 0 the IR side, 1 only the EM side, -1 no such board. Its receive thread
// writes it; the registry and the hotkey code read it.
extern std::atomic<int> g_nNewEMIRCurConnBrdType;

// The stored calibration set 0..5 of a board, or -1 when it has none.
int GetCalibrateSeq(tagConnectInfo info);
// Applies the forced hotkey layout of the settings to a connecting board.
void SetForceHotkeyInfo(tagHotKeyInfo* info, int boardType);
// Connected boards by class: 0 all, 1 serial (comNo up to 299), 2 USB bulk
// (300..599), 3 HID (600 and above); any other kind 0.
int Pub_GetConnectNum(int kind);
