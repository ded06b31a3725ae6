#include "Com/Transport/USBDevice.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Transport/ExchangeWrites.h"
#include "Platform/Pause.h"
#include "Platform/QXUsb.h"

int g_nIRUSBReadXCount = 0;
int g_nIRUSBReadYCount = 0;

namespace {

// Reply bytes 1 a command accepts: the code with 00h, 80h or C0h added (the
// detect reply only with 00h or C0h).
bool replyCodeMatches(int code, unsigned char byte1) {
  if (byte1 == static_cast<unsigned char>(code) || byte1 == static_cast<unsigned char>(code + 0xC0)) return true;
  return code != USBDevice::kCmdDetect && byte1 == static_cast<unsigned char>(code + 0x80);
}

// The reply bytes a command uses: a shorter read is not taken for a reply, so
// zeros never stand in for counts or version bytes.
int replyBytesNeeded(int code) {
  switch (code) {
    case USBDevice::kCmdDetect: return 7;
    case USBDevice::kCmdGetVer: return 8;
    default: return 3;
  }
}

bool replyMatches(int code, const unsigned char* reply, int count) {
  if (count < replyBytesNeeded(code)) return false;
  if (reply[0] != 0xFF || !replyCodeMatches(code, reply[1])) return false;
  return code == USBDevice::kCmdGetVer || reply[2] == 0x20;
}

}  // namespace

USBDevice::~USBDevice() {
  CloseUSB();
}

int USBDevice::OpenUSB(const char* name) {
  if (name == nullptr) return -1;
  // A second open must not leave this object recorded as another slot's owner.
  if (m_nSlot.load() != -1) CloseUSB();
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(name, &end, 10);
  const int slot = (end == name || errno != 0 || value < INT_MIN || value > INT_MAX) ? -1 : static_cast<int>(value);
  m_nSlot.store(slot);
  m_nStartPos = 0;
  m_nEndPos = 0;
  if (slot < 0) return -1;
  if (QXUSB_openDevice(slot, this) != 0) return -1;
  m_nInputFd = QXUSB_inputDescriptor(slot);
  return slot + 1;
}

int USBDevice::CloseUSB() {
  const int slot = m_nSlot.exchange(-1);
  if (slot != -1) QXUSB_closeDevice(slot, this);
  if (m_nInputFd >= 0) ::close(m_nInputFd);
  m_nInputFd = -1;
  return 1;
}

int USBDevice::IsOpenUSB() {
  return m_nSlot.load() != -1 ? 1 : 0;
}

int USBDevice::WriteUSB(const unsigned char* data, int len) {
  return QXUSB_writeDevice(m_nSlot.load(), data, len);
}

int USBDevice::ReadUSB(unsigned char* buf, int len) {
  return ReadUSB(buf, len, QXUSB_READ_TIMEOUT_MS);
}

int USBDevice::ReadUSB(unsigned char* buf, int len, int timeoutMs) {
  const int slot = m_nSlot.load();
  if (slot == -1) return 0;
  return QXUSB_readDevice(slot, buf, len, timeoutMs);
}

int USBDevice::ReadWithin(unsigned char* buf, int len, int deadline) {
  std::optional<tessaly::platform::DescriptorWait> pipe;  // made once the answer must be waited for
  for (;;) {
    const int got = ReadUSB(buf, len, 0);
    if (got > 0 || !IsOpenUSB()) return got;
    // Listening before the look at the stop: a stop set after that look
    // rings this wait's bell.
    if (!pipe && m_nInputFd >= 0) pipe.emplace();
    if (tessaly::platform::exchangeWaitsStopped()) return 0;
    const int left = deadline - Pub_GetCurrentTimeClick();
    if (left <= 0) return 0;
    if (m_nInputFd < 0) return ReadUSB(buf, len, left);
    pipe->wait(m_nInputFd, deadline);
  }
}

int USBDevice::SendCmd(int code, bool* sent) {
  if (sent != nullptr) *sent = false;
  if (code != kCmdDetect && code != kCmdStop && code != kCmdStart && code != kCmdGetVer) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USBDevice::SendCmd]invalid parameter.");
    return 1;
  }
  if (!IsOpenUSB()) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USBDevice::SendCmd]IsOpenUSB failed");
    return 1;
  }
  if (!tessaly::exchangeWriteGoesOut(4, __FUNCTION__)) return 1;
  const unsigned char frame[4] = {static_cast<unsigned char>(code), 0xFF, 0xFF,
                                  static_cast<unsigned char>(code + 0xFF + 0xFF)};
  const int result = WriteUSB(frame, 4);
  if (sent != nullptr) *sent = result > 0;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "[USBDevice::SendCmd]write %d bytes(%02x,%02x,%02x,%02x) to device", result,
                 frame[0], frame[1], frame[2], frame[3]);
  // Only a whole frame counts as sent (the write reports a failure as 0 or -1).
  if (result == 4) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "[USBDevice::SendCmd]write OK, return (%d)", result);
    return 0;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "[USBDevice::SendCmd]write failed, get (%d)", result);
  return 1;
}

