/*
 * Reads a board's stored configuration package by package and unpacks it into the caller's records
 * and a few process-wide arrays. The main reader walks the packages in a fixed order, with the
 * board type choosing the report length, the branches and some parameter counts, and gives up at
 * the first required package that fails. The hotkey reader does its own exchange because it checks
 * the raw answer, while the others go through one helper that clears the buffer first. Calibration
 * packages alone are asked for again when no answer came. Results are stored as they arrive, so a
 * failed call can leave a record partly updated.
 */
#include "Com/Hid/FlashReaders.h"

#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/Pause.h"

namespace {

// A package into a cleared buffer; the read's result code.
int readPackage(HIDDevice* dev, std::uint8_t pkg, std::uint8_t (&buf)[FLASH_REPORT_SIZE], int len) {
  // HID_FlashRead fills 59 bytes and only on success, so clearing keeps the rest of the buffer, or
  // all of it after a failure, at zero instead of holding the previous package.
  std::memset(buf, 0, sizeof buf);
  return HID_FlashRead(dev, pkg, buf, len);
}

// A count from the board, kept within the array it describes.
int clampCount(int value, int max, const char* what) {
  // Only the upper bound is checked; the value passed in is a single byte from the board and so
  // cannot be negative.
  if (value <= max) return value;
  LogToDebugFile(DBG_COM, "HID_GetFlashInfo", 3, "%s %d clamped to %d", what, value, max);
  return max;
}

// Calibration coordinates travel high byte first, unlike the LE16 fields of the other packages:
// bytes 12 34 (hex) give 18 * 256 + 52 = 4660. putPoint in FlashWriters.cpp writes the same order.
void readPoint(const std::uint8_t* b, tagPoint& pt) {
  pt.x = b[0] * 256 + b[1];
  pt.y = b[2] * 256 + b[3];
}

}  // namespace

