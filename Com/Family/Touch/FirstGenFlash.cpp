/*
 * Reads and writes the numbered configuration packages in a touch board's flash over 64-byte HID
 * reports, and holds the counters that show a burn's progress. An exchange sends one request, then
 * polls until a matching echo comes or the window closes. The calibration and single-byte writes
 * take three steps in order: the upgrade command with type and package count, the packages, then
 * the flash write command. FW_WriteConfigToDevice does the first two steps. Readers give 0 for
 * data, 1 for failure and -2 for a package that was never written, and callers depend on that
 * difference.
 */
#include "Com/Family/Touch/FirstGenFlash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashReaders.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/Pause.h"

// FW_WriteConfigToDevice writes through this shared device, while the other functions take theirs
// as an argument, so it must be open before a configuration burn.
HIDDevice g_com_stHidDev;
std::atomic<int> g_com_nIsFWConnect{0};
std::atomic<int> g_com_nFwCntStatus{-1};
// Starts at -1; a failed configuration write leaves 6 here for the upgrade command or 7 for a
// package.
std::atomic<int> g_com_nFwBurnStatus{-1};
std::atomic<int> g_com_nFwDisCntStatus{-1};
std::atomic<int> g_com_nFwPkgWritedNum{0};
std::atomic<int> g_com_nFwTotalPkgNum{0};
std::atomic<int> g_com_nFwAppTotalPkgNum{0};
std::atomic<int> g_com_nFwGenCfgTotalPkgNum{0};
std::atomic<int> g_com_nFwSpecCfgTotalPkgNum{0};
std::atomic<int> g_com_nIrSetGainStatus{-1};
std::atomic<int> g_com_nIrSetGainValue{-1};
std::atomic<int> g_nIRGainValue{0};
// Set when FW_GetFlashInfo reads the flash and left alone by FW_WriteFlashCapLMD, so it keeps the
// value read while g_nCapSenValue follows later changes.
std::atomic<int> g_nCapSenValueAppStart{0};

int FW_Connect_Status() { return g_com_nFwCntStatus.load(); }
int FW_Burn_Status() { return g_com_nFwBurnStatus.load(); }
int FW_Disconnect_Status() { return g_com_nFwDisCntStatus.load(); }
int FW_PkgWrited_Num() { return g_com_nFwPkgWritedNum.load(); }

