#include "Com/Scan/DeviceScan.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/DeviceRecords.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/TSLWireless.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "Pub/PubSignals.h"

FIRMComClass FIRM_SS;

namespace {

constexpr int kScanPauseMs = 8000;
constexpr int kStopWaitMs = 8000;
constexpr int kStopStepMs = 50;
constexpr int kSerialPorts = 32;
constexpr int kFixedSerialPorts = 4;
constexpr int kBusSlots = 8;  // USB-bulk slots and HID nodes

// Port-number bases of the serial scans (the fourth argument of EMCOM_Scan
// and IRCOM_Scan): the board registers under index + base + 1.
constexpr int kFixedPortBase = 201;
constexpr int kNamedPortBase = 205;
constexpr int kUsbComNoBase = 301;
constexpr int kHidComNoBase = 601;

std::mutex g_familiesMutex;
DeviceScanFamilies g_families;

// True from a start until the scan thread has left its loop (false again at
// once when the thread could not be created). A stop with no thread behind
// the status word has nothing to wait for.
std::atomic<bool> g_scanThreadAlive{false};

template <typename Member>
auto familyEntry(Member member) {
  std::lock_guard<std::mutex> lock(g_familiesMutex);
  return g_families.*member;
}

// The family calls; an entry that no family filled finds nothing.
int callLanScan() {
  auto f = familyEntry(&DeviceScanFamilies::LANDEV_Scan);
  return f ? f() : 1;
}
int callTrelScan(int port, const char* path, int wire) {
  auto f = familyEntry(&DeviceScanFamilies::EMCOM_TrelScan);
  return f ? f(port, path, wire) : 1;
}
int callEmComScan(int port, const char* path, int wire, int base) {
  auto f = familyEntry(&DeviceScanFamilies::EMCOM_Scan);
  return f ? f(port, path, wire, base) : 1;
}
int callIrComScan(int port, const char* path, int wire, int base, int node) {
  auto f = familyEntry(&DeviceScanFamilies::IRCOM_Scan);
  return f ? f(port, path, wire, base, node) : 1;
}
int callIrUsbScan(int slot) {
  auto f = familyEntry(&DeviceScanFamilies::IRUSB_Scan);
  return f ? f(slot) : 1;
}
int callHidScan(int node) {
  auto f = familyEntry(&DeviceScanFamilies::HID_Scan);
  return f ? f(node) : 1;
}
int callOemScan(int node) {
  auto f = familyEntry(&DeviceScanFamilies::OEM_Scan);
  return f ? f(node) : 1;
}
void callDongleHandShake(int port, const char* path, int wire, int innerId) {
  auto f = familyEntry(&DeviceScanFamilies::Dongle_HandShake);
  if (f) f(port, path, wire, innerId);
}

bool stopRequested() { return g_nDeviceScanStatus.load() == 2; }
bool registryFull() { return g_cPool.m_nTotalNum.load() >= g_nTotalConnectNum; }
bool connected(int comNo) { return g_cPool.GetSeq(comNo) != -1; }

// True when a connected serial board holds the line at this path. One port
// can come under two numbers (the named port's 206 and its index's 1): a line
// in use is never probed again, whatever number a step would give it.
bool pathHeld(const char* path) {
  // The NFC module's thread holds its line while a module is recorded: a
  // probe would make two readers on it.
  if (__atomic_load_n(&g_stNFCIDParm.nModuleKind, __ATOMIC_ACQUIRE) != 0 &&
      strncmp(g_stNFCIDParm.szDevPath, path, sizeof g_stNFCIDParm.szDevPath) == 0)
    return true;
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) {
    if (g_cPool.m_nSlotState[seq].load() != 1) continue;
    const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
    if (c.comNo >= kUsbComNoBase) continue;  // USB-bulk and HID boards name slots, not lines
    if (strncmp(c.sDeviceName, path, sizeof c.sDeviceName) == 0) return true;
  }
  return false;
}

void recordPreConnect(int port, int baud, int boardType, int conntype) {
  g_stPreConInfo.port = port;
  g_stPreConInfo.baud = baud;
  g_stPreConInfo.boardType = boardType;
  g_stPreConInfo.conntype = conntype;
}

// The type an EM board's scan stored for it (the EM scans fill the pre-connect
// record's type themselves).
constexpr int kTypeAsScanned = -1;

// A line probed for an EM board, then for an IR board (the IR scan is always
// told a plain serial line); the one that answers is remembered for the next
// pass's pre-connect step under port and wire.
void probeEmThenIr(int port, const char* path, int wire, int base, int irNode, int emType) {
  if (callEmComScan(port, path, wire, base) == 0)
    recordPreConnect(port, 115200, emType == kTypeAsScanned ? g_stPreConInfo.boardType : emType, wire);
  else if (callIrComScan(port, path, WIRE_COM, base, irNode) == 0)
    recordPreConnect(port, 57600, BOARD_IR, wire);
}

