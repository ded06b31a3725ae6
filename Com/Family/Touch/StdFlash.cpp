/*
 * Talks to the board's flash in 64-byte HID reports: each read or burn call builds a request, and
 * a shared helper sends it and waits for the report that echoes its header. Two results come back
 * separately: the return value tells whether the exchange took place, and the status tells what
 * the board answered, so a burn has succeeded only when both have been checked. Area reads collect
 * 32-byte packages one after another, and the common area's bytes are then decoded into a record
 * at fixed offsets. Packing is the exact reverse, so the two field lists must stay in step.
 */
#include "Com/Family/Touch/StdFlash.h"

#include <cstring>
#include <string>
#include <memory>
#include <new>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/Pause.h"

// Zeroed until a connect fills it, so BoardType starts as 0 and not as the negative value that
// marks an unwritten area.
tagCommBoardInfo g_stCommBrdInfo = {};

namespace {

constexpr int kReportLen = 64;

// Writes the low byte first whatever the host's byte order: 532 (0x214) becomes 14 02 00 00. Going
// through uint32_t keeps the shifts well defined for negative values, so -1 becomes FF FF FF FF.
void putLe32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t getLe32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit. Four FF bytes, as erased flash typically holds, come out
  // as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Writes the request and waits for the report whose first echoLen bytes equal
// it; 0 with *statusOut = reply[statusAt] (and the reply in reply), 1 on a
// failed write or when nothing matching came in time.
int exchange(HIDDevice* dev, const uint8_t* request, int echoLen, int statusAt, uint8_t* reply, int* statusOut) {
  static const char* f = "FU_Exchange";
  uint8_t out[kReportLen];
  // The report is sent from a copy, so the request that replies are compared with stays as it was
  // built, even if the write changes its buffer.
  std::memcpy(out, request, kReportLen);
  const int sent = dev->WriteHID(out, kReportLen);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "   write failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "write[%d](%s)", sent, COM_HexForLog(request, kReportLen));
  // The clock starts once, after the write, and unrelated reports do not restart it, so a steady
  // stream of touch frames cannot prolong the wait. It is checked only between reads.
  const int start = Pub_GetCurrentTimeClick();
  while (COM_GetTimeInterval(start) <= FU_EXCHANGE_TIMEOUT_MS) {
    // Only the bytes of this read count: a short read never matches with the
    // remains of an earlier reply.
    std::memset(reply, 0, kReportLen);
    const int n = dev->ReadHID(reply, kReportLen);
    if (n <= 0) {
      LogToDebugFile(DBG_COM, f, 3, "read failed.");
      // A device that went cannot answer; otherwise a millisecond's pause
      // rather than a busy loop over an empty ring.
      if (dev->IsOpenHID() <= 0) return 1;
      if (tessaly::platform::exchangePause(1)) return 1;
      continue;
    }
    LogToDebugFile(DBG_COM, f, 6, "return [%d](%s)", n, COM_HexForLog(reply, n));
    // The reply must be long enough to contain the status byte: with statusAt 13, at least 14
    // bytes. For package reads and burns the echoed header includes the package index, so a late
    // answer for package 4 is not taken for that of package 5. Reports that do not match are
    // dropped and the loop reads on.
    if (n > statusAt && std::memcmp(reply, request, static_cast<size_t>(echoLen)) == 0) {
      *statusOut = reply[statusAt];
      return 0;
    }
  }
  return 1;
}

// EE and EF share their layout.
int burnMark(HIDDevice* dev, uint8_t cmd, int byte3, int pkgSize, const uint8_t* area, int totalBytes, int& status) {
  // Rejected before anything is sent; status then keeps the caller's value, as it also does when
  // the exchange fails.
  if (dev == nullptr || area == nullptr || pkgSize <= 0 || totalBytes <= 0) return 1;
  uint8_t q[kReportLen] = {0};
  q[0] = 0x80;
  q[1] = 0xFF;
  q[2] = cmd;
  q[3] = static_cast<uint8_t>(byte3);
  q[4] = static_cast<uint8_t>(pkgSize);
  // The area address is copied as four raw bytes, in the order the caller holds them, while the
  // total after it is written as a little-endian number. Together they end the header at byte 12,
  // which is why 13 bytes are echoed and the status is at index 13.
  std::memcpy(&q[5], area, 4);
  putLe32(&q[9], totalBytes);
  uint8_t reply[kReportLen];
  int st = 0;
  if (exchange(dev, q, 13, 13, reply, &st) != 0) return 1;
  status = st;
  return 0;
}

// Reads pkgCount packages of area into out (bytes used of them: size).
int readArea(HIDDevice* dev, const uint8_t* area, int pkgCount, int size, uint8_t* out, const char* doneText) {
  static const char* f = "FU_ReadArea";
  // The packages are gathered here first, so a failure halfway leaves the caller's buffer
  // untouched. The nothrow form turns a failed allocation into return code 1 instead of an
  // exception.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(pkgCount) * FU_PKG_SIZE]);
  if (!buf) {
    LogToDebugFile(DBG_COM, f, 3, "   No enough memory, malloc failed");
    return 1;
  }
  for (int i = 0; i < pkgCount; ++i) {
    // Must be cleared anew for each package: a read refused by the board returns 0 without filling
    // the buffer, and without the clearing it would not read as zeros.
    uint8_t pkg[FU_PKG_SIZE] = {0};
    int status = 0;
    const int rc = FU_ReadFlash_Std(dev, area, i, FU_PKG_SIZE, FU_PKG_SIZE, pkg, status);
    if (rc != 0) return rc;
    LogToDebugFile(DBG_COM, f, 6, "FU_ReadFlash_Std OK , PkgIndex:%d, read[%d][%s]", i, FU_PKG_SIZE,
                   COM_HexForLog(pkg, FU_PKG_SIZE));
    std::memcpy(&buf[static_cast<size_t>(i) * FU_PKG_SIZE], pkg, FU_PKG_SIZE);
  }
  // size may be smaller than what was gathered but must never exceed pkgCount * 32. The common
  // area reads 17 * 32 = 544 bytes and uses 532, dropping the last 12; the private area uses all
  // 7776.
  std::memcpy(out, buf.get(), static_cast<size_t>(size));
  LogToDebugFile(DBG_COM, f, 6, "%s", doneText);
  LogToDebugFile(DBG_COM, f, 6, "  free memory ok");
  return 0;
}

}  // namespace

