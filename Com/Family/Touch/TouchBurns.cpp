/*
 * Writes application images, configuration areas, side gains and serial numbers to touch boards of
 * two generations over HID, and makes and ends the connection this needs. A whole-device burn
 * first refuses a bad image, then connects if g_com_nIsFWConnect is 0, publishes the package
 * counts, and writes the chosen parts in a fixed order. The FU_ functions send areas framed by a
 * start and an end command, and the FW_ functions send indexed packages after an upgrade command.
 * Progress and results are shared through atomics: -1 marks a running step, 0 success, and other
 * values the code of the step that failed. Device, flag and counters are global, so two burns must
 * not overlap.
 */
#include "Com/Family/Touch/TouchBurns.h"

#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/StdFlash.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"
#include "Pub/PubSignals.h"

// Both stay at -1 until a request sets them to 1. The functions here only post a request and
// report the status; they do not carry it out.
std::atomic<int> g_com_nBurnGainStatus{-1};
std::atomic<int> g_com_nReadGainStatus{-1};
int g_com_anGain[8] = {0};

namespace {

// Time given to a board after its device is closed for a restart, before the first attempt to find
// it again.
constexpr int kRestartSettleMs = 5000;
// The limit is tested only at the start of a round. With full pauses a round takes at least 3060
// ms, so the seventh can still start at 18360 ms and end after the window.
constexpr int kBootloaderWindowMs = 20000;
// The extra bytes of a record carry an area image as a count at 32..35 and
// the packages from 36 on.
constexpr int kImageCountAt = 32;
constexpr int kImageDataAt = 36;

// Sets the connection status, not the burn status. A burn that ends here returns 1, and the
// writers that called it copy that code into the burn status.
int refuseNodeZero(const char* f) {
  LogToDebugFile(DBG_COM, f, 3, "  another HID board is attached: node 0 may not be this board, refused");
  g_com_nFwCntStatus.store(1);
  return 1;
}

// Rounds up so that a partial package still counts: 33 bytes in packages of 32 give (33 + 31) / 32
// = 2, and 0 bytes give 0.
int appPackages(int size, int pkgSize) { return (size + pkgSize - 1) / pkgSize; }

// The application image's size, logged with its package count as both
// generations' burns do.
int logAppImage(const char* f, const QByteArray& image, int pkgSize) {
  const int size = image.size();
  LogToDebugFile(DBG_COM, f, 6, "AppData size:%d, totalPkgNum:%d", size, appPackages(size, pkgSize));
  return size;
}

// Waits for the restarted board: detection, 3 s, first handshake on node 0,
// again until the window closes. 0 when it answered; else 1, logged as f's
// and set as the connection status.
int waitForBootloader(const char* f, HIDDevice* dev) {
  // The clock starts after the caller's own settling pause, so that pause does not use up the
  // window.
  const int start = Pub_GetCurrentTimeClick();
  while (COM_GetTimeInterval(start) <= kBootloaderWindowMs) {
    // A pause that returns true ends the wait early, and the function then reports the same
    // failure as a window that ran out.
    if (tessaly::platform::exchangePause(60)) break;
    g_com_nFwCntStatus.store(-1);
    // Detection runs again in each round because the board may not be listed yet when the earlier
    // rounds look for it.
    FW_DetectHidDevice_Start();
    LogToDebugFile(DBG_COM, "FW_Restart", 6, "  FW_DetectHidDevice_Start OK");
    if (tessaly::platform::exchangePause(3000)) break;
    // A failed handshake is not an error yet; it only leads to the next round while the window is
    // open.
    if (COMMON_HID_Handshake(0, dev) == 0) {
      LogToDebugFile(DBG_COM, "FW_Restart", 6, "  Bootloader COMMON_HID_Handshake OK");
      return 0;
    }
  }
  LogToDebugFile(DBG_COM, f, 3, "  Bootloader COMMON_HID_Handshake failed");
  g_com_nFwCntStatus.store(1);
  return 1;
}

// The whiteboard handshake of a burn connection; 0, else 2 (logged, status 2).
int wbHandshake(const char* f, HIDDevice* dev, uint8_t& mode, char* version, uint8_t* answer = nullptr) {
  if (FW_WB_HandShake(dev, mode, version, 64, answer) != 0) {
    LogToDebugFile(DBG_COM, f, 3, " FW_WB_HandShake failed");
    g_com_nFwCntStatus.store(2);
    return 2;
  }
  return 0;
}

// The application's side of a burn connection, shared by both generations:
// node 0 reopened, then both handshakes. 0, or the connection status it set.
// A standard-generation board's device is closed again on a failed handshake.
int connectApp(const char* f, char* version, uint8_t& mode, bool closeOnFailure) {
  if (version == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "invalid params");
    g_com_nFwCntStatus.store(12);
    return 12;
  }
  g_com_nFwCntStatus.store(-1);
  // Tested before detection and before the open device is closed, so a refusal leaves the present
  // connection as it was.
  if (TOUCH_OtherHidBoardAttached()) return refuseNodeZero(f);
  FW_DetectHidDevice_Start();
  // The handshake below opens node 0 itself, so a device left open by an earlier connection is
  // closed first and given 60 ms.
  if (g_com_stHidDev.IsOpenHID()) {
    g_com_stHidDev.CloseHID();
    tessaly::platform::exchangePause(60);
  }
  int rc = 0;
  if (COMMON_HID_Handshake(0, &g_com_stHidDev) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "  App COMMON_HID_Handshake failed");
    g_com_nFwCntStatus.store(1);
    rc = 1;
  } else {
    LogToDebugFile(DBG_COM, f, 6, "  App COMMON_HID_Handshake OK");
    rc = wbHandshake(f, &g_com_stHidDev, mode, version);
  }
  if (rc != 0) {
    // The first generation passes false here, so its device stays open after a failed handshake
    // until the next connection closes it.
    if (closeOnFailure && g_com_stHidDev.IsOpenHID()) g_com_stHidDev.CloseHID();
    return rc;
  }
  LogToDebugFile(DBG_COM, f, 6, "  FW_WB_HandShake OK");
  return 0;
}