// A path of two characters or fewer names no port.
bool usablePath(const char* path) { return strnlen(path, COM_PATH_BUFFER_SIZE) > 2; }

void fixedPortPath(int index, char* path) {
  snprintf(path, COM_PATH_BUFFER_SIZE, "/dev/ttyS%d", index);
}

// The HID and OEM steps: the same loop over the nodes with another family.
int nodeLoop(int (*scan)(int)) {
  for (int node = 0; node < kBusSlots; ++node) {
    if (connected(node + kHidComNoBase)) continue;
    if (stopRequested() || registryFull()) return -1;
    if (scan(node) == 0) {
      // The board type stays as the whiteboard handshake stored it.
      g_stPreConInfo.port = node;
      g_stPreConInfo.baud = -1;
      g_stPreConInfo.conntype = WIRE_HID;
      // A combined EM and IR board occupies two interfaces.
      if (g_nSupportNewEMIR.load() == 1) break;
    }
  }
  return 0;
}

}  // namespace

void DeviceScan_RegisterFamilies(const DeviceScanFamilies& entries) {
  std::lock_guard<std::mutex> lock(g_familiesMutex);
  if (entries.LANDEV_Scan) g_families.LANDEV_Scan = entries.LANDEV_Scan;
  if (entries.EMCOM_TrelScan) g_families.EMCOM_TrelScan = entries.EMCOM_TrelScan;
  if (entries.EMCOM_Scan) g_families.EMCOM_Scan = entries.EMCOM_Scan;
  if (entries.IRCOM_Scan) g_families.IRCOM_Scan = entries.IRCOM_Scan;
  if (entries.IRUSB_Scan) g_families.IRUSB_Scan = entries.IRUSB_Scan;
  if (entries.HID_Scan) g_families.HID_Scan = entries.HID_Scan;
  if (entries.OEM_Scan) g_families.OEM_Scan = entries.OEM_Scan;
  if (entries.Dongle_HandShake) g_families.Dongle_HandShake = entries.Dongle_HandShake;
}

void DeviceScan_ClearFamilies() {
  std::lock_guard<std::mutex> lock(g_familiesMutex);
  g_families = DeviceScanFamilies{};
}

namespace {

// The board that left may have been the one behind the wireless dongle (it
// registers as the dongle's port index + 1): probe the dongle's port again,
// and rebuild the tray menu when the dongle is gone. A board on any other
// line leaves the dongle alone.
void ProbeDongleAfterDisconnect(int comNo) {
  int port = -1, node = -1;
  if (g_cWireless.IfDongleExist(port, node) == 1 && port + 1 == comNo) {
    g_cWireless.CheckIfSupportRF(port);
    if (g_cWireless.IfDongleExist(port, node) == 0) PUB_SS.PostRefreshMenu();
  }
}

}  // namespace

void ComInit() {
  HID_RegisterScan();
  Pub_SetDisconnectObserver(ProbeDongleAfterDisconnect);
  // New side gains of the IR scan-data algorithm go to the board's queued gain request.
  Pub_SetIrGainRequest(IRMULTHID_BulkSendIncrCmdStart);
}

void HIDOTHERDEV_Scan() {}

int SearchDevByVIDPID(const char*) { return 0; }

int COM_GetCurConnBrdType() {
  const int seq = g_cPool.GetValidSeq(0);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return -1;
  return g_cPool.m_stConnectInfo[seq].boardType;
}

int DeviceScan_Start() {
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "Begin.");
  int idle = 0;
  if (!g_nDeviceScanStatus.compare_exchange_strong(idle, 1)) return 0;
  pthread_t thread = 0;
  g_scanThreadAlive.store(true);
  if (VOS_CreateThread(&thread, DeviceScan, &g_nDeviceScanStatus) != 0) {
    // The status stays 1: later starts do nothing until a stop has run.
    g_scanThreadAlive.store(false);
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "Create_Thread Error");
    return 0;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "Create_Thread OK");
  return 1;
}