// Works field by field instead of copying the struct, so compiler padding and host byte order
// never reach the flash. A field added or moved here needs the same change in
// FU_UnpackCommBoardInfo.
void FU_PackCommBoardInfo(const tagCommBoardInfo& c, uint8_t out[FU_COMM_INFO_SIZE]) {
  std::memset(out, 0, FU_COMM_INFO_SIZE);
  putLe32(out + 0, c.BoardType);
  std::memcpy(out + 4, c.SubType, 20);
  std::memcpy(out + 24, c.SN, 32);
  std::memcpy(out + 56, c.BomNo, 16);
  // The order of this list is the flash layout: entry i lands at 72 + 4 * i, so ExpressKey is at
  // 72 and BY1, entry 24, at 168. The 25 words end at 172, where reserved1 begins.
  const int32_t words[] = {c.ExpressKey, c.LeftHotkeyNum, c.RightHotkeyNum, c.BottomHotkeyNum, c.HotkeyWidth,
                           c.HotkeyHeight, c.HotkeyInterval, c.HardkeyNum, c.KeyType, c.ScreenX0, c.ScreenY0,
                           c.ScreenX1, c.ScreenY1, c.LX0, c.LY0, c.LX1, c.LY1, c.RX0, c.RY0, c.RX1, c.RY1, c.BX0,
                           c.BY0, c.BX1, c.BY1};
  for (int i = 0; i < 25; ++i) putLe32(out + 72 + 4 * i, words[i]);
  std::memcpy(out + 172, c.reserved1, 4);
  // Each point takes 8 bytes, x then y. The last one, index 16, has x at 304 and y at 308, so the
  // block ends at 312, where MaxPoints follows.
  for (int i = 0; i < 17; ++i) {
    putLe32(out + 176 + 8 * i, c.CalPoints[i][0]);
    putLe32(out + 180 + 8 * i, c.CalPoints[i][1]);
  }
  putLe32(out + 312, c.MaxPoints);
  putLe32(out + 316, c.Mirroring);
  std::memcpy(out + 320, c.reserved2, 168);
  putLe32(out + 488, c.kx);
  putLe32(out + 492, c.ky);
  putLe32(out + 496, c.xoff);
  putLe32(out + 500, c.yoff);
  const uint8_t pins1[] = {c.nlport, c.nlpin, c.i2ctype, c.sclport, c.sclpin, c.sdaport, c.sdapin, c.supportges};
  std::memcpy(out + 504, pins1, 8);
  putLe32(out + 512, c.gesstartY);
  putLe32(out + 516, c.gesendy);
  const uint8_t pins2[] = {c.sinport, c.sinpin, c.ackport, c.ackpin, c.ledport, c.ledpin, c.supportpen, c.penreserve};
  std::memcpy(out + 520, pins2, 8);
  putLe32(out + 528, c.MagicNum);
}