// The connection a whole-device burn makes when none is open; 0 or its code
// (also the burn status).
int connectFirst(const char* f, const char* connectName, int (*connect)(char*, int), int burnApp) {
  // An existing connection is reused without a new handshake. This is why the burns clear the flag
  // after a failure: the next burn then connects afresh.
  if (g_com_nIsFWConnect.load() != 0) return 0;
  LogToDebugFile(DBG_COM, f, 6, "  Click Burn but not connect, will connect first");
  char version[30] = {0};
  const int rc = connect(version, burnApp);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, f, 3, "%s failed", connectName);
    // Callers return at once on a non-zero code, so the reason has to reach the burn status here.
    g_com_nFwBurnStatus.store(rc);
  }
  return rc;
}

// The connect entry of both generations: the version cleared, the connection
// made and its version logged; 0 or the connection's code.
int connectDevice(const char* f, char* version, const tagBoardInfo* info, int (*connect)(char*, int), int burnApp) {
  if (version == nullptr || info == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "   invalid params");
    return 12;
  }
  // Makes version an empty string, since the log line below prints it even when the connection
  // failed before a version arrived. The caller's buffer needs room for at least these four bytes.
  std::memset(version, 0, 4);
  const int rc = connect(version, burnApp);
  LogToDebugFile(DBG_COM, f, 6, "Firmwareversion:%s", version);
  if (rc == 0) g_com_nIsFWConnect.store(1);
  return rc;
}

// An image known wrong, refused before the board is touched: line (with its
// one number) logged, code returned and set as the burn status.
int refuseBurn(const char* f, int code, const char* line, int value) {
  LogToDebugFile(DBG_COM, f, 3, line, value);
  g_com_nFwBurnStatus.store(code);
  return code;
}

// The parts of a whole-device burn that burnType names, in their order
// (1 application, 2 general, 4 special configuration), each written by
// write(part); 0, or the code of the first that failed (the connection is
// then taken as lost).
template <typename Write>
int burnParts(const char* f, int burnType, Write write) {
  // The order of the table is the order of burning. A burnType of 5 writes the application, skips
  // the general part because 5 & 2 is 0, and then writes the special configuration.
  static const struct {
    int bit;
    const char* name;
  } kParts[] = {{1, "AppData"}, {2, "GeneralConfigData"}, {4, "SpecialConfigData"}};
  for (const auto& part : kParts) {
    if (!(burnType & part.bit)) continue;
    const int rc = write(part.bit);
    if (rc != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   Burn %s to Device failure", part.name);
      // The first failure ends the burn: later parts are not tried, and what earlier parts wrote
      // stays on the board.
      g_com_nIsFWConnect.store(0);
      return rc;
    }
    LogToDebugFile(DBG_COM, f, 3, "   Burn %s to Device success", part.name);
  }
  return 0;
}

// The package counts of a whole-device burn, published for the progress bar.
void publishPackageCounts(const char* f, int burnType, int app, int gen, int special) {
  LogToDebugFile(DBG_COM, f, 6, "  nBurnType:%d, (Special, General, APP)(%d, %d, %d)", burnType, burnType & 4,
                 burnType & 2, burnType & 1);
  // A record whose image does not fit gives -1. It can get this far when the special part is not
  // chosen, and must not lower the total.
  if (special < 0) special = 0;
  LogToDebugFile(DBG_COM, f, 6, "  nAppTotalPkgNum:%d, nGenCfgTotalPkgNum:%d, nSpecCfgTotalPkgNum:%d", app, gen,
                 special);
  // Parts that are not chosen count as zero, so the total equals the packages really sent. With
  // counts of 100, 5 and 7 and a burnType of 3, the total is 105. The log above still shows the
  // counts before this step.
  if (!(burnType & 1)) app = 0;
  if (!(burnType & 2)) gen = 0;
  if (!(burnType & 4)) special = 0;
  g_com_nFwAppTotalPkgNum.store(app);
  g_com_nFwGenCfgTotalPkgNum.store(gen);
  g_com_nFwSpecCfgTotalPkgNum.store(special);
  g_com_nFwTotalPkgNum.store(app + gen + special);
}

}  // namespace

// Counts the scan entries that hold a device handle. One is taken to be the board itself, so only
// a second one makes node 0 doubtful.
bool TOUCH_OtherHidBoardAttached() {
  int attached = 0;
  for (int i = 0; i < kHidMaxDevices; ++i)
    if (QXHID_GetEntry(i).hDevice != 0) ++attached;
  return attached > 1;
}

// ---------------------------------------------------------------------------
// Standard generation

