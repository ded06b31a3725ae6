/*
 * Speaks the board's 64-byte HID reports: a request is written, then the reply is read after a
 * pause. Package read and package write are the base on which flash state, flash records and
 * calibration are built; the hotkey read runs its own exchange. Work mode and package write keep
 * reading until the matching echo arrives, while a package read gets a single read. Nothing is
 * remembered between calls, so the caller brings an opened device and the buffers. A calibration
 * save has to put the begin and end packages around its data package.
 */
#include "Com/Family/Oem/OemProtocol.h"

#include <algorithm>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"

namespace {

// The pause comes before every read, the first one included, so it also sets the polling rate of
// awaitAnswer.
constexpr int kAnswerPauseMs = 60;
constexpr int kHandshakeTries = 5;
constexpr int kAnswerWindowMs = 10000;
constexpr std::uint8_t kHandshake = 0xA0, kHandshakeAnswer = 0xA1;
constexpr std::uint8_t kWorkMode = 0xA2, kWorkModeAnswer = 0xA3;
constexpr std::uint8_t kWrite = 0xB0, kWriteAnswer = 0xB1;
constexpr std::uint8_t kRead = 0xB2, kReadAnswer = 0xB3;
constexpr int kPrivateParms = 30;
constexpr int kSerialBytes = 30;

// A report FE cmd [arg] with the rest of the report zero (or payload).
int write(HIDDevice* dev, std::uint8_t* report, std::uint8_t cmd, int arg = -1) {
  report[0] = OEM_PREFIX;
  report[1] = cmd;
  // A negative arg leaves byte 2 as the caller filled it. Zero counts as a real argument, which
  // work mode 0 relies on.
  if (arg >= 0) report[2] = static_cast<std::uint8_t>(arg);
  return dev->WriteHID(report, OEM_REPORT_LEN);
}

// The request of an exchange; 0 (nothing sent) when the exchanges are stopped.
int send(HIDDevice* dev, std::uint8_t* report, std::uint8_t cmd, int arg = -1) {
  // The 0 falls under the same <= 0 test by which callers detect a failed write, so a stopped
  // exchange needs no separate handling. OEM_ReplyHB calls write directly and skips this check.
  if (HID_ExchangeStopped("OEM")) return 0;
  return write(dev, report, cmd, arg);
}

// Pauses and reads until an answer starts with head (hlen bytes) or the
// window has passed; 0 with the answer in a, else 1. log is the line of each
// answer read.
int awaitAnswer(HIDDevice* dev, const char* f, const char* log, const std::uint8_t* head, int hlen, std::uint8_t* a) {
  const int start = Pub_GetCurrentTimeClick();
  // The window is tested only at the top of a pass, so the last read may end late: a pass begun at
  // 9990 ms still pauses 60 ms and reads at about 10050 ms.
  while (COM_GetTimeInterval(start) <= kAnswerWindowMs) {
    if (HID_ExchangePause(kAnswerPauseMs, f)) return 1;
    std::memset(a, 0, OEM_REPORT_LEN);
    const int n = dev->ReadHID(a, OEM_REPORT_LEN);
    // A read without data is no failure here; the board may still be working, so the wait goes on
    // until the window closes.
    if (n <= 0) continue;
    LogToDebugFile(DBG_COM, f, 6, log, n, COM_HexForLog(a, n));
    // The length is tested first because the buffer was zeroed: a 3-byte report FE B1 pkg would
    // otherwise match the head FE B1 pkg 00 through the fill. Reports that do not match are logged
    // and dropped.
    if (n >= hlen && std::memcmp(a, head, static_cast<size_t>(hlen)) == 0) return 0;
  }
  return 1;
}

// Low byte first: 34h 12h gives 1234h. The hotkey fields use this order; the calibration package
// has the high byte first.
int le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// A text of at most max bytes from the payload, terminated in dst (size > max).
void takeText(char* dst, std::size_t size, const std::uint8_t* src, std::size_t max) {
  std::memset(dst, 0, size);
  // One byte is held back so that the zero from the memset always ends the text, even when the
  // payload has no terminator. With max 12 and a 10-byte dst, 9 bytes are copied.
  const std::size_t n = std::min(max, size - 1);
  std::memcpy(dst, src, n);
}

}  // namespace