// The text fields are copied at full width with no terminator added, so readers of SubType, SN and
// BomNo must limit the length themselves.
void FU_UnpackCommBoardInfo(const uint8_t in[FU_COMM_INFO_SIZE], tagCommBoardInfo& c) {
  std::memset(&c, 0, sizeof c);
  c.BoardType = getLe32(in + 0);
  std::memcpy(c.SubType, in + 4, 20);
  std::memcpy(c.SN, in + 24, 32);
  std::memcpy(c.BomNo, in + 56, 16);
  // Pointers to the fields in the same order as the value list in FU_PackCommBoardInfo; swapping
  // two entries in only one of the lists would exchange those fields on a round trip.
  int32_t* words[] = {&c.ExpressKey, &c.LeftHotkeyNum, &c.RightHotkeyNum, &c.BottomHotkeyNum, &c.HotkeyWidth,
                      &c.HotkeyHeight, &c.HotkeyInterval, &c.HardkeyNum, &c.KeyType, &c.ScreenX0, &c.ScreenY0,
                      &c.ScreenX1, &c.ScreenY1, &c.LX0, &c.LY0, &c.LX1, &c.LY1, &c.RX0, &c.RY0, &c.RX1, &c.RY1,
                      &c.BX0, &c.BY0, &c.BX1, &c.BY1};
  for (int i = 0; i < 25; ++i) *words[i] = getLe32(in + 72 + 4 * i);
  std::memcpy(c.reserved1, in + 172, 4);
  for (int i = 0; i < 17; ++i) {
    c.CalPoints[i][0] = getLe32(in + 176 + 8 * i);
    c.CalPoints[i][1] = getLe32(in + 180 + 8 * i);
  }
  c.MaxPoints = getLe32(in + 312);
  c.Mirroring = getLe32(in + 316);
  std::memcpy(c.reserved2, in + 320, 168);
  c.kx = getLe32(in + 488);
  c.ky = getLe32(in + 492);
  c.xoff = getLe32(in + 496);
  c.yoff = getLe32(in + 500);
  uint8_t* pins1[] = {&c.nlport, &c.nlpin, &c.i2ctype, &c.sclport, &c.sclpin, &c.sdaport, &c.sdapin, &c.supportges};
  for (int i = 0; i < 8; ++i) *pins1[i] = in[504 + i];
  c.gesstartY = getLe32(in + 512);
  c.gesendy = getLe32(in + 516);
  uint8_t* pins2[] = {&c.sinport, &c.sinpin, &c.ackport, &c.ackpin, &c.ledport, &c.ledpin, &c.supportpen, &c.penreserve};
  for (int i = 0; i < 8; ++i) *pins2[i] = in[520 + i];
  c.MagicNum = getLe32(in + 528);
}