int HID_GetFlashInfo(HIDDevice* dev, tagBoardInfo* info, tagKeyBoardInfo* keys) {
  if (dev == nullptr || info == nullptr) return 1;
  const int type = info->boardtype;
  const int len = HID_GetCmdLen(type);
  std::uint8_t b[FLASH_REPORT_SIZE];

  if (readPackage(dev, FLASH_PKG_SUBTYPE, b, len) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read subtype failed.");
    return 1;
  }
  // The package carries 12 subtype and 15 BOM characters; both texts end there.
  std::memset(info->acSubType, 0, sizeof info->acSubType);
  std::memcpy(info->acSubType, b, 12);
  std::memset(info->bomno, 0, sizeof info->bomno);
  std::memcpy(info->bomno, b + 12, 15);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read subtype(%s), bom(%s) OK.", info->acSubType, info->bomno);

  if (readPackage(dev, FLASH_PKG_SN, b, len) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read sn failed.");
    return 1;
  }
  // The stored serial number carries its zero: the last byte before the
  // first FF (erased flash) becomes the terminator.
  int n = 0;
  while (n < 30 && b[n] != 0xFF) ++n;
  std::memset(info->serialnum, 0, sizeof info->serialnum);
  // For 'A' 'B' 'C' 00 FF, n is 4 and three characters are copied. Without any FF n is 30 and 29
  // bytes are taken; an FF in the first byte leaves the text empty.
  if (n > 0) std::memcpy(info->serialnum, b, static_cast<size_t>(n - 1));
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read sn(%s) OK.", info->serialnum);

  if (readPackage(dev, FLASH_PKG_DEFAULT, b, len) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read default parameters failed.");
    return 1;
  }
  info->expresskey = b[0];
  info->nLeftHotkeyNum = b[1];
  info->nRightHotkeyNum = b[2];
  info->nBottomHotkeyNum = b[3];
  info->hardkeynum = b[4];
  info->hotkeywidth = b[5];
  info->hotkeyheight = b[6];
  info->hotkeyinterval = b[7];
  info->keytype = b[8];
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read default parameters OK.");

  // Type 14 stops here, so keys is never touched for it and may be null.
  if (type == 14) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "finished");
    return 0;
  }

  // Type 7 fills only parm2 here; parm, supportges and the gesture bounds keep whatever the caller
  // put in the record.
  if (type == 7) {
    if (readPackage(dev, FLASH_PKG_PRIVATE_EM, b, len) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read emir em private parameters failed.");
      return 1;
    }
    std::memcpy(info->parm2, b, 30);
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read emir em private parameters success.");
  } else {
    if (readPackage(dev, FLASH_PKG_PRIVATE, b, len) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read private parameters failed.");
      return 1;
    }
    // The block copied includes byte 26, which the next line reads again as the parameter count.
    std::memcpy(info->parm, b, 30);
    info->parmnum = clampCount(b[26], static_cast<int>(sizeof info->parm), "private parameter count");
    info->supportges = b[31];
    info->gesstartY = FlashGetLE16(b + 32);
    info->gesendy = FlashGetLE16(b + 34);
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "  supportGes:%d, GesStartY:%d, GesEndY:%d", info->supportges,
                   info->gesstartY, info->gesendy);
  }

  // The type overrules the count taken from the package, and only types 8 and 15 keep it. A type 0
  // board reporting 20 ends with 15, and a type 13 board ends with 0 through the default case.
  switch (type) {
    case 0: info->parmnum = 15; break;
    case 3: info->parmnum = 7; break;
    case 1: info->parmnum = 3; break;
    case 7:
      info->parmnum = 15;
      info->parmnum2 = 3;
      break;
    case 8: break;
    case 15: g_nCapSenValue.store(info->parm[1]); break;
    default: info->parmnum = 0; break;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read private parameters OK.");

  // A null keys is noticed only here, after the texts, layout and parameters have already been
  // stored in info.
  if (HID_GetFlashHotkeyInfo(dev, keys, len) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get hotkey info failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get hotkey info OK.");

  if (readPackage(dev, FLASH_PKG_DISPLAY, b, len) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read display failed.");
    return 1;
  }
  info->SCRX0 = FlashGetLE16(b + 0);
  info->SCRY0 = FlashGetLE16(b + 2);
  info->SCRX1 = FlashGetLE16(b + 4);
  info->SCRY1 = FlashGetLE16(b + 6);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read display OK.");

  // The contents are not used, yet a failure still ends the whole read, so the steps after it
  // depend on this package being answered.
  if (readPackage(dev, FLASH_PKG_PENTRAY, b, len) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read pentray failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read pentray OK.");

  if (type == 7 || type == 11) {
    if (readPackage(dev, FLASH_PKG_POSRATE, b, len) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read emir pos rate failed.");
      return 1;
    }
    for (int i = 0; i < 8; ++i) {
      // Eight 4-byte floats lie back to back; the last one takes bytes 28..31.
      g_afEM2IRPosRate[i] = COM_ConvertUCharToFloat(b + 4 * i);
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "em2ir rate[%d] [%f]", i, static_cast<double>(g_afEM2IRPosRate[i]));
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read emir pos rate OK.");
  }

  if (type == 13) {
    if (readPackage(dev, FLASH_PKG_INCR, b, len) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read increment failed");
      return 1;
    }
    // The board stores the complement that HID_SetFlashIncrInfo wrote: a gain of 5 is kept as 2
    // and comes back as 7 - 2 = 5.
    for (int i = 0; i < 4; ++i) g_com_anBulkSideGains[i] = 7 - b[i];
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read increment OK");
  }

  if (type == 8 || type == 13) {
    // The one package whose failure is tolerated: it is logged, g_com_anSleeptimeParms keeps its
    // earlier values and the call still succeeds.
    if (readPackage(dev, FLASH_PKG_SLEEP, b, len) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read sleep time parms failed");
    } else {
      for (int i = 0; i < 3; ++i) g_com_anSleeptimeParms[i] = FlashGetLE16(b + 2 * i);
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read sleep time parms OK, Parms:(%d, %d, %d)",
                     g_com_anSleeptimeParms[0], g_com_anSleeptimeParms[1], g_com_anSleeptimeParms[2]);
    }
  }
  return 0;
}

int HID_GetFlashHotkeyInfo(HIDDevice* dev, tagKeyBoardInfo* keys, int len) {
  if (dev == nullptr || keys == nullptr || len <= 0) return 1;
  if (len > FLASH_REPORT_SIZE) len = FLASH_REPORT_SIZE;
  // Checked before anything is sent, so a stop does not leave an unread answer in the ring.
  if (HID_ExchangeStopped(__FUNCTION__)) return 1;
  std::uint8_t request[FLASH_REPORT_SIZE] = {0};
  request[0] = 0x02;
  request[1] = 0xF2;
  request[2] = FLASH_PKG_HOTKEY;
  const int sent = dev->WriteHID(request, len);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write(%s) failed.", COM_HexForLog(request, 4));
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write [%d](%s) OK.", sent, COM_HexForLog(request, sent));
  if (HID_ExchangePause(60, __FUNCTION__)) return 1;
  std::uint8_t a[FLASH_REPORT_SIZE] = {0};
  int passedOver = 0;
  const int n = HID_FlashTakeReadAnswer(dev, FLASH_PKG_HOTKEY, a, len, passedOver, __FUNCTION__);
  // As in the package reads, this line means silence; a ring with only foreign reports is refused
  // by the header check further down.
  if (n <= 0 && passedOver == 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read data failed.");
    return 1;
  }
  if (n > 0) LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read data [%d](%s) OK.", n, COM_HexForLog(a, n));
  // The key's fields reach up to answer byte 17; anything but a whole answer
  // for package 48 (a touch report, an old-protocol answer) is refused.
  if (n < 18 || a[0] != 0x02 || a[1] != 0xF3 || a[2] != FLASH_PKG_HOTKEY || a[3] != 0x00) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get data error");
    return 1;
  }
  // The answer carries package byte k at offset 5 + k (as every read answer
  // does): key index, the two corners, the three codes, the key count.
  const std::uint8_t* k = a + 5;
  // Only entry 0 of each array is filled, while nTotalKeyNum below takes the count the board
  // reports. A count of 4 therefore says nothing about entries 1 to 3.
  keys->nSeqNo[0] = k[0];
  int total = k[12];
  // The count is one byte from the board, up to 255, and is held to the size of the key arrays so
  // that loops over nTotalKeyNum stay inside them.
  if (total > MAX_KEYBOARD_KEYS) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "key count %d clamped to %d", total, MAX_KEYBOARD_KEYS);
    total = MAX_KEYBOARD_KEYS;
  }
  keys->nTotalKeyNum = total;
  keys->X0[0] = FlashGetLE16(k + 1);
  keys->Y0[0] = FlashGetLE16(k + 3);
  keys->X1[0] = FlashGetLE16(k + 5);
  keys->Y1[0] = FlashGetLE16(k + 7);
  keys->K0[0] = k[9];
  keys->K1[0] = k[10];
  keys->K3[0] = k[11];
  return 0;
}