namespace {

// The special area travels in a record's extra bytes: the count at 32..35,
// the packages from 36 on.
constexpr int kSpecialCountAt = 32;
constexpr int kSpecialDataAt = 36;

// Low byte first: 0x34 0x12 gives 52 + 18 * 256 = 4660. The result lies in 0..65535, so a sign is
// not kept.
int le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// The 64-byte request 02 cmd 01 00 + params (60 bytes), written with len
// (clamped to the report); the count written.
int sendRequest(HIDDevice* dev, uint8_t cmd, const uint8_t* params, int len, uint8_t* request) {
  // The whole report is built whatever len is, so the caller can log it in full. For the same
  // reason params must have 60 readable bytes even when len is smaller.
  std::memset(request, 0, FW_REPORT_LEN);
  request[0] = 0x02;
  request[1] = cmd;
  request[2] = 0x01;
  request[3] = 0x00;
  if (params != nullptr) std::memcpy(request + 4, params, FW_REPORT_LEN - 4);
  return dev->WriteHID(request, std::min(len, FW_REPORT_LEN));
}

bool isEcho(const uint8_t* r, int n, uint8_t cmd) {
  // A reply has 08 in byte 2 where the request had 01. The length test matters because the read
  // buffer is zeroed: without it, bytes 3 and 4 of a shorter read would match by themselves.
  return n >= 5 && r[0] == 0x02 && r[1] == cmd && r[2] == 0x08 && r[3] == 0x00 && r[4] == 0x00;
}

// Reads every pollMs, each read logged as f's, until take finds the answer
// (and gives the exchange's result) or the exchange's window has passed (1).
template <typename Take>
int awaitAnswer(HIDDevice* dev, const char* f, int len, int pollMs, Take take) {
  // The clock starts here, after the request and any first wait, so neither uses up the window. It
  // is tested before each pause, so the last read may end a little after the window.
  const int start = Pub_GetCurrentTimeClick();
  while (COM_GetTimeInterval(start) <= FW_EXCHANGE_TIMEOUT_MS) {
    // The pause comes before the read to give the board time to answer. If it returns true, the
    // exchange ends as a failure.
    if (tessaly::platform::exchangePause(pollMs)) return 1;
    // Zeroed anew for each read, so bytes of an earlier, longer report cannot be taken for part of
    // this one.
    uint8_t r[FW_REPORT_LEN] = {0};
    const int n = dev->ReadHID(r, std::min(len, FW_REPORT_LEN));
    // A failed read does not end the exchange; the answer may still come within the window.
    if (n <= 0) {
      LogToDebugFile(DBG_COM, f, 3, "read failed.");
      continue;
    }
    LogToDebugFile(DBG_COM, f, 6, "return [%d](%s)", n, COM_HexForLog(r, n));
    // An empty result from take means the report is not the awaited one, such as a late echo of
    // another command. It is dropped and polling goes on.
    if (const std::optional<int> rc = take(r, n)) return *rc;
  }
  return 1;
}

// Waits for the echo of cmd, first after firstWaitMs, then every pollMs.
int waitEcho(HIDDevice* dev, uint8_t cmd, int len, int firstWaitMs, int pollMs, bool sleepFirst) {
  // The first wait comes on top of the poll pause: the upgrade command waits 2000 ms, then 2 ms
  // before its first read.
  if (sleepFirst && tessaly::platform::exchangePause(firstWaitMs)) return 1;
  return awaitAnswer(dev, "FW_HID_DataWrite", len, pollMs,
                     [cmd](const uint8_t* r, int n) { return isEcho(r, n, cmd) ? std::optional<int>(0) : std::nullopt; });
}

int writeExchange(HIDDevice* dev, uint8_t cmd, const uint8_t* params, int len, int firstWaitMs, int pollMs,
                  bool easy) {
  // Bad arguments give the same 1 as a failed write or a missing echo. The request is sent once,
  // so repeating it is up to the caller.
  if (dev == nullptr || params == nullptr || len <= 0) return 1;
  uint8_t q[FW_REPORT_LEN];
  const int sent = sendRequest(dev, cmd, params, len, q);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, "FW_HID_DataWrite", 3, "   write failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, "FW_HID_DataWrite", 6, "write[%d](%s)", sent, COM_HexForLog(q, FW_REPORT_LEN));
  return waitEcho(dev, cmd, len, firstWaitMs, pollMs, easy);
}

// A package of type 2 read with poll 2 ms.
int readGeneral(HIDDevice* dev, int pkg, uint8_t* out) {
  return FW_HID_DataRead(dev, 0xE3, pkg, FW_CFG_GENERAL, out, FW_REPORT_LEN, 2);
}

// Writes one package (params: type, index, data) with the 2 ms first wait.
int writePackage(HIDDevice* dev, const uint8_t* params) {
  return FW_HID_DataEasyWrite(dev, 0xE4, params, FW_REPORT_LEN, 2);
}

void putPoint(uint8_t* p, const tagPoint& pt) {
  // Splits each coordinate low byte first: x = 1000 is stored as 232, 3, and FW_SetConnCaliInfo
  // joins it again as 232 + 256 * 3. Two bytes hold 0..65535.
  p[0] = static_cast<uint8_t>(pt.x % 256);
  p[1] = static_cast<uint8_t>(pt.x / 256);
  p[2] = static_cast<uint8_t>(pt.y % 256);
  p[3] = static_cast<uint8_t>(pt.y / 256);
}

// Text of at most size bytes, for a log line.
std::string bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// ---------------------------------------------------------------------------
// Exchanges

int FW_HID_DataRead(HIDDevice* dev, uint8_t cmd, int pkgIndex, int cfgType, uint8_t* out, int len, int pollMs) {
  static const char* f = "FW_HID_DataRead";
  // out must have room for FW_CFG_DATA_LEN bytes whatever len says, and it is written just when
  // the result is 0.
  if (dev == nullptr || out == nullptr || len <= 0) return 1;
  uint8_t params[60] = {0};
  params[0] = static_cast<uint8_t>(cfgType);
  // The index goes low byte first: package 300 is sent as 44, 1.
  params[1] = static_cast<uint8_t>(pkgIndex % 256);
  params[2] = static_cast<uint8_t>(pkgIndex / 256);
  uint8_t q[FW_REPORT_LEN];
  const int sent = sendRequest(dev, cmd, params, len, q);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "write [%d](%s)", sent, COM_HexForLog(q, FW_REPORT_LEN));
  return awaitAnswer(dev, f, len, pollMs, [&](const uint8_t* r, int n) -> std::optional<int> {
    // A reply carries the type in byte 5 and its data up to byte 57.
    if (!isEcho(r, n, cmd) || n < 6 || r[5] != static_cast<uint8_t>(cfgType)) return std::nullopt;
    // Tested before the length check below, so a short reply for an empty package still ends the
    // exchange with -2 and does not run into the timeout.
    if (n >= 8 && r[6] == 0xFF && r[7] == 0xFF) {
      LogToDebugFile(DBG_COM, f, 6, " read empty data (PkgIndex:FF FF)");
      return -2;
    }
    if (n < 8 + FW_CFG_DATA_LEN) return std::nullopt;  // too short to carry the data
    std::memcpy(out, r + 8, FW_CFG_DATA_LEN);
    return 0;
  });
}

int FW_HID_DataWrite(HIDDevice* dev, uint8_t cmd, const uint8_t* params, int len) {
  // No first wait and a read every 80 ms, against the 2 ms polls of FW_HID_DataEasyWrite.
  return writeExchange(dev, cmd, params, len, 0, 80, false);
}

int FW_HID_DataEasyWrite(HIDDevice* dev, uint8_t cmd, const uint8_t* params, int len, int waitMs) {
  // Waits waitMs once, then polls every 2 ms, so a slow command can have a long first wait and
  // still be answered promptly.
  return writeExchange(dev, cmd, params, len, waitMs, 2, true);
}