namespace {

// Which area an address names: 0 application, 1 common, 2 private (their
// place in the whiteboard answer, from byte 18 on); -1 another.
int areaKindOf(const uint8_t* area) {
  // Compares pointers, not the four address bytes. Only the global arrays themselves are
  // recognised; a copy with equal bytes gives -1, and so does null. Callers with their own copy
  // must pass the kind to TOUCH_BurnArea directly.
  if (area == g_acFwAppEraseAddr) return 0;
  if (area == g_acFwCommCfgEraseAddr) return 1;
  if (area == g_acFwSpcCfgEraseAddr) return 2;
  return -1;
}

}  // namespace

int FU_BurnData(HIDDevice* dev, const uint8_t* data, const uint8_t* area, int totalBytes, int pkgCount) {
  // A restart may rewrite the address during the burn. It then changes this local copy, so the
  // caller's area can stay const.
  uint8_t addr[4] = {0};
  if (area != nullptr) std::memcpy(addr, area, 4);
  return TOUCH_BurnArea(dev, data, addr, areaKindOf(area), totalBytes, pkgCount);
}

// Sends a start, the packages in order and an end. If the board answers the start with status 1,
// it is restarted once and the start is repeated. Each package is copied whole, so data must hold
// pkgCount * FU_PKG_SIZE bytes even when totalBytes is smaller.
int TOUCH_BurnArea(HIDDevice* dev, const uint8_t* data, uint8_t* areaAddr, int kind, int totalBytes, int pkgCount) {
  static const char* f = "FU_BurnData";
  if (dev == nullptr) {
    g_com_nFwBurnStatus.store(12);
    return 12;
  }
  // Holds the board's own answer, while the return values tell whether the exchange worked. The
  // two are checked apart and have separate error codes.
  int status = 0;
  if (FU_BurnStart(dev, 1, FU_PKG_SIZE, areaAddr, totalBytes, status) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   FU_BurnStart failed");
    g_com_nFwBurnStatus.store(13);
    return 13;
  }
  // Status 1 means the board has to restart into its bootloader before it accepts the area.
  if (status == 1) {
    // This has to come before the device is closed, because the wait below reopens whatever is at
    // node 0.
    if (TOUCH_OtherHidBoardAttached()) return refuseNodeZero(f);
    dev->CloseHID();
    // The flag stays 0 while the board is away and is set again only after both handshakes, so a
    // failed restart leaves the connection marked as lost.
    g_com_nIsFWConnect.store(0);
    tessaly::platform::exchangePause(kRestartSettleMs);
    if (waitForBootloader(f, dev) != 0) return 1;
    uint8_t mode = 0;
    char version[32] = {0};
    // The answer carries the area addresses from byte 18, four bytes each. For kind 2 the address
    // is taken from 18 + 4 * 2 = 26 up to byte 29.
    uint8_t answer[64] = {0};
    if (wbHandshake(f, dev, mode, version, answer) != 0) return 2;
    LogToDebugFile(DBG_COM, f, 6, "  FW_WB_HandShake OK");
    // The restarted board's own address of the area being burnt.
    if (kind >= 0) std::memcpy(areaAddr, answer + 18 + 4 * kind, 4);
    g_com_nIsFWConnect.store(1);
    // The restarted board needs its own start command, now with the renewed address.
    if (FU_BurnStart(dev, 1, FU_PKG_SIZE, areaAddr, totalBytes, status) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   FU_BurnStart failed");
      g_com_nFwBurnStatus.store(13);
      return 13;
    }
    // A second request for a restart is given up with 14, so the burn cannot loop through
    // restarts.
    if (status == 1) {
      g_com_nFwBurnStatus.store(14);
      return 14;
    }
  }
  for (int i = 0; i < pkgCount; ++i) {
    // A fresh block for each package, filled from offset i * FU_PKG_SIZE; package 3 of 32 bytes
    // starts at byte 96.
    uint8_t block[FU_PKG_SIZE] = {0};
    std::memcpy(block, data + static_cast<size_t>(i) * FU_PKG_SIZE, FU_PKG_SIZE);
    int rc = FU_Burn(dev, i, FU_PKG_SIZE, FU_PKG_SIZE, block, status);
    if (rc != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   FU_Burn error, PkgIndex:%d error, nRet:%d", i, rc);
      g_com_nFwBurnStatus.store(15);
      return 15;
    }
    // The package arrived but the board rejected it: 16, as against 15 when the exchange itself
    // failed.
    if (status != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   FU_Burn OK but retuncode error, PkgIndex:%d error, nRetCode:%d", i, status);
      g_com_nFwBurnStatus.store(16);
      return 16;
    }
    qDebug("Pkg sended num:%d", i + 1);
    // Added to, not set, because the count runs on through all parts of a whole-device burn.
    // FU_BurnToDevice sets it back to 0 at the start.
    g_com_nFwPkgWritedNum.fetch_add(1);
  }
  LogToDebugFile(DBG_COM, f, 3, "   will send burn end command");
  // The end command repeats the address and size of the start, including an address renewed by a
  // restart.
  const int rc = FU_BurnEnd(dev, 1, FU_PKG_SIZE, areaAddr, totalBytes, status);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   FU_BurnEnd error, nRet:%d", rc);
    g_com_nFwBurnStatus.store(17);
    return 17;
  }
  if (status != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   FU_BurnEnd OK but retuncode error, nRetCode:%d", status);
    g_com_nFwBurnStatus.store(18);
    return 18;
  }
  return 0;
}

