/*
 * Packs the fields of the board records into 60-byte packages and sends each through
 * HID_FlashWrite, which waits for the board's acknowledgement. The byte positions have to agree
 * with those the readers unpack. Most writers take the report length from the record's board type,
 * so that field must be set before any of them is called. A fixed table runs the common packages
 * in order and turns a failure into a code of its own. Nothing here enters configuration mode or
 * writes the begin and end markers; that frame belongs to the caller.
 */
#include "Com/Hid/FlashWriters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"

namespace {

using Payload = std::uint8_t[FLASH_PACKAGE_SIZE];

// Going through unsigned keeps the shifts well defined for negative values: 300 becomes 2C 01 00
// 00 and -2 becomes FE FF FF FF.
void putLE32(std::uint8_t* p, int v) {
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

int typeLen(const tagBoardInfo* info) { return HID_GetCmdLen(info->boardtype); }

// Up to count bytes starting at a field of the record, running on into the
// fields that follow it but never past the record's end.
void copyFromRecord(std::uint8_t* out, const tagBoardInfo* info, std::size_t offset, int count) {
  // offset must lie within the record, or this unsigned subtraction would wrap to a huge room.
  const std::size_t room = sizeof(tagBoardInfo) - offset;
  std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  // The smallest of the request, the rest of the record and the package wins, so neither the
  // source nor the 60-byte out is overrun.
  n = std::min<std::size_t>({n, room, FLASH_PACKAGE_SIZE});
  std::memcpy(out, reinterpret_cast<const std::uint8_t*>(info) + offset, n);
}

// Byte 0 is left for the key index. The corners are put in order for x and y separately: (300, 10)
// and (100, 50) are stored as 100, 10, 300, 50, so either diagonal of the rectangle may be passed
// in.
void putKeyRect(std::uint8_t* p, int x0, int y0, int x1, int y1) {
  FlashPutLE16(p + 1, std::min(x0, x1));
  FlashPutLE16(p + 3, std::min(y0, y1));
  FlashPutLE16(p + 5, std::max(x0, x1));
  FlashPutLE16(p + 7, std::max(y0, y1));
}

// High byte first, as readPoint expects: 4660 becomes 12 34 (hex). Coordinates from 0 to 65535
// come back unchanged.
void putPoint(std::uint8_t* p, const tagPoint& pt) {
  p[0] = static_cast<std::uint8_t>(pt.x / 256);
  p[1] = static_cast<std::uint8_t>(pt.x % 256);
  p[2] = static_cast<std::uint8_t>(pt.y / 256);
  p[3] = static_cast<std::uint8_t>(pt.y % 256);
}

}  // namespace

int HID_SetFlashInitInfo(HIDDevice* dev, int len) {
  if (dev == nullptr || len <= 0) return 1;
  Payload p = {0};
  // This text is what HID_GetFlashState looks for when it reports 5.
  std::memcpy(p, "TSLHID", 6);
  return HID_FlashWrite(dev, FLASH_PKG_INIT, p, len) == 0 ? 0 : 1;
}

int HID_SetFlashSubTypeInfo(HIDDevice* dev, tagBoardInfo* info) {
  if (dev == nullptr || info == nullptr) return 1;
  Payload p = {0};
  std::memcpy(p, info->acSubType, 12);
  // The texts sit at fixed places, 0..11 and 12..26, and a full-length one has no terminator in
  // the package; HID_GetFlashInfo clears its fields before copying for that reason.
  std::memcpy(p + 12, info->bomno, 15);
  return HID_FlashWrite(dev, FLASH_PKG_SUBTYPE, p, typeLen(info)) == 0 ? 0 : 1;
}

int HID_SetFlashSnInfo(HIDDevice* dev, tagBoardInfo* info) {
  if (dev == nullptr || info == nullptr) return 1;
  Payload p = {0};
  std::memcpy(p, info->serialnum, 30);
  // Here the BOM number gets 18 bytes, against 15 in the subtype package. Text and numbers fill
  // the package exactly: 30 + 18 + 3 * 4 = 60.
  std::memcpy(p + 30, info->bomno, 18);
  putLE32(p + 48, info->expresskey);
  putLE32(p + 52, info->nLeftHotkeyNum);
  putLE32(p + 56, info->nRightHotkeyNum);
  return HID_FlashWrite(dev, FLASH_PKG_SN, p, typeLen(info)) == 0 ? 0 : 1;
}

int HID_SetFlashDefaultInfo(HIDDevice* dev, tagBoardInfo* info) {
  if (dev == nullptr || info == nullptr) return 1;
  Payload p = {0};
  // Each field is cut to one byte, so only 0..255 survive, and the order must match the one in
  // which HID_GetFlashInfo reads package 35.
  p[0] = static_cast<std::uint8_t>(info->expresskey);
  p[1] = static_cast<std::uint8_t>(info->nLeftHotkeyNum);
  p[2] = static_cast<std::uint8_t>(info->nRightHotkeyNum);
  p[3] = static_cast<std::uint8_t>(info->nBottomHotkeyNum);
  p[4] = static_cast<std::uint8_t>(info->hardkeynum);
  p[5] = static_cast<std::uint8_t>(info->hotkeywidth);
  p[6] = static_cast<std::uint8_t>(info->hotkeyheight);
  p[7] = static_cast<std::uint8_t>(info->hotkeyinterval);
  return HID_FlashWrite(dev, FLASH_PKG_DEFAULT, p, typeLen(info)) == 0 ? 0 : 1;
}

int HID_SetFlashPrivateInfo(HIDDevice* dev, tagBoardInfo* info) {
  if (dev == nullptr || info == nullptr) return 1;
  const int len = typeLen(info);
  const bool emir = info->boardtype == BOARD_EMIR;
  Payload p = {0};
  const int n = std::max(0, std::min(info->parmnum, FLASH_PACKAGE_SIZE));
  copyFromRecord(p, info, offsetof(tagBoardInfo, parm), n);
  // The fixed fields have to be set after the copy: with parmnum 40 the copied bytes also cover
  // positions 26 and 31..35, which must end up holding the count and the gesture fields.
  p[26] = static_cast<std::uint8_t>(n);
  p[31] = static_cast<std::uint8_t>(info->supportges);
  FlashPutLE16(p + 32, info->gesstartY);
  FlashPutLE16(p + 34, info->gesendy);
  // Types other than BOARD_EMIR are done after this one package. BOARD_EMIR needs a second one,
  // which is not sent when the first fails.
  if (HID_FlashWrite(dev, emir ? FLASH_PKG_PRIVATE_EMIR : FLASH_PKG_PRIVATE, p, len) != 0) return 1;
  if (!emir) return 0;

  // Only kBoardInfoParm2Span bytes run from parm2 to the record's end.
  Payload q = {0};
  // Unlike the first package, this one carries no count; the reader sets parmnum2 to 3 itself for
  // type 7.
  const int m = std::max(0, std::min({info->parmnum2, FLASH_PACKAGE_SIZE, static_cast<int>(kBoardInfoParm2Span)}));
  copyFromRecord(q, info, offsetof(tagBoardInfo, parm2), m);
  return HID_FlashWrite(dev, FLASH_PKG_PRIVATE_EM, q, len) == 0 ? 0 : 1;
}

int HID_SetFlashDisplayInfo(HIDDevice* dev, tagBoardInfo* info) {
  if (dev == nullptr || info == nullptr) return 1;
  Payload p = {0};
  FlashPutLE16(p + 0, info->SCRX0);
  FlashPutLE16(p + 2, info->SCRY0);
  FlashPutLE16(p + 4, info->SCRX1);
  FlashPutLE16(p + 6, info->SCRY1);
  return HID_FlashWrite(dev, FLASH_PKG_DISPLAY, p, typeLen(info)) == 0 ? 0 : 1;
}

int HID_SetFlashPenTrayInfo(HIDDevice* dev, tagBoardInfo* info) {
  // No package is sent. With valid arguments the result is 0, so the common sequence logs this
  // step as done without any traffic to the board.
  return (dev == nullptr || info == nullptr) ? 1 : 0;
}

int HID_SetFlashDecodeInfo(HIDDevice* dev, tagBoardInfo* info) {
  if (dev == nullptr || info == nullptr) return 1;
  // The payload is all zeros; info serves only to pick the report length.
  const Payload p = {0};
  return HID_FlashWrite(dev, FLASH_PKG_DECODE, p, typeLen(info)) == 0 ? 0 : 1;
}

int HID_SetFlashPosRateInfo(HIDDevice* dev, tagBoardInfo* info) {
  if (dev == nullptr || info == nullptr) return 1;
  for (int i = 0; i < 8; ++i) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get param[%d] is [%f]", i, static_cast<double>(g_fTransforParam[i]));
  }
  // BOARD_EMIR gets two packages of four floats, the others one package of eight. Byte 0 names the
  // group and the floats start at byte 1, so group 1 begins with g_fTransforParam[4], and a single
  // group fills bytes 1..32.
  const int groups = info->boardtype == BOARD_EMIR ? 2 : 1;
  const int perGroup = 8 / groups;
  for (int g = 0; g < groups; ++g) {
    Payload p = {0};
    p[0] = static_cast<std::uint8_t>(g);
    for (int j = 0; j < perGroup; ++j) {
      const float f = g_fTransforParam[4 * g + j];
      std::memcpy(p + 1 + 4 * j, &f, 4);  // least significant byte first on this host
    }
    if (HID_FlashWrite(dev, FLASH_PKG_POSRATE, p, FLASH_REPORT_SIZE) != 0) return 1;
    // The pause also follows the last package. A stop during it makes the call return 1 even
    // though that package was acknowledged.
    if (HID_ExchangePause(250, __FUNCTION__)) return 1;
  }
  return 0;
}