int FW_DataWriteReplyChk(HIDDevice* dev, int cfgType, int pkgIndex, int len) {
  static const char* f = "FW_DataWriteReplyChk";
  if (dev == nullptr || len <= 0) return 1;
  // One pause and one read, with no polling: a report that belongs to something else gives 1 at
  // once.
  if (tessaly::platform::exchangePause(80)) return 1;
  uint8_t r[FW_REPORT_LEN] = {0};
  const int n = dev->ReadHID(r, std::min(len, FW_REPORT_LEN));
  if (n <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "return [%d](%s)", n, COM_HexForLog(r, n));
  // Stricter than the echo test of the write exchange, as the reply must also name the same type
  // and package index.
  if (isEcho(r, n, 0xE4) && n >= 8 && r[5] == static_cast<uint8_t>(cfgType) &&
      r[6] == static_cast<uint8_t>(pkgIndex % 256) && r[7] == static_cast<uint8_t>(pkgIndex / 256)) {
    LogToDebugFile(DBG_COM, f, 6, "correct return [%d](%s)", n, COM_HexForLog(r, n));
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Readers

int FW_GetFlashState(HIDDevice* dev) {
  if (dev == nullptr) return 1;
  uint8_t data[FW_CFG_DATA_LEN] = {0};
  // An empty package (-2) lands here too, so 1 means either a failed read or a package 3 that was
  // never written.
  if (readGeneral(dev, 3, data) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read FLASH INIT failed.");
    return 1;
  }
  // The mark that FW_WriteConfigByPkg puts in package 3: 7 if it is there, 4 if the package holds
  // something else.
  if (std::memcmp(data, "TSLHID", 6) == 0) return 7;
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "can't find (TSLHID) flag.");
  return 4;
}

int FW_GetFlashInfo(HIDDevice* dev, tagBoardInfo* info) {
  static const char* f = "FW_GetFlashInfo";
  // info->boardtype must be set before the call: it decides below whether the special area is
  // read, and nothing here fills it. After a result of 1, info keeps the fields read up to the
  // failure.
  if (dev == nullptr || info == nullptr) return 1;
  using Take = void (*)(const uint8_t* d, tagBoardInfo* info);
  // The general packages in their order; an empty one (never written) is
  // passed over, a failed read ends the dump.
  static const struct {
    int pkg;
    const char* failed;
    Take take;
  } kPackages[] = {
      {4, "read subtype failed.",
       [](const uint8_t* d, tagBoardInfo* i) {
         std::memcpy(i->acSubType, d, 12);
         i->acSubType[19] = 0;
         LogToDebugFile(DBG_COM, f, 6, "read subtype(%s) OK.", bounded(i->acSubType, sizeof i->acSubType).c_str());
       }},
      {5, "read bomno failed.",
       [](const uint8_t* d, tagBoardInfo* i) {
         std::memcpy(i->bomno, d, 15);
         i->bomno[15] = 0;
         LogToDebugFile(DBG_COM, f, 6, "read bomno(%s) OK.", bounded(i->bomno, sizeof i->bomno).c_str());
       }},
      {6, "read sn failed.",
       [](const uint8_t* d, tagBoardInfo* i) {
         // Copies up to the first 0xFF, at most 30 bytes, and the last byte copied gives way to
         // the terminator. With the first 0xFF at d[15], n is 15 and serialnum[14] becomes 0,
         // which leaves 14 characters. With 0xFF at d[0] the field stays as it was.
         int n = 0;
         while (n < 30 && n < FW_CFG_DATA_LEN && d[n] != 0xFF) ++n;
         std::memcpy(i->serialnum, d, static_cast<size_t>(n));
         if (n > 0) i->serialnum[n - 1] = 0;
         LogToDebugFile(DBG_COM, f, 6, "read sn(%s) OK.", bounded(i->serialnum, sizeof i->serialnum).c_str());
       }},
      {7, "read default parameters failed.",
       [](const uint8_t* d, tagBoardInfo* i) {
         // One byte for each field, in the order in which case 7 of FW_WriteConfigByPkg writes
         // them; a change to one list needs the same change in the other.
         int32_t* fields[] = {&i->expresskey, &i->nLeftHotkeyNum, &i->nRightHotkeyNum, &i->nBottomHotkeyNum,
                              &i->hardkeynum,  &i->hotkeywidth,    &i->hotkeyheight,     &i->hotkeyinterval,
                              &i->maxpoints};
         for (int k = 0; k < 9; ++k) *fields[k] = d[k];
         LogToDebugFile(DBG_COM, f, 6, "read default parameters OK.");
       }},
      {8, "read display params failed.",
       [](const uint8_t* d, tagBoardInfo* i) {
         i->SCRX0 = le16(d);
         i->SCRY0 = le16(d + 2);
         i->SCRX1 = le16(d + 4);
         i->SCRY1 = le16(d + 6);
         LogToDebugFile(DBG_COM, f, 3, "read display params OK.");
       }},
      {12, "read gesture params failed.",
       [](const uint8_t* d, tagBoardInfo* i) {
         // The gesture flag takes one byte, so the two 16-bit values start at the odd offsets 1
         // and 3, as in case 12 of the writer.
         i->supportges = d[0];
         i->gesstartY = le16(d + 1);
         i->gesendy = le16(d + 3);
         LogToDebugFile(DBG_COM, f, 6,
                        "read gesture params OK, supportGesture(%d), GestureStartY(%d), GestureEndY(%d)",
                        i->supportges, i->gesstartY, i->gesendy);
       }},
  };
  uint8_t d[FW_CFG_DATA_LEN];
  for (const auto& p : kPackages) {
    std::memset(d, 0, sizeof d);
    const int rc = readGeneral(dev, p.pkg, d);
    if (rc == 1) {
      LogToDebugFile(DBG_COM, f, 3, "%s", p.failed);
      return 1;
    }
    // With -2 the package's fields in info keep what the caller had in them.
    if (rc == 0) p.take(d, info);
  }
  // Compared with 1 and not with 0, so an empty gain package is no failure and leaves the earlier
  // gains in place.
  if (FW_GetSideGainFromFlash(dev, g_com_anBulkSideGains) == 1) {
    LogToDebugFile(DBG_COM, f, 6, "read side gain failed.");
    return 1;
  }
  // For other board types the special area is not read and the two global values below stay
  // unchanged.
  if (info->boardtype == BOARD_CAP || info->boardtype == BOARD_IR_MULTI2) {
    std::memset(d, 0, sizeof d);
    const int rc = FW_HID_DataRead(dev, 0xE3, 0, FW_CFG_SPECIAL, d, FW_REPORT_LEN, 2);
    if (rc == 1) {
      LogToDebugFile(DBG_COM, f, 3, info->boardtype == BOARD_CAP ? "read cap special config PKGIndex 0 failed."
                                                          : "read IR special config PKGIndex 0 failed.");
      return 1;
    }
    if (rc == 0 && info->boardtype == BOARD_CAP) {
      // Byte 1 of special package 0, the same byte that FW_WriteFlashCapLMD changes.
      g_nCapSenValue.store(d[1]);
      g_nCapSenValueAppStart.store(d[1]);
      LogToDebugFile(DBG_COM, f, 6, "read cap sensitive param(%d) OK", d[1]);
    } else if (rc == 0) {
      // Byte 44 is also the one FW_WriteFlashIRGain changes, so the two offsets must stay equal.
      g_nIRGainValue.store(d[44]);
      LogToDebugFile(DBG_COM, f, 6, "read IR gain param(%d) OK", d[44]);
    }
  }
  return 0;
}

int FW_GetSideGainFromFlash(HIDDevice* dev, int* gains) {
  if (gains == nullptr) return 1;
  uint8_t d[FW_CFG_DATA_LEN] = {0};
  const int rc = readGeneral(dev, 13, d);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read gain params failed.");
    // Passes -2 on as it is, because FW_GetFlashInfo accepts an empty package but not a failed
    // read.
    return rc;
  }
  // The flash holds the gains counted down from 7: a stored 2 becomes gain 5 and a stored 7
  // becomes 0.
  for (int i = 0; i < 4; ++i) gains[i] = 7 - d[i];
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "  read gain params OK, (%d, %d, %d, %d)", gains[0], gains[1], gains[2],
                 gains[3]);
  return 0;
}