// Packs the record into a zeroed buffer and burns it as the common area. Usable with any device,
// not only g_com_stHidDev, which lets a running board save its calibration through its own handle.
int FU_WriteGeneralConfigToDevice(HIDDevice* dev, tagCommBoardInfo info, uint8_t* area) {
  static const char* f = "FU_WriteGeneralConfigToDevice";
  if (dev == nullptr) {
    g_com_nFwBurnStatus.store(12);
    return 12;
  }
  FU_LogCommRecord(f, "  COMMBOARDINFO to Burn", info);
  LogToDebugFile(DBG_COM, f, 6, "      MaxPoints:%d", info.MaxPoints);
  LogToDebugFile(DBG_COM, f, 6, "      Mirroring:%d", info.Mirroring);
  LogToDebugFile(DBG_COM, f, 6, "      kx:%d,ky:%d,xoff:%d,yoff:%d", info.kx, info.ky, info.xoff, info.yoff);
  FU_LogCommPinMaps(f, info);
  LogToDebugFile(DBG_COM, f, 6, "  GeneralConfig TotalPkgNum:%d", FU_COMM_PKG_NUM);
  // The trailing parentheses zero the buffer, so bytes the packing leaves untouched go out as 0.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[FU_COMM_PKG_NUM * FU_PKG_SIZE]());
  if (!buf) {
    LogToDebugFile(DBG_COM, f, 3, "   No enough memory, malloc failed");
    return 1;
  }
  FU_PackCommBoardInfo(info, buf.get());
  // With an address of its own, the caller gets it renewed in place after a restart. Without one,
  // FU_BurnData works on a copy and recognises the global array as kind 1.
  const int rc = area != nullptr
                     ? TOUCH_BurnArea(dev, buf.get(), area, 1, FU_COMM_PKG_NUM * FU_PKG_SIZE, FU_COMM_PKG_NUM)
                     : FU_BurnData(dev, buf.get(), g_acFwCommCfgEraseAddr, FU_COMM_PKG_NUM * FU_PKG_SIZE,
                                   FU_COMM_PKG_NUM);
  // A refused or failed restart returns 1 or 2 and has set only the connection status; this line
  // makes the burn status show it too.
  if (rc != 0) g_com_nFwBurnStatus.store(rc);
  return rc;
}

namespace {

// Burns an image of size bytes into area over the burn connection, in whole
// packages (the last one zero-filled past the image); a failure is also the
// burn status.
int burnImage(const char* f, const void* image, int size, const uint8_t* area) {
  // For 33 bytes and packages of 32 this gives 2 packages and a buffer of 64 bytes, of which the
  // last 31 stay zero. The start command still names 33 bytes.
  const int pkgs = appPackages(size, FU_PKG_SIZE);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(pkgs) * FU_PKG_SIZE]());
  if (!buf) {
    LogToDebugFile(DBG_COM, f, 3, "   No enough memory, malloc failed");
    return 1;
  }
  std::memcpy(buf.get(), image, static_cast<size_t>(size));
  const int rc = FU_BurnData(&g_com_stHidDev, buf.get(), area, size, pkgs);
  if (rc != 0) g_com_nFwBurnStatus.store(rc);
  return rc;
}

}  // namespace

// Reads the count stored in the record and checks that the image it describes ends inside
// extraparm. A count of 0 is returned as it is; the burn functions refuse it, while the package
// total simply adds nothing.
int FU_PrivatePkgCount(const tagBoardInfo& info) {
  int32_t count = 0;
  // Copied instead of read through a cast pointer, because a position inside a byte field need not
  // be aligned for an integer.
  std::memcpy(&count, info.extraparm + kImageCountAt, 4);
  // Kept signed so that the comparison below is a signed one. Ten packages of 32 bytes need 320
  // bytes from offset 36, so extraparm must reach at least byte 355.
  const long room = static_cast<long>(sizeof info.extraparm) - kImageDataAt;
  if (count < 0 || static_cast<long>(count) * FU_PKG_SIZE > room) return -1;
  return count;
}

int FU_WritePrivateConfigToDevice(const tagBoardInfo& info) {
  static const char* f = "FU_WritePrivateConfigToDevice";
  const int count = FU_PrivatePkgCount(info);
  // Catches both -1 and 0. The check is repeated here because this function can also be called
  // without FU_BurnToDevice.
  if (count <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "  private image of %d packages refused (room for %d)", count,
                   static_cast<int>((sizeof info.extraparm - kImageDataAt) / FU_PKG_SIZE));
    g_com_nFwBurnStatus.store(13);
    return 13;
  }
  // The size is a whole number of packages, so burnImage adds no zero bytes here.
  return burnImage(f, info.extraparm + kImageDataAt, count * FU_PKG_SIZE, g_acFwSpcCfgEraseAddr);
}

int FU_WriteAppToDevice(QByteArray image) {
  static const char* f = "FU_WriteAppToDevice";
  const int size = logAppImage(f, image, FU_PKG_SIZE);
  if (size <= 0) return refuseBurn(f, 13, "  application image of %d bytes refused", size);
  return burnImage(f, image.constData(), size, g_acFwAppEraseAddr);
}