// The 13-byte header is the command, the area address at 3, the little-endian package index at 7,
// then offset and length at 11 and 12. A return of 0 does not mean that out was filled: with a
// non-zero status it is left as the caller prepared it.
int FU_ReadFlash_Std(HIDDevice* dev, const uint8_t* area, int pkgIndex, uint8_t dataOffset, uint8_t dataLen,
                     uint8_t* out, int& status) {
  if (dev == nullptr || area == nullptr || out == nullptr || dataLen == 0) return 1;
  uint8_t q[kReportLen] = {0};
  q[0] = 0x80;
  q[1] = 0xFF;
  q[2] = 0xA0;
  std::memcpy(&q[3], area, 4);
  putLe32(&q[7], pkgIndex);
  q[11] = dataOffset;
  q[12] = dataLen;
  uint8_t reply[kReportLen];
  int st = 0;
  if (exchange(dev, q, 13, 13, reply, &st) != 0) return 1;
  status = st;
  // The data stays inside the 64-byte reply whatever offset and length say.
  if (st == 0) {
    // Offset 32 with length 32 takes reply bytes 32 to 63. Offset 40 with length 32 is cut to 24
    // bytes, and an offset of 64 or more copies nothing.
    const int off = dataOffset < kReportLen ? dataOffset : kReportLen;
    const int len = dataLen <= kReportLen - off ? dataLen : kReportLen - off;
    std::memcpy(out, reply + off, static_cast<size_t>(len));
  }
  return 0;
}

// The header is only 9 bytes, as no area address is sent with a package, so the status is at index
// 9. Only those 9 bytes are compared with the reply; the data itself is not checked against it.
int FU_Burn(HIDDevice* dev, int pkgIndex, uint8_t dataOffset, uint8_t dataLen, const uint8_t* data, int& status) {
  if (dev == nullptr || data == nullptr || dataLen == 0) return 1;
  uint8_t q[kReportLen] = {0};
  q[0] = 0x80;
  q[1] = 0xFF;
  q[2] = 0xE0;
  putLe32(&q[3], pkgIndex);
  q[7] = dataOffset;
  q[8] = dataLen;
  // The data goes where bytes 7 and 8 say, but never past the report.
  if (dataOffset < kReportLen) {
    // The data sits at the same offset inside the report that byte 7 announces: offset 32 with
    // length 32 fills bytes 32 to 63, and a longer length is cut at the report's end.
    const int len = dataLen <= kReportLen - dataOffset ? dataLen : kReportLen - dataOffset;
    std::memcpy(&q[dataOffset], data, static_cast<size_t>(len));
  }
  // Header bytes under the data still echo as sent.
  uint8_t reply[kReportLen];
  int st = 0;
  if (exchange(dev, q, 9, 9, reply, &st) != 0) return 1;
  status = st;
  return 0;
}

int FU_BurnStart(HIDDevice* dev, int byte3, int pkgSize, const uint8_t* area, int totalBytes, int& status) {
  return burnMark(dev, 0xEE, byte3, pkgSize, area, totalBytes, status);
}

int FU_BurnEnd(HIDDevice* dev, int byte3, int pkgSize, const uint8_t* area, int totalBytes, int& status) {
  return burnMark(dev, 0xEF, byte3, pkgSize, area, totalBytes, status);
}