int FW_IRMULT_GetFirmwareName(HIDDevice* dev, tagConnectInfo& info) {
  if (dev == nullptr) return 1;
  uint8_t d[FW_CFG_DATA_LEN] = {0};
  const int rc = FW_HID_DataRead(dev, 0xE3, 0, FW_CFG_SPECIAL, d, FW_REPORT_LEN, 2);
  // An empty package counts as success, and the name in info stays as it was.
  if (rc == -2) return 0;
  if (rc != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read firmwarename failed.");
    return 1;
  }
  // Fills the whole array and adds no terminator, which is why the log line goes through bounded.
  std::memcpy(info.FirmwareName, d + 23, sizeof info.FirmwareName);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read firmwarename(%s) OK.",
                 bounded(info.FirmwareName, sizeof info.FirmwareName).c_str());
  return 0;
}

int FW_SetConnCaliInfo(HIDDevice* dev, tagConnectInfo* info, tagPoint* points) {
  static const char* f = "FW_SetConnCaliInfo";
  // points must have room for 17 entries.
  if (dev == nullptr || info == nullptr || points == nullptr) return 1;
  // Points 0..11 in package 10, 12..16 in package 11.
  static const struct {
    int pkg, first, count;
    const char* name;
  } kGroups[] = {{10, 0, 12, "FW_CAL1_PKG"}, {11, 12, 5, "FW_CAL2_PKG"}};
  for (const auto& g : kGroups) {
    uint8_t d[FW_CFG_DATA_LEN] = {0};
    const int rc = HID_ReadCalibrationPackage(f, g.pkg, [&] { return readGeneral(dev, g.pkg, d); });
    if (rc == -2) {
      // When package 11 is the empty or failing one, points 0..11 have already been overwritten,
      // so the array is complete just when the result is 0.
      LogToDebugFile(DBG_COM, f, 3, "   read calibrate info OK but return all 0xFF");
      return -2;
    }
    if (rc != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   Read Calibrate info from Flash failed, pkgIndex:%d, %s", g.pkg, g.name);
      return 1;
    }
    for (int i = 0; i < g.count; ++i) {
      // Four bytes for each point, x before y: in package 11, i = 1 reads bytes 4..7 into
      // points[13].
      points[g.first + i].x = d[4 * i] + 256 * d[4 * i + 1];
      points[g.first + i].y = d[4 * i + 2] + 256 * d[4 * i + 3];
    }
  }
  LogToDebugFile(DBG_COM, f, 6, "   Read Calibrate info from Flash success");
  return 0;
}