int DeviceScan_Stop() {
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "DeviceScan_Stoping .....");
  // Only a running scan is asked to stop. A stop request on an idle scan
  // would never be answered and would keep every later start from starting.
  int running = 1;
  g_nDeviceScanStatus.compare_exchange_strong(running, 2);
  tessaly::platform::wakePauses();  // the scan's pause ends now
  // No thread behind the word (its creation failed): idle at once. A thread
  // leaves only after a stop request, so one that is alive here keeps running
  // until it sees this one.
  if (!g_scanThreadAlive.load()) g_nDeviceScanStatus.store(0);
  const int start = Pub_GetCurrentTimeClick();
  while (g_nDeviceScanStatus.load() != 0 && Pub_GetCurrentTimeClick() - start < kStopWaitMs)
    MySleep(kStopStepMs);
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "DeviceScan_Stoped!!!");
  return 0;
}

void Threads_Stop() {
  if (g_cPool.m_nTotalNum.load() > 0) g_cPool.CloseAllConnect();
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "close all connect.");
}

void* DeviceScan(void* argument) {
  // Nobody joins the scan thread; its entry in the thread table is cleared on
  // the way out so that repeated starts do not use the table up.
  pthread_detach(pthread_self());
  pthread_t self = pthread_self();
  auto* status = argument ? static_cast<std::atomic<int>*>(argument) : &g_nDeviceScanStatus;

  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "DeviceScan Thread Begin");
  // Once the stop is asked for, a board being connected is not connected
  // further: every exchange of the pass gives up at its next pause, and
  // nothing more is registered (a board half connected stays closed).
  tessaly::platform::ExchangeStopScope exchanges([status] { return status->load() == 2; });
  while (status->load() != 2) {
    DeviceScan_RunPass();
    if (status->load() == 2) break;
    // A stop request ends the pause at once.
    if (tessaly::platform::pauseUnlessStopped(kScanPauseMs, [status] { return status->load() == 2; })) break;
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "DeviceScan Again");
  }
  // Marked gone before the word reads idle, so that a start that follows
  // the idle word is never mistaken for this thread.
  g_scanThreadAlive.store(false);
  status->store(0);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "DeviceScan Exit");
  VOS_ThreadExit(self);
  return nullptr;
}

void DeviceScan_RunPass() {
  const tagScanType& scan = g_stScanType;
  const bool portable = g_nPortableRun != 0;
  LogToDebugFile(DBG_COM, "DeviceScan", 6, "scan specialCOM(%d), COM12(%d), COM(%d), USB(%d), HID(%d), portable(%d)",
                 scan.specialcom, scan.com12, scan.COM, scan.USB, scan.HID, g_nPortableRun);

  // Each step looks at the registry count afresh: the step before may have
  // filled it.
  if (!registryFull()) DevicePreConnScan();
  if (!registryFull() && g_stLANParm.enableLan != 0) callLanScan();
  if (!registryFull() && scan.specialcom >= 0 && !portable) SpecialCOMDEV_Scan();
  // The serial step also runs with a full registry while the access-point
  // mode waits for the NFC module.
  if ((!registryFull() || g_nIsAPNFC != 0) && scan.COM == 1 && !portable) COMDEV_Scan();
  if (!registryFull() && scan.com12 == 1 && !portable) COMPCDEV_Scan();
  if (!registryFull() && scan.USB == 1 && !portable) USBDEV_Scan();
  if (!registryFull() && scan.HID == 1) HIDDEV_Scan();

  HIDOTHERDEV_Scan();
  OEMDEV_Scan();
}

int DevicePreConnScan() {
  const tagScanType& scan = g_stScanType;
  const tagPreConInfo pre = g_stPreConInfo;
  // With more than one of these buses on, the record never fits all of them.
  if ((scan.COM == 1 && pre.conntype != WIRE_COM) || (scan.USB == 1 && pre.conntype != WIRE_USB) ||
      (scan.HID == 1 && pre.conntype != WIRE_HID))
    return 0;

  const bool handled = pre.conntype == WIRE_COM || pre.conntype == WIRE_USB || pre.conntype == WIRE_HID ||
                       pre.conntype == WIRE_COMPC;
  if (!handled) return 0;
  // The record comes from the settings file: a port outside its bus's range
  // is no address to hand to a family.
  const int limit = pre.conntype == WIRE_HID || pre.conntype == WIRE_USB ? kBusSlots
                    : pre.conntype == WIRE_COMPC                         ? kFixedSerialPorts
                                                                         : kSerialPorts;
  if (pre.port < 0 || pre.port >= limit) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "pre-connect port %d out of range, conntype %d", pre.port, pre.conntype);
    return 0;
  }

  char path[COM_PATH_BUFFER_SIZE] = {0};
  if (pre.conntype == WIRE_HID) {
    if (!connected(pre.port + kHidComNoBase)) callHidScan(pre.port);
    return 0;
  }
  if (pre.boardType == BOARD_EM || pre.boardType == BOARD_PS) {
    if (pre.conntype == WIRE_COM && !connected(pre.port + 1)) {
      COM_GetComDevNameFromIndex(pre.port, path);
      if (!pathHeld(path)) callEmComScan(pre.port, path, WIRE_COM, 0);
    } else if (pre.conntype == WIRE_COMPC && !connected(pre.port + kFixedPortBase + 1)) {
      fixedPortPath(pre.port, path);
      if (!pathHeld(path)) callEmComScan(pre.port, path, WIRE_COMPC, kFixedPortBase);
    }
    return 0;
  }
  if (pre.boardType == BOARD_IR) {
    if (pre.conntype == WIRE_USB && !connected(pre.port + kUsbComNoBase)) {
      callIrUsbScan(pre.port);
    } else if (pre.conntype == WIRE_COM && !connected(pre.port + 1)) {
      COM_GetComDevNameFromIndex(pre.port, path);
      if (!pathHeld(path)) callIrComScan(pre.port, path, WIRE_COM, 0, -1);
    }
  }
  return 0;
}