// Reads the stored package first because burning works on whole packages: the bytes around the
// changed ones must go back as they were. Nothing is burned here; pkg is only prepared for the
// caller, and must not be used after a non-zero return.
int FU_OrganizeDataByByteIndexOfPkg(HIDDevice* dev, const uint8_t* area, int pkgIndex, int byteIndex,
                                    const uint8_t* newData, int len, uint8_t* pkg) {
  if (dev == nullptr) return 1;
  if (pkg == nullptr) return 1;
  std::memset(pkg, 0, 4);
  int status = 0;
  const int rc = FU_ReadFlash_Std(dev, area, pkgIndex, FU_PKG_SIZE, FU_PKG_SIZE, pkg, status);
  // A read the board refused (status not 0) leaves the package unread: the
  // buffer is no image of it to burn.
  if (rc != 0 || status != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "  read data error");
    return rc != 0 ? rc : 1;
  }
  // Only what fits into the package is put in.
  if (newData != nullptr && byteIndex >= 0 && byteIndex < FU_PKG_SIZE && len > 0) {
    // With byteIndex 28 and len 8 only 4 bytes are replaced; the rest is dropped and does not
    // carry over into the next package. A null newData makes this a plain read.
    const int n = len <= FU_PKG_SIZE - byteIndex ? len : FU_PKG_SIZE - byteIndex;
    std::memcpy(pkg + byteIndex, newData, static_cast<size_t>(n));
  }
  return 0;
}

int FU_GetCommCfgInfoFromFlash(HIDDevice* dev, tagCommBoardInfo* out) {
  if (dev == nullptr || out == nullptr) return 1;
  // Decoding waits until all packages are in, so a failed read leaves the caller's record as it
  // was.
  uint8_t bytes[FU_COMM_INFO_SIZE];
  const int rc = readArea(dev, g_acFwCommCfgEraseAddr, FU_COMM_PKG_NUM, FU_COMM_INFO_SIZE, bytes,
                          "  Covert data from flash to COMMBOARDINFO ok");
  if (rc != 0) return rc;
  FU_UnpackCommBoardInfo(bytes, *out);
  return 0;
}

int FU_GetPrivateCfgInfoFromFlash(HIDDevice* dev, uint8_t* out, const uint8_t* area) {
  if (dev == nullptr || out == nullptr) return 1;
  return readArea(dev, area != nullptr ? area : g_acFwSpcCfgEraseAddr, FU_PRIVATE_PKG_NUM, FU_PRIVATE_SIZE, out, "  Covert data from flash ok");
}

int FU_IRMULT_GetSideGain(HIDDevice* dev, int* gains) {
  if (dev == nullptr || gains == nullptr) return 1;
  uint8_t pkg[FU_PKG_SIZE] = {0};
  int status = 0;
  const int rc = FU_ReadFlash_Std(dev, g_acFwSpcCfgEraseAddr, 1, FU_PKG_SIZE, FU_PKG_SIZE, pkg, status);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "  read pkg1 error");
    return rc;
  }
  // Package 1 starts at private byte 32, so its bytes 12 to 15 are private bytes 44 to 47. Each
  // gain is one unsigned byte, 0 to 255, widened to int.
  for (int i = 0; i < 4; ++i) gains[i] = pkg[12 + i];
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read gain value (%d, %d, %d, %d) OK.", gains[0], gains[1], gains[2],
                 gains[3]);
  return 0;
}

int FU_IRMULT_GetFirmwareName(HIDDevice* dev, tagConnectInfo& info) {
  if (dev == nullptr) return 1;
  uint8_t pkg[FU_PKG_SIZE] = {0};
  int status = 0;
  int rc = FU_ReadFlash_Std(dev, g_acFwSpcCfgEraseAddr, 0, FU_PKG_SIZE, FU_PKG_SIZE, pkg, status);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "  read pkg0 error");
    return rc;
  }
  // Tested before anything is copied, so on -2 the name already in info stays.
  if (pkg[23] == 0xFF && pkg[24] == 0xFF) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "  firmwarename data empty");
    return -2;
  }
  // The 20-byte name crosses a package border: 9 bytes from the end of package 0 (23 to 31) and 11
  // from the start of package 1 (0 to 10). If the second read fails, the first 9 bytes have
  // already been replaced.
  std::memcpy(info.FirmwareName, pkg + 23, 9);
  std::memset(pkg, 0, sizeof pkg);
  rc = FU_ReadFlash_Std(dev, g_acFwSpcCfgEraseAddr, 1, FU_PKG_SIZE, FU_PKG_SIZE, pkg, status);
  if (rc != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "  read pkg1 error");
    return rc;
  }
  std::memcpy(info.FirmwareName + 9, pkg, 11);
  // One byte longer than the field and zeroed, so the logged text is terminated even when the name
  // fills the whole field.
  char name[sizeof info.FirmwareName + 1] = {0};
  std::memcpy(name, info.FirmwareName, sizeof info.FirmwareName);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read firmwarename(%s) OK.", name);
  return 0;
}