// Sends one request and reads up to five times. A report of another kind uses up a try, but a read
// that returns nothing ends the handshake at once. out is written only on success.
int OEM_HandShake(HIDDevice* dev, unsigned char* out, int n) {
  // The upper limit follows from the answer's layout: the data starts at byte 2, so at most 62 of
  // the 64 bytes can be asked for.
  if (dev == nullptr || out == nullptr || n < 8 || n > OEM_REPORT_LEN - 2) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "input parameter invalid.");
    return 1;
  }
  std::uint8_t q[OEM_REPORT_LEN] = {0};
  if (send(dev, q, kHandshake) <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write(%s) failed.", COM_HexForLog(q, 4));
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write (%s)", COM_HexForLog(q, 4));
  std::uint8_t a[OEM_REPORT_LEN];
  for (int attempt = 0; attempt < kHandshakeTries; ++attempt) {
    if (HID_ExchangePause(kAnswerPauseMs, __FUNCTION__)) return 1;
    std::memset(a, 0, sizeof a);
    const int got = dev->ReadHID(a, OEM_REPORT_LEN);
    if (got <= 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read failed.");
      return 1;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "return (%d)-(%s).", got, COM_HexForLog(a, got));
    // With n = 8 the report must hold at least 10 bytes, so zero fill is never passed on as board
    // data.
    if (got >= 2 + n && a[0] == OEM_PREFIX && a[1] == kHandshakeAnswer) {
      std::memcpy(out, a + 2, static_cast<size_t>(n));
      return 0;
    }
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get data wrong.");
  }
  return 1;
}

// A return of 1 covers both a request that never went out and one whose echo did not come. written
// tells them apart: in the second case the board may have switched, and the receive thread then
// owes it the switch back.
int OEM_SetWorkMode(HIDDevice* dev, const char* /*name*/, unsigned char mode, bool* written) {
  // Cleared before the argument check, so every early return leaves the caller a defined value.
  if (written != nullptr) *written = false;
  if (dev == nullptr) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "input parameter invalid.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "begin.");
  std::uint8_t q[OEM_REPORT_LEN] = {0};
  const int sent = send(dev, q, kWorkMode, mode);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write failed.");
    return 1;
  }
  if (written != nullptr) *written = true;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write (%d)-(%s).", sent, COM_HexForLog(q, 4));
  // The mode is part of the expected head, so an echo of a different mode is read past instead of
  // being taken as success.
  const std::uint8_t head[] = {OEM_PREFIX, kWorkModeAnswer, mode};
  std::uint8_t a[OEM_REPORT_LEN];
  if (awaitAnswer(dev, __FUNCTION__, "return (%d)-(%s).", head, sizeof head, a) != 0) return 1;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "end OK");
  return 0;
}

// Makes one pause and one read, so a touch report or heartbeat that arrives ahead of the answer
// makes the call fail. out stays untouched unless the whole answer passes the check.
int OEM_Read(HIDDevice* dev, unsigned char pkg, unsigned char* out) {
  if (dev == nullptr || out == nullptr) return 1;
  std::uint8_t q[OEM_REPORT_LEN] = {0};
  const int sent = send(dev, q, kRead, pkg);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write [%d](%s)", sent, COM_HexForLog(q, 4));
  if (HID_ExchangePause(kAnswerPauseMs, __FUNCTION__)) return 1;
  std::uint8_t a[OEM_REPORT_LEN] = {0};
  const int n = dev->ReadHID(a, OEM_REPORT_LEN);
  if (n <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read [%d](%s)", n, COM_HexForLog(a, n));
  // Only a whole answer for this package carries its 61 payload bytes.
  if (n < OEM_REPORT_LEN || a[0] != OEM_PREFIX || a[1] != kReadAnswer || a[2] != pkg) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get data error");
    return 1;
  }
  std::memcpy(out, a + 3, OEM_PAYLOAD_LEN);
  return 0;
}

// data must hold the full 61 bytes, as all of them are copied whatever the package uses.
int OEM_Write(HIDDevice* dev, unsigned char pkg, unsigned char* data) {
  if (dev == nullptr || data == nullptr) return 1;
  std::uint8_t q[OEM_REPORT_LEN] = {0};
  // The payload goes in first; write then fills only bytes 0 to 2 and leaves it intact.
  std::memcpy(q + 3, data, OEM_PAYLOAD_LEN);
  const int sent = send(dev, q, kWrite, pkg);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write [%d](%s)", sent, COM_HexForLog(q, 4));
  // The fourth byte must be zero. An answer for the right package with another value there does
  // not end the wait, which then runs on until the window closes.
  const std::uint8_t head[] = {OEM_PREFIX, kWriteAnswer, pkg, 0x00};
  std::uint8_t a[OEM_REPORT_LEN];
  return awaitAnswer(dev, __FUNCTION__, "return [%d](%s)", head, sizeof head, a);
}