int HID_GetFlashFirmwareNameInfo(HIDDevice* dev, char* name) {
  if (dev == nullptr || name == nullptr) return -1;
  std::uint8_t b[FLASH_REPORT_SIZE];
  // Every read failure becomes 1, the old-protocol answer (2) included; name is left untouched in
  // that case.
  if (readPackage(dev, FLASH_PKG_FWNAME, b, FLASH_REPORT_SIZE) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read firmware name info failed");
    return 1;
  }
  std::memcpy(name, b, 15);
  name[15] = 0;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get firmware name info(%s) OK", name);
  return 0;
}

const char* const kCalibrationNotReadLog = "calibrate info not read: board not started, asked again at the next scan";

int HID_ReadCalibrationPackage(const char* function, int package, const std::function<int()>& read) {
  int rc = read();
  // The first read already counts as try 1, so with three tries the log shows "2 of 3" and "3 of
  // 3". A stop is looked at only after a failed read: it prevents another try and the 1 is
  // returned.
  for (int tried = 1; rc == 1 && tried < kCalibrationReadTries && !tessaly::platform::exchangeStopped(); ++tried) {
    LogToDebugFile(DBG_COM, function, 3, "calibrate package %d not read, asked again (%d of %d)", package, tried + 1,
                   kCalibrationReadTries);
    rc = read();
  }
  return rc;
}

int HID_SetConnCaliInfo(HIDDevice* dev, tagConnectInfo* conn, tagPoint* points) {
  if (dev == nullptr || conn == nullptr || points == nullptr) return 1;
  const int len = HID_GetCmdLen(conn->boardType);
  static const char* const kGroupOk[3] = {"read first group success", "read second group success",
                                          "read third group success"};
  std::uint8_t b[FLASH_REPORT_SIZE];
  for (int group = 0; group < 3; ++group) {
    const std::uint8_t pkg = static_cast<std::uint8_t>(FLASH_PKG_CALI_1 + group);
    // Each try goes through readPackage, which clears b again, so nothing of a failed try reaches
    // the points.
    const int rc = HID_ReadCalibrationPackage(__FUNCTION__, pkg, [&] { return readPackage(dev, pkg, b, len); });
    // This can happen at a later group too; points stored from earlier groups then keep their new
    // values, so the caller must go by the result and not by the points.
    if (rc == 2) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "don't support calibrate info");
      return 2;
    }
    if (rc != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read calibrate info failed.");
      return 1;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "%s", kGroupOk[group]);
    if (group == 0) {
      // The save count takes the first byte of package 64, which is why this package has its
      // points from byte 1 on and carries five, in bytes 1..20.
      conn->FlashUsedTimes = b[0];
      for (int i = 0; i < 5; ++i) readPoint(b + 1 + 4 * i, points[i]);
    } else {
      // Five points came before package 65 and eleven before package 66, so the last point read is
      // points[11 + 5], the seventeenth.
      const int first = group == 1 ? 5 : 11;
      for (int i = 0; i < 6; ++i) readPoint(b + 4 * i, points[first + i]);
    }
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read calibate info OK");
  return 0;
}

int HID_GetIncrInfoFromFlash(HIDDevice* dev) {
  std::uint8_t b[FLASH_REPORT_SIZE];
  // The null test comes first, so no read is tried without a device, and both cases end in -1. The
  // full 64-byte report length is used because no board type is known here.
  if (dev == nullptr || readPackage(dev, FLASH_PKG_INCR, b, FLASH_REPORT_SIZE) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read increment failed");
    return -1;
  }
  for (int i = 0; i < 4; ++i) g_com_anBulkSideGains[i] = 7 - b[i];
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read increment OK");
  return 0;
}