int HID_SetFlashIncrInfo(HIDDevice* dev, int* gains) {
  if (dev == nullptr) return -1;
  if (gains == nullptr) return 1;
  Payload p = {0};
  for (int i = 0; i < 4; ++i) {
    // All four gains are checked before anything is sent, so one bad value leaves the board's
    // package unchanged. Gain 7 is stored as 0 and gain 0 as 7.
    if (gains[i] < 0 || gains[i] > 7) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid increment value");
      return 1;
    }
    p[i] = static_cast<std::uint8_t>(7 - gains[i]);
  }
  if (HID_FlashWrite(dev, FLASH_PKG_INCR, p, FLASH_REPORT_SIZE) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write increment failed");
    return 1;
  }
  return 0;
}

int HID_SetFlashFirmwareNameInfo(HIDDevice* dev, const char* name) {
  if (dev == nullptr || name == nullptr) return -1;
  // The name's bytes 0..15 and 31..35; a shorter name is not read past its end.
  const std::size_t n = strnlen(name, 36);
  Payload p = {0};
  for (std::size_t i = 0; i < 16 && i < n; ++i) p[i] = static_cast<std::uint8_t>(name[i]);
  for (std::size_t i = 31; i < 36 && i < n; ++i) p[i] = static_cast<std::uint8_t>(name[i]);
  if (HID_FlashWrite(dev, FLASH_PKG_FWNAME, p, FLASH_REPORT_SIZE) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write firmware name info failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set firmware name info OK");
  return 0;
}

int HID_SetFlashCalibrateInfo(HIDDevice* dev, int count, tagPoint* points, int len) {
  if (dev == nullptr || points == nullptr || count < 0) return 1;
  // The first package leads with the save count, so it holds one point less.
  static const struct {
    std::uint8_t pkg;
    int at, first, points;
    const char* failed;
    const char* done;
  } kGroups[] = {
      {FLASH_PKG_CALI_1, 1, 0, 5, "write first group info failed", "write first group info success"},
      {FLASH_PKG_CALI_2, 0, 5, 6, "write second group info failed", "write seconds group info success"},
      {FLASH_PKG_CALI_3, 0, 11, 6, "write third group info failed", "write third group info success"},
  };
  for (const auto& g : kGroups) {
    Payload p = {0};
    // A start offset of 1 marks the first package, the only one with the save count. The count is
    // cut to one byte, so 256 is stored as 0.
    if (g.at == 1) p[0] = static_cast<std::uint8_t>(count);
    // count is not the number of points: 17 are always read from the array if every write
    // succeeds, the last being points[11 + 5].
    for (int i = 0; i < g.points; ++i) putPoint(p + g.at + 4 * i, points[g.first + i]);
    // The packages go out one by one, so a failure at the second leaves the board with the new
    // first package and its old others.
    if (HID_FlashWrite(dev, g.pkg, p, len) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "%s", g.failed);
      return 1;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "%s", g.done);
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write calibrate info OK");
  return 0;
}

int HID_SetFlashHotkeyInfo(HIDDevice* dev, tagKeyBoardInfo* keys, tagBoardInfo* info) {
  if (dev == nullptr || keys == nullptr || info == nullptr) return 1;
  const int len = typeLen(info);
  int count = 0;
  for (int slot = 0; slot < MAX_KEYBOARD_KEYS && count <= 29; ++slot) {
    // An empty table: newer boards get one all-zero key that clears theirs.
    const bool clearing = keys->nTotalKeyNum == 0;
    // For types up to 7 an empty table sends nothing and still counts as success.
    if (clearing && info->boardtype <= 7) break;
    // One test serves both modes: with keys present, slots whose nSeqNo is 0 are skipped; when
    // clearing, the first slot with nSeqNo 0 triggers the single all-zero package.
    if ((keys->nSeqNo[slot] != 0) == clearing) continue;
    Payload p = {0};
    if (!clearing) {
      ++count;
      // The index counts the keys written, not the slots, so gaps close up: keys in slots 0, 2 and
      // 5 are sent as 0, 1 and 2.
      p[0] = static_cast<std::uint8_t>(count - 1);
      putKeyRect(p, keys->X0[slot], keys->Y0[slot], keys->X1[slot], keys->Y1[slot]);
      p[9] = keys->K0[slot];
      p[10] = keys->K1[slot];
      p[11] = keys->K3[slot];
      p[12] = static_cast<std::uint8_t>(keys->nTotalKeyNum);
      LogToDebugFile(DBG_COM, __FUNCTION__, 7, "X0[%d],Y0[%d],X1[%d],Y1[%d],K0[%d],K1[%d],K3[%d],keynum[%d]",
                     keys->X0[slot], keys->Y0[slot], keys->X1[slot], keys->Y1[slot], keys->K0[slot], keys->K1[slot],
                     keys->K3[slot], keys->nTotalKeyNum);
    }
    if (HID_FlashWrite(dev, FLASH_PKG_HOTKEY, p, len) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set key info[%d][%d] failed.", count, slot);
      return 1;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set key info[%d][%d][%s] OK.", count, slot,
                   COM_HexForLog(p, FLASH_PACKAGE_SIZE));
    if (clearing) break;
  }
  // At most 29 keys succeed. A thirtieth ends the loop and gives 1, although its package has
  // already been sent.
  if (count > 29) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get key info error.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set key info OK.");
  return 0;
}

int HID_SetFlashSpecialHotkeyInfo(HIDDevice* dev, tagBoardInfo* info, int len) {
  if (dev == nullptr || info == nullptr || len <= 0) return 1;
  struct Bar {
    int x0, y0, x1, y1;
    std::uint8_t k0, k1, k2;
  };
  const Bar all[3] = {
      {info->hotLX0, info->hotLY0, info->hotLX1, info->hotLY1, info->leftk0, info->leftk1, info->leftk2},
      {info->hotRX0, info->hotRY0, info->hotRX1, info->hotRY1, info->rightk0, info->rightk1, info->rightk2},
      {info->hotBX0, info->hotBY0, info->hotBX1, info->hotBY1, info->bottomk0, info->bottomk1, info->bottomk2},
  };
  int bars = 0;
  // Bars are counted before the first write because each package carries the total. A bar is in
  // use when either x is nonzero; its y values are not looked at.
  for (const Bar& b : all) bars += (b.x0 != 0 || b.x1 != 0) ? 1 : 0;
  int k = 0;
  for (const Bar& b : all) {
    if (b.x0 == 0 && b.x1 == 0) continue;
    Payload p = {0};
    // Bars in use are numbered without gaps: with only left and bottom present they go out as 0
    // and 1, each with a total of 2. With none in use nothing is sent and the call succeeds.
    p[0] = static_cast<std::uint8_t>(k);
    putKeyRect(p, b.x0, b.y0, b.x1, b.y1);
    p[9] = b.k0;
    p[10] = b.k1;
    p[11] = b.k2;
    p[12] = static_cast<std::uint8_t>(bars);
    if (HID_FlashWrite(dev, FLASH_PKG_HOTKEY, p, len) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set key[%d] info failed.", k + 1);
      return 1;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set key[%d] info [%s] OK.", k + 1, COM_HexForLog(p, FLASH_PACKAGE_SIZE));
    ++k;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set key info OK");
  return 0;
}

int HID_SetCommonFlashInfo(HIDDevice* dev, tagBoardInfo* info) {
  if (dev == nullptr || info == nullptr) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get input parameters invalid");
    return ERR_HID_OPEN;
  }
  using Write = int (*)(HIDDevice*, tagBoardInfo*);
  using Applies = bool (*)(int type);
  // The packages in their order. A lenient step's failure on types 1, 10
  // and 12 is only logged; a step that does not apply to the type is skipped.
  static const struct {
    Write write;
    Applies applies;
    bool lenient;
    int code;
    const char* failed;
    dbglevel_t okLevel;
    const char* done;
  } kSteps[] = {
      {[](HIDDevice* d, tagBoardInfo* i) { return HID_SetFlashInitInfo(d, typeLen(i)); }, nullptr, true, ERR_HID_INIT,
       "flash init failed.", 5, "hid device init OK."},
      {HID_SetFlashSubTypeInfo, nullptr, false, ERR_HID_SUBTYPE, "set subtype info failed", 5, "set subtype info OK."},
      {HID_SetFlashSnInfo, [](int type) { return type != 0; }, false, ERR_HID_SN, "set sn info failed", 5,
       "set sn info OK."},
      {HID_SetFlashDefaultInfo, nullptr, true, ERR_HID_DEFAULT, "set default info failed", 5, "set default info OK."},
      {HID_SetFlashPrivateInfo, nullptr, false, ERR_HID_PRIVATE, "set private info failed", 6, "set private info OK."},
      {HID_SetFlashDisplayInfo, nullptr, false, ERR_HID_DISPLAY, "set display info failed", 5, "set display info OK."},
      {HID_SetFlashPenTrayInfo, [](int type) { return type != 1 && type != 10; }, false, ERR_HID_PENTRAY,
       "set pentray info failed.", 5, "set pentray info OK."},
  };
  const int type = info->boardtype;
  const bool lenientType = type == 1 || type == 10 || type == 12;
  // The init writer takes a length instead of the record, so a lambda without captures adapts it
  // to the table's plain function pointer type.
  for (const auto& step : kSteps) {
    if (step.applies != nullptr && !step.applies(type)) continue;
    if (step.write(dev, info) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "%s", step.failed);
      // A failed default-info write on type 10 is passed over, while on type 5 it returns
      // ERR_HID_DEFAULT. Packages written before such an early return stay on the board.
      if (!(step.lenient && lenientType)) return step.code;
    } else {
      LogToDebugFile(DBG_COM, __FUNCTION__, step.okLevel, "%s", step.done);
    }
  }
  // Also reached after tolerated failures, so on types 1, 10 and 12 this result does not prove
  // that the init and default packages were written; only the log tells.
  return OK_HID_FLASH;
}