int FW_OrganizeConfigDataByByteIndexOfPkg(HIDDevice* dev, int cfgType, int pkgIndex, int byteIndex, uint8_t value,
                                          uint8_t* pkg) {
  static const char* f = "FW_OrganizeConfigDataByByteIndexOfPkg";
  if (dev == nullptr || pkg == nullptr) return 1;
  // Beyond these four bytes, a read that fails leaves pkg as the caller passed it, and the log
  // line below prints the full package. Pass a zeroed buffer of FW_CFG_DATA_LEN bytes.
  std::memset(pkg, 0, 4);
  const int rc = FW_HID_DataRead(dev, 0xE3, pkgIndex, cfgType, pkg, FW_REPORT_LEN, 1);
  LogToDebugFile(DBG_COM, f, 6, "  ConfigType:%d, PkgIndex:%d, data(%s)", cfgType, pkgIndex,
                 COM_HexForLog(pkg, FW_CFG_DATA_LEN));
  if (rc == 0) {
    // An index outside the package changes no byte, and the result is still 0 with the data as
    // read.
    if (byteIndex >= 0 && byteIndex < FW_CFG_DATA_LEN) pkg[byteIndex] = value;
    return 0;
  }
  if (rc == -2) {
    LogToDebugFile(DBG_COM, f, 3, "   Config data area empty");
    return -2;
  }
  LogToDebugFile(DBG_COM, f, 3, "   Get Config Data error, PkgIndex:%d", pkgIndex);
  // A failed read is 10 here, apart from the -2 for an empty area and the 1 for null arguments.
  return 10;
}