int USBDevice::Command(int code, const char* name, int logLevel, unsigned char* reply, bool* sent) {
  LogToDebugFile(DBG_COM, name, logLevel, "[USBDevice::%s]Begin", name);
  if (SendCmd(code, sent) != 0) {
    // A command a stop kept back is no failure of the board.
    if (!tessaly::platform::exchangeStopped()) LogToDebugFile(DBG_COM, name, 3, "[USBDevice::%s]send cmd failed.", name);
    return 1;
  }
  const int deadline = Pub_GetCurrentTimeClick() + kReplyWindowMs;
  for (;;) {
    memset(reply, 0, 8);
    const int count = ReadWithin(reply, 8, deadline);
    LogToDebugFile(DBG_COM, name, logLevel, "[USBDevice::%s]from device read(%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x) %d bytes",
                   name, reply[0], reply[1], reply[2], reply[3], reply[4], reply[5], reply[6], reply[7], count);
    if (replyMatches(code, reply, count)) return 0;
    // A stop ended the wait (a thread's last words wait for no answer): no
    // failure of the board.
    if (tessaly::platform::exchangeWaitsStopped()) return 1;
    // Closed by the board's removal: no reply can come any more.
    if (!IsOpenUSB() || Pub_GetCurrentTimeClick() - deadline >= 0) {
      LogToDebugFile(DBG_COM, name, 3, "[USBDevice::%s]waiting too long, give in to it.", name);
      return 1;
    }
  }
}

int USBDevice::CMD_Start(bool* sent) {
  unsigned char reply[8];
  return Command(kCmdStart, "CMD_Start", 6, reply, sent);
}

int USBDevice::CMD_Stop() {
  unsigned char reply[8];
  return Command(kCmdStop, "CMD_Stop", 6, reply);
}

int USBDevice::CMD_Detect() {
  unsigned char reply[8];
  if (Command(kCmdDetect, "CMD_Detect", 6, reply) != 0) return 1;
  g_nIRUSBReadXCount = reply[3] * 256 + reply[4];
  g_nIRUSBReadYCount = reply[5] * 256 + reply[6];
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "[USBDevice::CMD_Detect]g_nIRUSBReadXCount[%d], g_nIRUSBReadYCount[%d].",
                 g_nIRUSBReadXCount, g_nIRUSBReadYCount);
  return 0;
}

int USBDevice::CMD_GetVer(tagConnectInfo* info) {
  if (info == nullptr) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 0, "[USBDevice::CMD_GetVer]Begin");
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USBDevice::CMD_GetVer]invalid parameter.");
    return 1;
  }
  unsigned char reply[8];
  if (Command(kCmdGetVer, "CMD_GetVer", 0, reply) != 0) return 1;
  info->subType = reply[2] * 256 + reply[3];
  memcpy(info->firmwareVersion, reply + 2, 6);
  return 0;
}

int USBDevice::GetIRUSBData(unsigned char* dst, int len, int timeoutMs) {
  if (dst == nullptr || len <= 0 || len > kRecvBufSize) return -1;
  const int start = Pub_GetCurrentTimeClick();
  for (;;) {
    if (m_nEndPos - m_nStartPos >= len) break;
    const int elapsed = Pub_GetCurrentTimeClick() - start;
    // A closed object reads nothing: no point spinning out the window.
    if (elapsed >= timeoutMs || !IsOpenUSB()) return -1;
    if (m_nStartPos == m_nEndPos) m_nStartPos = m_nEndPos = 0;
    if (kRecvBufSize - m_nEndPos < kBufferedRead && m_nStartPos > 0) {
      memmove(m_ucRecvBuf, m_ucRecvBuf + m_nStartPos, static_cast<size_t>(m_nEndPos - m_nStartPos));
      m_nEndPos -= m_nStartPos;
      m_nStartPos = 0;
    }
    const int room = std::min(kRecvBufSize - m_nEndPos, kBufferedRead);
    const int got = ReadWithin(m_ucRecvBuf + m_nEndPos, room, start + timeoutMs);
    if (got > 0)
      m_nEndPos += std::min(got, room);
    else if (tessaly::platform::exchangeWaitsStopped())
      return -1;
  }
  memcpy(dst, m_ucRecvBuf + m_nStartPos, static_cast<size_t>(len));
  m_nStartPos += len;
  if (m_nStartPos > kCompactPoint) {
    memmove(m_ucRecvBuf, m_ucRecvBuf + m_nStartPos, static_cast<size_t>(m_nEndPos - m_nStartPos));
    m_nEndPos -= m_nStartPos;
    m_nStartPos = 0;
  }
  return len;
}