// Changes four bytes by reading the whole private area, replacing them and burning the area back.
// Everything else in it is written as it was read, so a failed read must stop the function before
// the burn.
int FU_BurnGainToFlash(HIDDevice* dev, const int* gains, uint8_t* addr) {
  static const char* f = "FU_BurnGainToFlash";
  if (gains == nullptr) return 1;
  std::vector<uint8_t> area(8000, 0);
  if (FU_GetPrivateCfgInfoFromFlash(dev, area.data(), addr) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "FU_GetPrivateCfgInfoFromFlash error");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "(%d, %d, %d, %d)", gains[0], gains[1], gains[2], gains[3]);
  // Only the first four gains are stored, at bytes 44 to 47, and only their low byte: 260 would be
  // stored as 4.
  for (int i = 0; i < 4; ++i) area[44 + i] = static_cast<uint8_t>(gains[i] & 0xFF);
  // Kind 2 lets a restart renew the caller's private address in place; the other branch leaves the
  // global for FU_BurnData to recognise.
  const int rc = addr != nullptr ? TOUCH_BurnArea(dev, area.data(), addr, 2, FU_PRIVATE_SIZE, FU_PRIVATE_PKG_NUM)
                                  : FU_BurnData(dev, area.data(), g_acFwSpcCfgEraseAddr, FU_PRIVATE_SIZE,
                                                FU_PRIVATE_PKG_NUM);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, f, 3, "write private config to flash error");
    return rc;
  }
  LogToDebugFile(DBG_COM, f, 6, "write private config to flash OK");
  return 0;
}

void FU_GetTotalPkgNum(int burnType, QByteArray image, const tagBoardInfo& board) {
  publishPackageCounts("FU_GetTotalPkgNum", burnType, appPackages(image.size(), FU_PKG_SIZE), FU_COMM_PKG_NUM,
                       FU_PrivatePkgCount(board));
}

// Marks the connection as made but stores no success status; FU_ConnectDevice sets that to 0.
int FU_ConnectDev(char* version) {
  uint8_t mode = 0;
  const int rc = connectApp("FU_ConnectDev", version, mode, true);
  if (rc == 0) g_com_nIsFWConnect.store(1);
  return rc;
}

namespace {

// Gives FU_ConnectDev the signature that connectFirst and connectDevice expect. This generation
// restarts during the burn when the board asks, so the second argument has no use here.
int connectStd(char* version, int /*burnApp*/) { return FU_ConnectDev(version); }

}  // namespace

int FU_ConnectDevice(char* version, tagBoardInfo* info) {
  // info must not be null, although this path writes nothing into it.
  const int rc = connectDevice("FU_ConnectDevice", version, info, connectStd, 0);
  if (rc == 0) g_com_nFwCntStatus.store(0);
  return rc;
}

int FU_BurnToDevice(int burnType, QByteArray image, tagCommBoardInfo comm, const tagBoardInfo& board) {
  static const char* f = "FU_BurnToDevice";
  // Both are reset before the first check, so a refusal does not leave the figures of an earlier
  // burn on show.
  g_com_nFwBurnStatus.store(-1);
  g_com_nFwPkgWritedNum.store(0);
  // What is known wrong is refused before the board is touched.
  if ((burnType & 1) && image.isEmpty())
    return refuseBurn(f, 13, "  application image of %d bytes refused", static_cast<int>(image.size()));
  if ((burnType & 4) && FU_PrivatePkgCount(board) <= 0)
    return refuseBurn(f, 13, "  private image of %d packages refused", FU_PrivatePkgCount(board));
  if (const int rc = connectFirst(f, "FU_ConnectDev", connectStd, 0)) return rc;
  // The counts must be stored before the next line, which sends the total to the progress display.
  FU_GetTotalPkgNum(burnType, image, board);
  PUB_SS.PostFwStartWritePkg(g_com_nFwTotalPkgNum.load());
  // The part numbers are the bits of burnType; whatever is neither 1 nor 2 is the private
  // configuration.
  const int rc = burnParts(f, burnType, [&](int part) {
    if (part == 1) return FU_WriteAppToDevice(image);
    if (part == 2) return FU_WriteGeneralConfigToDevice(&g_com_stHidDev, comm);
    return FU_WritePrivateConfigToDevice(board);
  });
  if (rc != 0) return rc;
  // Success is stored only after all chosen parts are written, so a reader never sees 0 between
  // two parts.
  g_com_nFwBurnStatus.store(0);
  return 0;
}

int FU_BurnGain_Start(const int* gains) {
  // Null keeps the gains of the last request and only asks for them again. Otherwise gains must
  // point to eight values.
  if (gains != nullptr)
    for (int i = 0; i < 8; ++i) g_com_anGain[i] = gains[i];
  // Release order makes the gains above visible to a thread that reads the 1 with acquire order.
  // Storing the status first could hand over half-written gains.
  g_com_nBurnGainStatus.store(1, std::memory_order_release);
  tessaly::platform::wakePauses();  // a waiting receive thread takes it now
  return 0;
}

int FU_BurnGain_Status() { return g_com_nBurnGainStatus.load(); }