int SpecialCOMDEV_Scan() {
  const int index = g_stScanType.specialcom;
  char path[COM_PATH_BUFFER_SIZE] = {0};
  if (COM_GetCOMNameFromPortIndex(index, path) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get COM name failed");
    return 1;
  }
  if (!usablePath(path)) return 1;
  if (connected(index + kNamedPortBase + 1) || pathHeld(path)) return 0;
  if (stopRequested() || registryFull()) return -1;
  probeEmThenIr(index, path, WIRE_COM, kNamedPortBase, -1, BOARD_EM);
  return 0;
}

int COMDEV_Scan() {
  // The inner id of the last dongle probe of this step; 0 before any.
  int innerId = 0;
  for (int i = 0; i < kSerialPorts; ++i) {
    char path[COM_PATH_BUFFER_SIZE] = {0};
    int port = COM_GetComDevNameFromIndex(i, path);
    if (!usablePath(path) || connected(port + 1) || pathHeld(path)) continue;
    if (stopRequested()) return -1;
    if (registryFull() && g_nIsAPNFC == 0) return -1;

    if (g_nSupportTrel == 1 && callTrelScan(port, path, WIRE_COM) == 0) {
      recordPreConnect(port, 19200, g_stPreConInfo.boardType, WIRE_COM);
      continue;
    }

    if (g_stScanType.wireless == 1) {
      // A known dongle names its own port. Only that port is the dongle's:
      // every other port is probed for a board of its own below, so a board
      // beside the dongle connects too.
      int dongleport = port;
      const int found = g_cWireless.IfDongleExist(dongleport, innerId);
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "IfDongleExist return[%d], comno[%d], innerid[%d]", found, dongleport,
                     innerId);
      if (found == 1 && dongleport != port) {
        innerId = -1;
      } else if (found == 0 || innerId == -1) {
        const char* donglepath = path;
        if (g_cWireless.CheckIfSupportRF(dongleport) == 1) {
          snprintf(g_com_acDevName, sizeof g_com_acDevName, "%s", donglepath);
          if (g_cWireless.IfDongleExist(dongleport, innerId) == 1 && innerId != -1) {
            callDongleHandShake(dongleport, donglepath, WIRE_COM, innerId);
            continue;
          }
        }
      } else {
        snprintf(g_com_acDevName, sizeof g_com_acDevName, "%s", path);
        callDongleHandShake(dongleport, path, WIRE_COM, innerId);
        continue;
      }
    }

    probeEmThenIr(port, path, WIRE_COM, 0, innerId, kTypeAsScanned);
  }
  return 0;
}

int COMPCDEV_Scan() {
  for (int i = 0; i < kFixedSerialPorts; ++i) {
    if (connected(i + kFixedPortBase + 1)) continue;
    char path[COM_PATH_BUFFER_SIZE] = {0};
    fixedPortPath(i, path);
    if (pathHeld(path)) continue;
    if (stopRequested() || registryFull()) return -1;
    probeEmThenIr(i, path, WIRE_COMPC, kFixedPortBase, -1, BOARD_EM);
  }
  return 0;
}

int USBDEV_Scan() {
  for (int slot = 0; slot < kBusSlots; ++slot) {
    if (connected(slot + kUsbComNoBase)) continue;
    if (stopRequested() || registryFull()) return -1;
    if (callIrUsbScan(slot) == 0) recordPreConnect(slot, -1, BOARD_IR, WIRE_USB);
  }
  return 0;
}

int HIDDEV_Scan() { return nodeLoop(callHidScan); }

int OEMDEV_Scan() { return nodeLoop(callOemScan); }