int FW_GetFirmwareVer(const uint8_t* a, char* out) {
  if (a == nullptr || out == nullptr) return -1;
  // Bytes 3..10 as eight hex pairs with seven dots make 23 characters and the terminator. out
  // still needs 30 bytes, because that is the size given to snprintf.
  std::snprintf(out, 30, "%02X.%02X.%02X.%02X.%02X.%02X.%02X.%02X", a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
  return 0;
}

// ---------------------------------------------------------------------------
// Shared by both burns

int FW_DetectHidDevice_Start() {
  g_nHidDevIndex = 0;
  return 0;
}

int COMMON_HID_Handshake(unsigned int index, HIDDevice* dev) {
  static const char* f = "COMMON_HID_Handshake";
  if (dev == nullptr) return -1;
  char name[256] = {0};
  // The path is built for the log; the device is opened by the bare index below.
  std::snprintf(name, sizeof name, "%s%u", "/dev/tslwb-hid", index);
  // The transport names nodes by their index: the path's index is the node.
  char node[16];
  std::snprintf(node, sizeof node, "%u", index);
  const int opened = dev->OpenHID(node);
  if (opened <= 0) {
    // Each failure after the null check closes the device. On 0 it stays open, and closing it is
    // up to the caller.
    dev->CloseHID();
    LogToDebugFile(DBG_COM, f, 3, "open hid failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "open (%s) OK.", name);
  uint8_t type = 0;
  if (HID_HandShake(dev, &type, HID_REQUEST_LEN) != 0) {
    dev->CloseHID();
    LogToDebugFile(DBG_COM, f, 3, "hid handshake failed.");
    return 2;
  }
  LogToDebugFile(DBG_COM, f, 6, "hid handshake OK.");
  return 0;
}

int FW_WB_HandShake(HIDDevice* dev, uint8_t& mode, char* fwVersion, int /*len*/, uint8_t* answerOut) {
  static const char* f = "FW_WB_HandShake";
  if (dev == nullptr || fwVersion == nullptr) return 1;
  uint8_t a[HID_ANSWER_LEN] = {0};
  if (HID_WB_Exchange(dev, a) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "wb handshake failed");
    return 1;
  }
  // mode and answerOut are filled before the protocol check, so a board with the old protocol
  // returns 1 but still reports both. fwVersion is written just on success.
  mode = a[2];
  if (answerOut != nullptr) std::memcpy(answerOut, a, HID_ANSWER_LEN);
  if (a[17] != 1) {
    LogToDebugFile(DBG_COM, f, 3, "   old burn protocol");
    return 1;
  }
  FW_GetFirmwareVer(a, fwVersion);
  // Reached once byte 17 has shown the newer protocol, so an old board's answer does not replace
  // the stored addresses.
  HID_WB_StoreFlashAddresses(a);
  LogToDebugFile(DBG_COM, f, 6, "OK");
  return 0;
}

// ---------------------------------------------------------------------------
// Writes

int FW_Write_UpgradeCmd(HIDDevice* dev, int cfgType, int pkgCount, int len) {
  // Type 0 and a count of 0 are refused, so a write with nothing to send stops before the board is
  // told of it.
  if (dev == nullptr || cfgType <= 0 || pkgCount <= 0 || len <= 0) return 1;
  uint8_t params[60] = {0};
  // The board learns the type and number of packages before they come, so pkgCount has to match
  // what the caller sends next.
  params[0] = static_cast<uint8_t>(cfgType);
  params[1] = static_cast<uint8_t>(pkgCount % 256);
  params[2] = static_cast<uint8_t>(pkgCount / 256);
  // Polling starts after 2 seconds, unlike the 2 ms first wait of a single package.
  if (FW_HID_DataEasyWrite(dev, 0xE2, params, len, 2000) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "   write upgrade cmd failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "   write upgrade cmd OK");
  return 0;
}

// Last step of a flash write, sent with empty parameters. It gives 12 for a null device and 11 for
// a failed exchange, which callers pass on beside their own 6 and 7.
int FW_FlashWriteCmd(HIDDevice* dev, int len) {
  if (dev == nullptr) return 12;
  const uint8_t params[60] = {0};
  if (FW_HID_DataWrite(dev, 0xEE, params, len) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "   Flash write command failed");
    return 11;
  }
  return 0;
}

int FW_SetFlashCalibrateInfo(HIDDevice* dev, tagPoint* points) {
  static const char* f = "FW_SetFlashCalibrateInfo";
  if (dev == nullptr || points == nullptr) return 12;
  for (int i = 0; i < 17; ++i)
    LogToDebugFile(DBG_COM, f, 6, "  Point[%2d], (x=%5d, y=%5d)", i, points[i].x, points[i].y);
  // The 2 stands for packages 10 and 11, which the loop below sends.
  if (FW_Write_UpgradeCmd(dev, FW_CFG_GENERAL, 2, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 6, "  upgrade cmd failed");
    return 6;
  }
  for (int pkg = 10; pkg <= 11; ++pkg) {
    uint8_t params[60] = {0};
    params[0] = FW_CFG_GENERAL;
    params[1] = static_cast<uint8_t>(pkg);
    // The same split as in FW_SetConnCaliInfo, points 0..11 and then 12..16; both must change
    // together or points come back in the wrong places.
    const int first = pkg == 10 ? 0 : 12;
    const int count = pkg == 10 ? 12 : 5;
    // Data starts at byte 3, after the type and the two index bytes. The twelfth point takes bytes
    // 47..50, which fits the 60 bytes of params.
    for (int i = 0; i < count; ++i) putPoint(params + 3 + 4 * i, points[first + i]);
    if (writePackage(dev, params) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   FW_HID_DataWrite calibrate info failure, PkgIndex:%d", pkg);
      return 7;
    }
  }
  // Sent once, after both packages have been echoed; a failure in either returns earlier and the
  // command is not sent.
  const int rc = FW_FlashWriteCmd(dev, FW_REPORT_LEN);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   Flash Write command failed");
    return rc;
  }
  LogToDebugFile(DBG_COM, f, 6, "  Set Calibrate Info to Flash OK");
  return 0;
}

namespace {

// Read-modify-write of one byte of special package 0, committed.
int writeSpecialByte(HIDDevice* dev, int byteIndex, int value) {
  static const char* f = "FW_WriteFlashByte";
  uint8_t pkg[FW_CFG_DATA_LEN] = {0};
  // The board takes whole packages, so the old one is read first to keep its other bytes. An empty
  // area is refused like a failed read, with 1, since there is nothing to merge with. Only the low
  // byte of value is stored.
  if (FW_OrganizeConfigDataByByteIndexOfPkg(dev, FW_CFG_SPECIAL, 0, byteIndex, static_cast<uint8_t>(value), pkg) !=
      0) {
    LogToDebugFile(DBG_COM, f, 3, " Organize Config data by byte index and byte data error");
    return 1;
  }
  if (FW_Write_UpgradeCmd(dev, FW_CFG_SPECIAL, 1, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 6, "  upgrade cmd failed");
    return 6;
  }
  uint8_t params[60] = {0};
  // Bytes 1 and 2 stay 0 and so name package 0, the one just read.
  params[0] = FW_CFG_SPECIAL;
  std::memcpy(params + 3, pkg, FW_CFG_DATA_LEN);
  if (writePackage(dev, params) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   FW_HID_DataWrite config info failure");
    return 7;
  }
  const int rc = FW_FlashWriteCmd(dev, FW_REPORT_LEN);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   Flash Write command failed");
    return rc;
  }
  return 0;
}

}  // namespace

int FW_WriteFlashIRGain(HIDDevice* dev, int seq, int gain) {
  // seq is checked for its sign and has no other effect.
  if (dev == nullptr || seq < 0) return -1;
  const int rc = writeSpecialByte(dev, 44, gain);
  if (rc == 0) LogToDebugFile(DBG_COM, __FUNCTION__, 6, "save ir gain info(%d) OK", gain);
  return rc;
}

int FW_WriteFlashCapLMD(HIDDevice* dev, int seq, int cmdType, int value) {
  if (dev == nullptr || seq < 0) return -1;
  // Refused before the global value changes, so this call leaves both memory and flash as they
  // were.
  if (cmdType == 1) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid cmd");
    return -1;
  }
  // Set before the flash is written, so the new value holds in memory even when the write fails;
  // the result speaks for the flash alone.
  g_nCapSenValue.store(value);
  const int rc = writeSpecialByte(dev, 1, value);
  if (rc == 0) LogToDebugFile(DBG_COM, __FUNCTION__, 6, "save cap lmd info(%d) OK", value);
  return rc;
}