void FU_LogCommRecord(const char* f, const char* title, const tagCommBoardInfo& c) {
  // Stops at the first zero byte or at the field's width, since a completely filled field has no
  // terminator and a plain %s would run into the next one.
  auto text = [](const char* p, size_t n) { return std::string(p, strnlen(p, n)); };
  LogToDebugFile(DBG_COM, f, 6, "%s", title);
  LogToDebugFile(DBG_COM, f, 6, "      BoardType:%d", c.BoardType);
  LogToDebugFile(DBG_COM, f, 6, "      SubType:%s", text(c.SubType, sizeof c.SubType).c_str());
  LogToDebugFile(DBG_COM, f, 6, "      SN:%s", text(c.SN, sizeof c.SN).c_str());
  LogToDebugFile(DBG_COM, f, 6, "      BomNo:%s", text(c.BomNo, sizeof c.BomNo).c_str());
  LogToDebugFile(DBG_COM, f, 6, "      ExpressKey:%d", c.ExpressKey);
  LogToDebugFile(DBG_COM, f, 6, "      LeftHotkeyNum:%d", c.LeftHotkeyNum);
  LogToDebugFile(DBG_COM, f, 6, "      RightHotkeyNum:%d", c.RightHotkeyNum);
  LogToDebugFile(DBG_COM, f, 6, "      BottomHotkeyNum:%d", c.BottomHotkeyNum);
  LogToDebugFile(DBG_COM, f, 6, "      HotkeyWidth:%d", c.HotkeyWidth);
  LogToDebugFile(DBG_COM, f, 6, "      HotkeyInterval:%d", c.HotkeyInterval);
  LogToDebugFile(DBG_COM, f, 6, "      HardkeyNum:%d", c.HardkeyNum);
  LogToDebugFile(DBG_COM, f, 6, "      KeyType:%d", c.KeyType);
  // Names and values are paired by position, so both lists must change together, along with the
  // loop's count of 16.
  const char* names[] = {"ScreenX0", "ScreenY0", "ScreenX1", "ScreenY1", "LX0", "LY0", "LX1", "LY1",
                         "RX0", "RY0", "RX1", "RY1", "BX0", "BY0", "BX1", "BY1"};
  const int32_t vals[] = {c.ScreenX0, c.ScreenY0, c.ScreenX1, c.ScreenY1, c.LX0, c.LY0, c.LX1, c.LY1,
                          c.RX0, c.RY0, c.RX1, c.RY1, c.BX0, c.BY0, c.BX1, c.BY1};
  for (int i = 0; i < 16; ++i) LogToDebugFile(DBG_COM, f, 6, "      %s:%d", names[i], vals[i]);
  for (int i = 0; i < 17; ++i)
    LogToDebugFile(DBG_COM, f, 6, "  point index=%d, x[%d],y[%d]", i, c.CalPoints[i][0], c.CalPoints[i][1]);
}

void FU_LogCommPinMaps(const char* f, const tagCommBoardInfo& c) {
  LogToDebugFile(DBG_COM, f, 6, "      nl(%uc:%uc)type(%uc)scl(%uc:%uc)sda(%uc:%uc)support(%uc)start(%d)end(%d)",
                 c.nlport, c.nlpin, c.i2ctype, c.sclport, c.sclpin, c.sdaport, c.sdapin, c.supportges, c.gesstartY,
                 c.gesendy);
  LogToDebugFile(DBG_COM, f, 6, "      sin(%uc:%uc)ack(%uc:%uc)led(%uc:%uc)support(%uc)reserve(%uc)", c.sinport,
                 c.sinpin, c.ackport, c.ackpin, c.ledport, c.ledpin, c.supportpen, c.penreserve);
}