// Keeps a failed exchange apart from a board that answered without the marker: OEM_ReadBoard gives
// up on the first but still accepts the second.
int OEM_GetFlashState(HIDDevice* dev) {
  if (dev == nullptr) return OEM_FLASH_READ_FAILED;
  std::uint8_t b[OEM_PAYLOAD_LEN] = {0};
  if (OEM_Read(dev, OEM_PKG_MARKER, b) != 0) return OEM_FLASH_READ_FAILED;
  if (std::memcmp(b, "TSLHID", 6) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "can't find (TSLHID) flag.");
    return OEM_FLASH_UNINITIALISED;
  }
  return OEM_FLASH_INITIALISED;
}

// The brackets are ordinary package writes with a zero payload. The check on state matters because
// any other number would overwrite that package with zeros.
int OEM_SetFlashState(HIDDevice* dev, unsigned char state) {
  if (dev == nullptr || (state != OEM_PKG_WRITE_BEGIN && state != OEM_PKG_WRITE_END)) return 1;
  std::uint8_t zero[OEM_PAYLOAD_LEN] = {0};
  return OEM_Write(dev, state, zero) == 0 ? 0 : 1;
}

// Stops at the first package that fails, with the fields of the earlier ones already filled, so
// the records are complete only when 0 is returned.
int OEM_GetFlashInfo(HIDDevice* dev, tagBoardInfo* board, tagKeyBoardInfo* keys) {
  if (dev == nullptr || board == nullptr || keys == nullptr) return 1;
  std::uint8_t b[OEM_PAYLOAD_LEN];

  if (OEM_Read(dev, OEM_PKG_SUBTYPE, b) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read subtype failed.");
    return 1;
  }
  takeText(board->acSubType, sizeof board->acSubType, b, 12);
  // Bytes 0 to 11 hold the subtype and bytes 12 to 26 the BOM number.
  takeText(board->bomno, sizeof board->bomno, b + 12, 15);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read subtype(%s), bom(%s) OK.", board->acSubType, board->bomno);

  if (OEM_Read(dev, OEM_PKG_SN, b) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read sn failed.");
    return 1;
  }
  // The text ends before the first FFh; its last byte is the terminator.
  int n = 0;
  while (n < kSerialBytes && b[n] != 0xFF) ++n;
  std::memset(board->serialnum, 0, sizeof board->serialnum);
  // A payload of 'A', 'B', 0, FFh gives n = 3 and copies two characters. Without any FFh, n stops
  // at 30 and 29 are copied. The test on n keeps n - 1 from going negative and turning into a huge
  // size.
  if (n > 0) std::memcpy(board->serialnum, b, static_cast<size_t>(n - 1));
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read sn(%s) OK.", board->serialnum);

  if (OEM_Read(dev, OEM_PKG_KEYS, b) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read default parameters failed.");
    return 1;
  }
  board->expresskey = b[0];
  board->nLeftHotkeyNum = b[1];
  board->nRightHotkeyNum = b[2];
  board->nBottomHotkeyNum = b[3];
  board->hardkeynum = b[4];
  board->hotkeywidth = b[5];
  board->hotkeyheight = b[6];
  board->hotkeyinterval = b[7];
  board->keytype = b[8];
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read default parameters OK.");

  if (OEM_Read(dev, OEM_PKG_PRIVATE, b) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read private parameters failed.");
    return 1;
  }
  std::memcpy(board->parm, b, kPrivateParms);
  // Byte 0 is kept twice, here and as parm[0], which OEM_ReadBoard takes as MaxPoints.
  board->parmnum = b[0];
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read private parameters OK.");

  if (OEM_GetHotkeyInfo(dev, keys) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get hotkey info failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get hotkey info OK.");
  return 0;
}

// Accepts an answer from 17 bytes on, where OEM_Read insists on all 64: the last field used,
// k[13], is report byte 16. Only element 0 of the key arrays is filled.
int OEM_GetHotkeyInfo(HIDDevice* dev, tagKeyBoardInfo* keys) {
  if (dev == nullptr || keys == nullptr) return 1;
  std::uint8_t q[OEM_REPORT_LEN] = {0};
  const int sent = send(dev, q, kRead, OEM_PKG_HOTKEY);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write(%s) failed.", COM_HexForLog(q, 4));
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write [%d](%s) OK.", sent, COM_HexForLog(q, 4));
  if (HID_ExchangePause(kAnswerPauseMs, __FUNCTION__)) return 1;
  std::uint8_t a[OEM_REPORT_LEN] = {0};
  const int n = dev->ReadHID(a, OEM_REPORT_LEN);
  // A touch report or a heartbeat that came first is no hotkey: only the
  // answer for package 36, long enough for its fields, is taken.
  if (n < 17 || a[0] != OEM_PREFIX || a[1] != kReadAnswer || a[2] != OEM_PKG_HOTKEY) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "read data failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "read data [%d](%s) OK.", n, COM_HexForLog(a, n));
  const std::uint8_t* k = a + 3;  // payload byte k at report byte 3 + k
  keys->nSeqNo[0] = k[1];
  keys->X0[0] = le16(k + 2);
  keys->Y0[0] = le16(k + 4);
  keys->X1[0] = le16(k + 6);
  keys->Y1[0] = le16(k + 8);
  keys->K0[0] = k[10];
  keys->K1[0] = k[11];
  keys->K3[0] = k[12];
  int total = k[13];
  // The count is a raw byte and can be as high as 255, so it is capped before anyone uses it as a
  // bound.
  if (total > MAX_KEYBOARD_KEYS) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "key count %d clamped to %d", total, MAX_KEYBOARD_KEYS);
    total = MAX_KEYBOARD_KEYS;
  }
  keys->nTotalKeyNum = total;
  return 0;
}