int FW_IRAdjustGain_Start(int gain) {
  // Outside 0..7 nothing is stored, so a gain requested earlier stays as it is.
  if (gain < 0 || gain > 7) return -1;
  g_com_nIrSetGainValue.store(gain);
  // The status goes last and with release order, so a thread that loads it with acquire and finds
  // this 1 also sees the gain stored above. Swapping the two stores could pair the request with an
  // old gain.
  g_com_nIrSetGainStatus.store(1, std::memory_order_release);
  tessaly::platform::wakePauses();  // a waiting receive thread takes it now
  return 0;
}

int FW_IRAdjustGain_Status() { return g_com_nIrSetGainStatus.load(); }

int FW_SpecialPkgCount(const tagBoardInfo& info) {
  int32_t count = 0;
  // Copied bytewise because the count lies at an offset in a byte area, where a direct int32_t
  // read would depend on its alignment and type.
  std::memcpy(&count, info.extraparm + kSpecialCountAt, 4);  // little-endian host
  const long room = static_cast<long>(sizeof info.extraparm) - kSpecialDataAt;
  // The count comes from the record's own data, so it is held against the bytes that follow it.
  // The product is formed in long to leave room for large counts.
  if (count < 0 || static_cast<long>(count) * FW_CFG_DATA_LEN > room) return -1;
  return count;
}

int FW_SetHotkeyInfo(int pkgIndex, QList<uchar>& out, const tagBoardInfo& info, const tagKeyBoardInfo& keys) {
  uint8_t d[FW_CFG_DATA_LEN] = {0};
  int skip = 0, pos = 0;
  for (int slot = 0; slot < MAX_KEYBOARD_KEYS; ++slot) {
    if (keys.nTotalKeyNum == 0 && info.boardtype <= BOARD_EMIR) break;  // types up to 7 without keys have none
    if (keys.nSeqNo[slot] == 0) continue;
    // Package 15 passes over the three used slots that package 14 carries. With slots 0, 2, 5 and
    // 7 in use, package 14 holds 0, 2 and 5, and package 15 holds 7.
    if (pkgIndex == 15 && skip < 3) {
      ++skip;
      continue;
    }
    if (pos >= 3) break;
    // Thirteen bytes for each key and at most three keys, so the last one ends at byte 38.
    uint8_t* k = d + pos * 13;
    // Sorts the corners so that the smaller coordinates go first, whichever way round the key was
    // recorded.
    const int x0 = std::min(keys.X0[slot], keys.X1[slot]), x1 = std::max(keys.X0[slot], keys.X1[slot]);
    const int y0 = std::min(keys.Y0[slot], keys.Y1[slot]), y1 = std::max(keys.Y0[slot], keys.Y1[slot]);
    // The key's place in this package, 0..2, not its slot number.
    k[0] = static_cast<uint8_t>(pos);
    const int vals[] = {x0, y0, x1, y1};
    for (int i = 0; i < 4; ++i) {
      // Low byte first: x0 = 300 fills k[1] with 44 and k[2] with 1.
      k[1 + 2 * i] = static_cast<uint8_t>(vals[i] & 0xFF);
      k[2 + 2 * i] = static_cast<uint8_t>((vals[i] >> 8) & 0xFF);
    }
    k[9] = keys.K0[slot];
    k[10] = keys.K1[slot];
    k[11] = keys.K3[slot];
    k[12] = static_cast<uint8_t>(keys.nTotalKeyNum);
    LogToDebugFile(DBG_COM, __FUNCTION__, 7,
                   "PkgIndex(%d), ulIndex(%d), X0[%d],Y0[%d],X1[%d],Y1[%d],K0[%d],K1[%d],K3[%d],keynum[%d], "
                   "keysendednum[%d]",
                   pkgIndex, slot, keys.X0[slot], keys.Y0[slot], keys.X1[slot], keys.Y1[slot], keys.K0[slot],
                   keys.K1[slot], keys.K3[slot], keys.nTotalKeyNum, pos);
    ++pos;
  }
  // Appends a full package, zeros after the last key, and does not clear the list, so the caller
  // must pass an empty one.
  for (uint8_t b : d) out.append(b);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set key info OK.");
  return 0;
}