// Works in two calls: fetch 0 posts the request and returns at once, and any other value copies
// the side gains held at that moment. It does not wait for the request, and gains needs room for
// eight values.
int FU_ReadGain_Start(int fetch, int* gains) {
  if (fetch == 0) {
    g_com_nReadGainStatus.store(1);
  } else if (gains != nullptr) {
    for (int i = 0; i < 8; ++i) gains[i] = g_com_anBulkSideGains[i];
  }
  return 0;
}

int FU_ReadGain_Status() { return g_com_nReadGainStatus.load(); }

// ---------------------------------------------------------------------------
// First generation

int FW_ConnectDev(char* fwVersion, int burnApp) {
  static const char* f = "FW_ConnectDev";
  // Filled by the whiteboard handshake; 0xFF stands for a board running its bootloader.
  uint8_t mode = 0;
  if (const int rc = connectApp(f, fwVersion, mode, false)) return rc;
  // The switch is needed only to burn the application. A board already in its bootloader must skip
  // it as well, since the restart would be pointless.
  if (mode == 0xFF || burnApp != 1) {
    LogToDebugFile(DBG_COM, f, 6,
                   mode == 0xFF ? " Bootloader mode already"
                                : "No need to switch to bootloader mode, App is not slected to burn");
    g_com_nIsFWConnect.store(1);
    return 0;
  }
  const uint8_t none[60] = {0};
  // Report 0xE0 sends the board into its bootloader. Its payload is all zero.
  if (FW_HID_DataWrite(&g_com_stHidDev, 0xE0, none, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   Bootloader connect failure");
    g_com_nFwCntStatus.store(3);
    return 3;
  }
  LogToDebugFile(DBG_COM, f, 6, "   Bootloader connect OK");
  // The open handle belongs to the board before its restart, so it is closed and node 0 is opened
  // again by the wait.
  g_com_stHidDev.CloseHID();
  tessaly::platform::exchangePause(kRestartSettleMs);
  if (waitForBootloader(f, &g_com_stHidDev) != 0) return 1;
  if (wbHandshake(f, &g_com_stHidDev, mode, fwVersion) != 0) return 2;
  // An answer to the handshakes does not prove the switch, because the application answers them
  // too. Only the mode tells the two apart.
  if (mode != 0xFF) {
    LogToDebugFile(DBG_COM, f, 3, " Switch to Bootloader mode failed");
    g_com_nFwCntStatus.store(8);
    return 8;
  }
  LogToDebugFile(DBG_COM, f, 6, " FW_WB_HandShake OK, Bootloader mode now");
  // The bootloader wants a handshake of its own, report 0xE5, and the connection counts as made
  // only after it.
  if (FW_HID_DataWrite(&g_com_stHidDev, 0xE5, none, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   Bootloader handshake failure");
    g_com_nFwCntStatus.store(5);
    return 5;
  }
  LogToDebugFile(DBG_COM, f, 6, "   Bootloader handshake OK");
  g_com_nIsFWConnect.store(1);
  return 0;
}

// Reads the configuration packages one by one just to log them; the data goes nowhere else. A
// failed read still matters, as it ends the connection with status 10.
int FW_CfgDataRequest(int cfgType, int pkgCount) {
  static const char* f = "FW_CfgDataRequest";
  for (int i = 0; i < pkgCount; ++i) {
    uint8_t d[FW_CFG_DATA_LEN] = {0};
    const int rc = FW_HID_DataRead(&g_com_stHidDev, 0xE3, i, cfgType, d, FW_REPORT_LEN, 1);
    // An empty area is normal on a board that was never configured, so -2 moves on to the next
    // package.
    if (rc == -2) {
      LogToDebugFile(DBG_COM, f, 3, "   Config data area empty, read next pkg");
      continue;
    }
    if (rc != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   Get Config Data error, PkgIndex:%d", i);
      g_com_nFwCntStatus.store(10);
      return 10;
    }
    LogToDebugFile(DBG_COM, f, 6, "  ConfigType:%d, PkgIndex:%d, data(%s)", cfgType, i,
                   COM_HexForLog(d, FW_CFG_DATA_LEN));
  }
  return 0;
}

int FW_ConnectDevice(char* fwVersion, tagBoardInfo* info) {
  static const char* f = "FW_ConnectDevice";
  // The 1 asks for the bootloader, so after this call the board is no longer running its
  // application.
  if (const int rc = connectDevice(f, fwVersion, info, FW_ConnectDev, 1)) return rc;
  if (FW_CfgDataRequest(FW_CFG_GENERAL, FW_GENERAL_PKG_NUM) != 0) return 1;
  if (FW_CfgDataRequest(FW_CFG_SPECIAL, 3) != 0) return 1;
  // Cleared only once the connection and both dumps have worked, so until then the caller's record
  // is unchanged.
  std::memset(info, 0, sizeof *info);
  if (FW_GetFlashInfo(&g_com_stHidDev, info) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   Get Config info from Flash failed");
    return 1;
  }
  // Flash texts may fill their field without a terminator, so each is cut at the field's width
  // before it is printed with %s.
  auto text = [](const char* p, size_t n) { return std::string(p, strnlen(p, n)); };
  LogToDebugFile(DBG_COM, f, 6, "  Config read from flash:");
  LogToDebugFile(DBG_COM, f, 6, "      subtype:%s", text(info->acSubType, sizeof info->acSubType).c_str());
  LogToDebugFile(DBG_COM, f, 6, "      SN:%s", text(info->serialnum, sizeof info->serialnum).c_str());
  LogToDebugFile(DBG_COM, f, 6, "      bomno:%s", text(info->bomno, sizeof info->bomno).c_str());
  LogToDebugFile(DBG_COM, f, 6, "      expresskey:%d", info->expresskey);
  LogToDebugFile(DBG_COM, f, 6, "      leftHotkeyNum:%d", info->nLeftHotkeyNum);
  LogToDebugFile(DBG_COM, f, 6, "      rightHotkeyNum:%d", info->nRightHotkeyNum);
  LogToDebugFile(DBG_COM, f, 6, "      bottomHotkeyNum:%d", info->nBottomHotkeyNum);
  LogToDebugFile(DBG_COM, f, 6, "      hotkeywidth:%d", info->hotkeywidth);
  LogToDebugFile(DBG_COM, f, 6, "      hotkeyheight:%d", info->hotkeyheight);
  LogToDebugFile(DBG_COM, f, 6, "      hotkeyinterval:%d", info->hotkeyinterval);
  g_com_nFwCntStatus.store(0);
  return 0;
}

void FW_GetTotalPkgNum(int burnType, QByteArray app, const tagBoardInfo& special) {
  // Application packages are counted by the data they carry, FW_APP_DATA_LEN, not by the report
  // length.
  publishPackageCounts("FW_GetTotalPkgNum", burnType, appPackages(app.size(), FW_APP_DATA_LEN), FW_GENERAL_PKG_NUM,
                       FW_SpecialPkgCount(special));
}

namespace {

// 0 when the image can be burnt; else logs its size and returns 6.
int checkAppImage(const char* f, int size) {
  // The upper limit matters because a package index is sent in two bytes; a larger image would
  // make indexes repeat.
  const int pkgs = appPackages(size, FW_APP_DATA_LEN);
  if (size <= 0 || pkgs > FW_MAX_PKG_NUM) {
    LogToDebugFile(DBG_COM, f, 3, "  application image of %d bytes (%d packages) refused", size, pkgs);
    return 6;
  }
  return 0;
}

}  // namespace

int FW_WriteAppToDevice(QByteArray app) {
  static const char* f = "FW_WriteAppToDevice";
  const int size = logAppImage(f, app, FW_APP_DATA_LEN);
  const int pkgs = appPackages(size, FW_APP_DATA_LEN);
  // The size is checked first, so a refused image sends nothing. The command then announces the
  // package count before any package goes out.
  if (checkAppImage(f, size) != 0 || FW_Write_UpgradeCmd(&g_com_stHidDev, FW_CFG_APP, pkgs, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 6, "  upgrade cmd failed");
    g_com_nFwBurnStatus.store(6);
    return 6;
  }
  for (int i = 0; i < pkgs; ++i) {
    uint8_t p[60] = {0};
    // A package starts with the type, the low and the high byte of its index, and the data follows
    // from byte 3. Index 300 is sent as 44 and 1, since 300 = 1 * 256 + 44.
    p[0] = FW_CFG_APP;
    p[1] = static_cast<uint8_t>(i % 256);
    p[2] = static_cast<uint8_t>(i / 256);
    // The second condition stops at the end of the image, so the rest of the last package stays
    // zero.
    for (int k = 0; k < FW_APP_DATA_LEN && i * FW_APP_DATA_LEN + k < size; ++k)
      p[3 + k] = static_cast<uint8_t>(app[i * FW_APP_DATA_LEN + k]);
    if (FW_HID_DataEasyWrite(&g_com_stHidDev, 0xE4, p, FW_REPORT_LEN, 2) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   FW_HID_DataEasyWrite app info failure, PkgIndex:%d", i);
      g_com_nFwBurnStatus.store(7);
      return 7;
    }
    // Set, not added to, which works because the application is the first part of a burn.
    g_com_nFwPkgWritedNum.store(i + 1);
  }
  return 0;
}

int FW_BurnToDevice(int burnType, QByteArray app, const tagBoardInfo& general, const tagBoardInfo& special,
                    const tagKeyBoardInfo& keys) {
  static const char* f = "FW_BurnToDevice";
  g_com_nFwBurnStatus.store(-1);
  g_com_nFwPkgWritedNum.store(0);
  // What is known wrong is refused before the board is touched.
  if ((burnType & 1) && checkAppImage(f, app.size()) != 0) {
    g_com_nFwBurnStatus.store(6);
    return 6;
  }
  if ((burnType & 4) && FW_SpecialPkgCount(special) <= 0)
    return refuseBurn(f, 6, "  special configuration of %d packages refused", FW_SpecialPkgCount(special));
  // The application bit is passed on, so a burn of configuration alone does not force the board
  // into its bootloader.
  if (const int rc = connectFirst(f, "FW_ConnectDev", FW_ConnectDev, burnType & 1)) return rc;
  FW_GetTotalPkgNum(burnType, app, special);
  PUB_SS.PostFwStartWritePkg(g_com_nFwTotalPkgNum.load());
  if (const int rc = burnParts(f, burnType, [&](int part) {
        if (part == 1) return FW_WriteAppToDevice(app);
        if (part == 2) return FW_WriteConfigToDevice(FW_CFG_GENERAL, FW_GENERAL_PKG_NUM, general, keys);
        // Takes the count published just above. It is not zeroed there, because this part runs
        // only when its bit is set.
        return FW_WriteConfigToDevice(FW_CFG_SPECIAL, g_com_nFwSpecCfgTotalPkgNum.load(), special, keys);
      }))
    return rc;
  // 6 covers both configuration bits. Their packages need this extra command to be written to
  // flash, whereas an application burn alone does without it.
  if ((burnType & 6) && FW_FlashWriteCmd(&g_com_stHidDev, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   Flash write command failed");
    g_com_nIsFWConnect.store(0);
    g_com_nFwBurnStatus.store(11);
    return 11;
  }
  // Ends the connection and clears the flag, so the next burn connects again.
  const int rc = FW_BootloaderDisconnect(1);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   FW_BootloaderDisconnect failed");
    g_com_nFwBurnStatus.store(rc);
    g_com_nIsFWConnect.store(0);
    return rc;
  }
  LogToDebugFile(DBG_COM, f, 6, "   FW_BootloaderDisconnect OK");
  g_com_nFwBurnStatus.store(0);
  return 0;
}

int FW_BurnSNToDevice(const char* sn) {
  static const char* f = "FW_BurnSNToDevice";
  g_com_nFwBurnStatus.store(-1);
  if (sn == nullptr) return -1;
  LogToDebugFile(DBG_COM, f, 6, "  connect first");
  char version[30] = {0};
  // Connects anew whatever the flag says, and with 0, so the board stays in the mode it is in.
  int rc = FW_ConnectDev(version, 0);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, f, 3, "FW_ConnectDev failed");
    g_com_nFwBurnStatus.store(rc);
    return rc;
  }
  // Announces a single package of the general configuration, the one that holds the serial number.
  if (FW_Write_UpgradeCmd(&g_com_stHidDev, FW_CFG_GENERAL, 1, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 6, "  upgrade cmd failed");
    g_com_nFwBurnStatus.store(6);
    return 6;
  }
  // Looks at no more than 64 characters, so a text without a terminator is not read without limit.
  const size_t len = strnlen(sn, 64);
  if (len != 14) {
    LogToDebugFile(DBG_COM, f, 6, "  SN(%.*s) lenth(%d) incorrect", 64, sn, static_cast<int>(len));
    return 1;
  }
  uint8_t p[60] = {0};
  // The head is the same as for application packages: the type, then index 6 in the low byte, with
  // the high byte left 0.
  p[0] = FW_CFG_GENERAL;
  p[1] = 6;
  // Copies the 14 characters and their terminator to bytes 3 to 17. The length check above
  // guarantees that the fifteenth byte is the terminator.
  std::memcpy(p + 3, sn, 15);
  if (FW_HID_DataEasyWrite(&g_com_stHidDev, 0xE4, p, FW_REPORT_LEN, 2) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   FW_HID_DataWrite config info failure");
    g_com_nFwBurnStatus.store(7);
    return 7;
  }
  if (FW_FlashWriteCmd(&g_com_stHidDev, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   Flash Write command failed");
    g_com_nFwBurnStatus.store(11);
    return 11;
  }
  // The flash write has already been accepted here, so a failed disconnect is logged and clears
  // the flag but does not turn the result into a failure.
  if (FW_BootloaderDisconnect(1) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   FW_BootloaderDisconnect failed");
    g_com_nIsFWConnect.store(0);
  } else {
    LogToDebugFile(DBG_COM, f, 6, "   FW_BootloaderDisconnect OK");
  }
  g_com_nFwBurnStatus.store(0);
  return 0;
}

// Sends mode as the first payload byte: the burns use 1 and a plain disconnect uses 0. If the
// report cannot be sent, the device stays open and the flag unchanged, so callers clear the flag
// themselves.
int FW_BootloaderDisconnect(int mode) {
  g_com_nFwDisCntStatus.store(-1);
  uint8_t p[60] = {0};
  p[0] = static_cast<uint8_t>(mode);
  if (FW_HID_DataWrite(&g_com_stHidDev, 0xE1, p, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "   Bootloader disconnect failure");
    g_com_nFwDisCntStatus.store(4);
    return 4;
  }
  // Closed only after the report is out, since the report travels over this device.
  if (g_com_stHidDev.IsOpenHID()) g_com_stHidDev.CloseHID();
  g_com_nIsFWConnect.store(0);
  g_com_nFwDisCntStatus.store(0);
  return 0;
}

int FW_DisConnectDevice() { return FW_BootloaderDisconnect(0); }

// Finds the board again, shakes hands on node 0 and sends report 0xEE to leave the bootloader. It
// neither touches the connection flag nor closes the device; CloseHidBulkDev can do the latter.
int FW_SwitchToAppMode() {
  static const char* f = "FW_SwitchToAppMode";
  int type = -1;
  if (DetectHidDevice_Start(&type) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "  DetectHidDevice_Start failed");
    return 1;
  }
  if (COMMON_HID_Handshake(0, &g_com_stHidDev) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "  Bootloader COMMON_HID_Handshake failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "  Bootloader COMMON_HID_Handshake OK");
  const uint8_t none[60] = {0};
  if (FW_HID_DataWrite(&g_com_stHidDev, 0xEE, none, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   switch to app mode failure");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "   switch to app mode OK");
  return 0;
}

void CloseHidBulkDev() {
  // The test makes repeated calls harmless.
  if (g_com_stHidDev.IsOpenHID()) g_com_stHidDev.CloseHID();
}