// points needs room for 15 entries and is left untouched when the read fails.
int OEM_GetCalibrateInfo(HIDDevice* dev, tagPoint* points) {
  if (dev == nullptr || points == nullptr) return 1;
  std::uint8_t b[OEM_PAYLOAD_LEN];
  if (OEM_Read(dev, OEM_PKG_CALIBRATE, b) != 0) return 1;
  for (int i = 0; i < OEM_CAL_POINTS; ++i) {
    // Payload byte 0 is skipped and each point takes four bytes. The last one, i = 14, starts at
    // 57 and ends at byte 60, exactly the end of the payload.
    const std::uint8_t* p = b + 1 + 4 * i;
    points[i].x = p[0] * 256 + p[1];
    points[i].y = p[2] * 256 + p[3];
  }
  return 0;
}

int OEM_SetCalibrateInfo(HIDDevice* dev, tagPoint* points) {
  if (dev == nullptr || points == nullptr) return 1;
  std::uint8_t b[OEM_PAYLOAD_LEN] = {0};
  for (int i = 0; i < OEM_CAL_POINTS; ++i) {
    std::uint8_t* p = b + 1 + 4 * i;
    // High byte first, mirroring OEM_GetCalibrateInfo: x = 300 is stored as 1 and 44. Two bytes
    // carry values from 0 to 65535.
    p[0] = static_cast<std::uint8_t>(points[i].x / 256);
    p[1] = static_cast<std::uint8_t>(points[i].x % 256);
    p[2] = static_cast<std::uint8_t>(points[i].y / 256);
    p[3] = static_cast<std::uint8_t>(points[i].y % 256);
  }
  if (OEM_Write(dev, OEM_PKG_CALIBRATE, b) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write calibrate info failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write calibrate info OK");
  return 0;
}

int OEM_ChangeToDriverModeAfterSavingCaliInfo(HIDDevice* dev) {
  const int rc = OEM_SetWorkMode(dev, "", OEM_MODE_DRIVER);
  if (rc == 0)
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set work mode to driver (%d) OK.", OEM_MODE_DRIVER);
  else
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set work mode to driver (%d) failed.", OEM_MODE_DRIVER);
  return rc == 0 ? 0 : 1;
}

// Each of the three writes starts only after the one before was acknowledged. Every
// acknowledgement may take up to 10 seconds, so the calling thread can be held here for about 30,
// and longer when the mode change after a failure must wait too.
int OEM_SaveCalibrateInfo(HIDDevice* dev, int seq, tagPoint* points) {
  if (dev == nullptr || points == nullptr || seq < 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "Invalid input parameter");
    return -1;
  }
  bool ok = false;
  if (OEM_SetFlashState(dev, OEM_PKG_WRITE_BEGIN) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "can not start flash to write.");
  } else {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "hid device start writing OK.");
    if (OEM_SetCalibrateInfo(dev, points) != 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set calibrate info to flash failed");
    } else {
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set calibrate info to flash success");
      if (OEM_SetFlashState(dev, OEM_PKG_WRITE_END) != 0) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "Can't end flash writing.");
      } else {
        LogToDebugFile(DBG_COM, __FUNCTION__, 6, "hid device end writing OK.");
        LogToDebugFile(DBG_COM, __FUNCTION__, 6, "save calibrate info OK");
        ok = true;
      }
    }
  }
  if (ok) return 0;
  // The outcome of the mode change is only logged; the save has failed either way.
  OEM_ChangeToDriverModeAfterSavingCaliInfo(dev);
  return 1;
}

int OEM_ReplyHB(HIDDevice* dev) {
  if (dev == nullptr) return 1;
  std::uint8_t q[OEM_REPORT_LEN] = {0};
  // An answer, no exchange: a board that beats while the service quits is
  // answered to the end, as the other families' boards are.
  return write(dev, q, OEM_HEARTBEAT_REPLY) > 0 ? 0 : 1;
}