int FW_WriteConfigByPkg(HIDDevice* dev, int pkgIndex, int cfgType, const tagBoardInfo& info,
                        const tagKeyBoardInfo& keys) {
  static const char* f = "FW_WriteConfigByPkg";
  if (dev == nullptr) return 12;
  uint8_t p[60] = {0};
  p[0] = static_cast<uint8_t>(cfgType);
  p[1] = static_cast<uint8_t>(pkgIndex & 0xFF);
  p[2] = static_cast<uint8_t>((pkgIndex >> 8) & 0xFF);
  uint8_t* d = p + 3;  // 57 bytes of room
  LogToDebugFile(DBG_COM, f, 6, "  PkgIndex:%d, nType:%d", pkgIndex, cfgType);
  auto put16 = [](uint8_t* at, int v) {
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  };
  if (cfgType == FW_CFG_GENERAL) {
    switch (pkgIndex) {
      // These are passed over with 0, so the caller's loop goes on and counts them as done. The
      // calibration in 10 and 11 and the side gains in 13 are therefore not sent by a
      // configuration burn.
      case 0: case 1: case 2: case 9: case 10: case 11: case 13:
        return 0;
      case 3: std::memcpy(d, "TSLHID", 6); break;
      case 4: std::memcpy(d, info.acSubType, 12); break;
      case 5: std::memcpy(d, info.bomno, 15); break;
      case 6: {
        const size_t n = strnlen(info.serialnum, sizeof info.serialnum);
        // Any length but 14 leaves the package unsent and still returns 0, so one bad serial
        // number does not stop the burn.
        if (n != 14) {
          LogToDebugFile(DBG_COM, f, 6, "  SN(%s) lenth(%d) incorrect",
                         bounded(info.serialnum, sizeof info.serialnum).c_str(), static_cast<int>(n));
          return 0;
        }
        // Fifteen bytes take the terminator along with the 14 characters.
        std::memcpy(d, info.serialnum, 15);
        break;
      }
      case 7: {
        const int32_t v[] = {info.expresskey, info.nLeftHotkeyNum, info.nRightHotkeyNum, info.nBottomHotkeyNum,
                             info.hardkeynum, info.hotkeywidth, info.hotkeyheight, info.hotkeyinterval,
                             info.maxpoints, info.mirroring};
        // Keeps the low byte of each value, so a setting of 300 would be stored as 44.
        for (int i = 0; i < 10; ++i) d[i] = static_cast<uint8_t>(v[i]);
        break;
      }
      case 8:
        put16(d, info.SCRX0);
        put16(d + 2, info.SCRY0);
        put16(d + 4, info.SCRX1);
        put16(d + 6, info.SCRY1);
        break;
      case 12:
        d[0] = static_cast<uint8_t>(info.supportges);
        put16(d + 1, info.gesstartY);
        put16(d + 3, info.gesendy);
        break;
      case 14: case 15: {
        QList<uchar> bytes;
        FW_SetHotkeyInfo(pkgIndex, bytes, info, keys);
        for (int i = 0; i < bytes.size() && i < FW_CFG_DATA_LEN; ++i) d[i] = bytes[i];
        break;
      }
      case 16: {
        // The package has room for 57 bytes; a longer count is cut there.
        int n = info.extranum;
        if (n > FW_APP_DATA_LEN) {
          LogToDebugFile(DBG_COM, f, 3, "  extranum(%d) over %d, %d bytes written", n, FW_APP_DATA_LEN,
                         FW_APP_DATA_LEN);
          n = FW_APP_DATA_LEN;
        }
        // A count of zero or less copies nothing, and the package goes out filled with zeros.
        if (n > 0) std::memcpy(d, info.extraparm, static_cast<size_t>(n));
        break;
      }
      default:
        break;
    }
    LogToDebugFile(DBG_COM, f, 6, "  Start write config pkg:%d", pkgIndex);
  } else if (cfgType == FW_CFG_SPECIAL) {
    const int count = FW_SpecialPkgCount(info);
    // A count of -1 from the check fails this test too, so nothing is copied from outside the area
    // and the package is sent as zeros.
    if (pkgIndex >= 0 && pkgIndex < count)
      std::memcpy(d, info.extraparm + kSpecialDataAt + pkgIndex * FW_CFG_DATA_LEN, FW_CFG_DATA_LEN);
  } else {
    // Other types send nothing and count as success.
    return 0;
  }
  if (writePackage(dev, p) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "   FW_HID_DataWrite config info failure, PkgIndex:%d", pkgIndex);
    g_com_nFwBurnStatus.store(7);
    return 7;
  }
  return 0;
}

int FW_WriteConfigToDevice(int cfgType, int pkgCount, const tagBoardInfo& info, const tagKeyBoardInfo& keys) {
  static const char* f = "FW_WriteConfigToDevice";
  // A pkgCount of 0 is refused inside this call, so it ends as status 6 and not as an empty
  // success.
  if (FW_Write_UpgradeCmd(&g_com_stHidDev, cfgType, pkgCount, FW_REPORT_LEN) != 0) {
    LogToDebugFile(DBG_COM, f, 6, "  upgrade cmd failed");
    g_com_nFwBurnStatus.store(6);
    return 6;
  }
  for (int i = 0; i < pkgCount; ++i) {
    // Stops at the first failure, leaving the written count at the last package that went through.
    // Success sets no burn status here.
    if (FW_WriteConfigByPkg(&g_com_stHidDev, i, cfgType, info, keys) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "   FW_WriteConfigByPkg config info failure, PkgIndex:%d", i);
      g_com_nFwBurnStatus.store(7);
      return 7;
    }
    // The written count runs on over the areas: app, then general, then special. With 100 app and
    // 17 general packages, the second special one (i = 1) gives 2 + 117 = 119.
    int base = g_com_nFwAppTotalPkgNum.load();
    if (cfgType == FW_CFG_SPECIAL) base += g_com_nFwGenCfgTotalPkgNum.load();
    g_com_nFwPkgWritedNum.store(i + 1 + base);
  }
  return 0;
}
