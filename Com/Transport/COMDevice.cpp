/*
 * Drives one serial line: opens and configures the port, writes with a bounded wait, and gathers
 * input in a linear buffer that the reading methods consume. Unread bytes lie between m_nStartPos
 * and m_nEndPos; FillBuffer appends at the end, readers advance the start, and Compact slides the
 * rest down when room is needed. Incomplete input stays buffered for the next call in the timed
 * and framed reads, while ReadCom hands out what there is. OpenCom must succeed before bytes can
 * move, and it discards whatever the buffer held.
 */
#include "Com/Transport/COMDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Platform/Pause.h"
#include "Platform/SerialPorts.h"

namespace {

// Rates outside the list, such as 4800, and 9600 itself all end in the default case.
speed_t speedConstant(int baud) {
  switch (baud) {
    case 0: return B0;
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

// Zero-filling first ends the copied path with a null byte; the size test is strict, so at most
// 255 characters fit and that byte remains.
int fillPortPath(int index, char* path) {
  if (index < 0 || path == nullptr) return -1;
  memset(path, 0, COM_PATH_BUFFER_SIZE);
  const std::string device = tessaly::platform::serialPortPath(index);
  // A path that does not fit is left empty rather than cut into another name.
  if (device.size() < static_cast<size_t>(COM_PATH_BUFFER_SIZE)) memcpy(path, device.data(), device.size());
  return 0;
}

}  // namespace

int COM_GetComDevNameFromIndex(int index, char* path) {
  return fillPortPath(index, path) < 0 ? -1 : index;
}

int COM_GetCOMNameFromPortIndex(int index, char* path) {
  return fillPortPath(index, path);
}

// The receive buffer is left unfilled: with both positions at 0, no byte of it counts as unread
// until FillBuffer puts one there.
COMDevice::COMDevice()
    : m_nFd(-1),
      m_nBaudrate(57600),
      m_nDataBits(8),
      m_cStopBits('1'),
      m_cParity('N'),
      m_nStartPos(0),
      m_nEndPos(0) {
  m_szPortName[0] = '\0';
}

COMDevice::~COMDevice() {
  m_nStartPos = 0;
  m_nEndPos = 0;
}

// A port already held is closed before the new one is tried, so a failed call leaves the object
// closed, not on its former port. The members are set only after the line accepted its attributes.
int COMDevice::OpenCom(const char* path, int baud, int dataBits, char stopBits, char parity) {
  if (path == nullptr) return -1;
  // Opening again must not leak the descriptor already held.
  if (m_nFd != -1) CloseCom();
  // Non-blocking keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the process's controlling terminal.
  const int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (SetPortAttr(fd, baud, dataBits, stopBits, parity) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "port %s cannot set baudrate at %d", path, baud);
    close(fd);
    return -1;
  }
  snprintf(m_szPortName, sizeof m_szPortName, "%s", path);
  m_nFd = fd;
  m_nBaudrate = baud;
  m_nDataBits = dataBits;
  m_cStopBits = stopBits;
  m_cParity = parity;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Bytes left from an earlier connection must not be read as input of this one.
  memset(m_ucRecvBuf, 0, sizeof m_ucRecvBuf);
  m_nStartPos = 0;
  m_nEndPos = 0;
  return fd;
}

// Builds the settings from zero instead of editing the current ones, so nothing an earlier user of
// the port set survives. cfmakeraw has to come before the data-bit and parity steps because it
// selects 8 bits without parity itself and would undo them.
int COMDevice::SetPortAttr(int fd, int baud, int dataBits, char stopBits, char parity) {
  termios tio;
  memset(&tio, 0, sizeof tio);
  cfmakeraw(&tio);
  SetBaudrate(&tio, baud);
  // Turns the receiver on and ignores the modem control lines, so a cable without carrier detect
  // still works.
  tio.c_cflag |= CREAD | CLOCAL;
  SetDataBit(&tio, dataBits);
  SetParityCheck(&tio, parity);
  SetStopBit(&tio, stopBits);
  tio.c_oflag = 0;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 1;
  // Input that arrived under the former settings is thrown away before the new ones take effect.
  tcflush(fd, TCIFLUSH);
  return tcsetattr(fd, TCSANOW, &tio);
}

void COMDevice::SetBaudrate(termios* tio, int baud) {
  if (tio == nullptr) return;
  cfsetspeed(tio, speedConstant(BAUDRATE(baud)));
}

int COMDevice::BAUDRATE(int baud) {
  switch (baud) {
    case 0: case 50: case 75: case 110: case 134: case 150: case 200: case 300: case 600:
    case 1200: case 2400: case 19200: case 38400: case 57600: case 115200:
      return baud;
    default:
      return 9600;
  }
}

void COMDevice::SetDataBit(termios* tio, int bits) {
  if (tio == nullptr) return;
  // The size is a multi-bit field, so the old value is cleared before the new one is set.
  tio->c_cflag &= ~CSIZE;
  switch (bits) {
    case 5: tio->c_cflag |= CS5; break;
    case 6: tio->c_cflag |= CS6; break;
    case 7: tio->c_cflag |= CS7; break;
    default: tio->c_cflag |= CS8; break;
  }
}

void COMDevice::SetStopBit(termios* tio, char stopBits) {
  if (tio == nullptr) return;
  if (stopBits == '2')
    tio->c_cflag |= CSTOPB;
  else
    tio->c_cflag &= ~CSTOPB;
}

// Only capital 'E' and 'O' switch parity on; any other character, lower case included, means none.
void COMDevice::SetParityCheck(termios* tio, char parity) {
  if (tio == nullptr) return;
  if (parity == 'E') {
    tio->c_cflag |= PARENB;
    tio->c_cflag &= ~PARODD;
  } else if (parity == 'O') {
    tio->c_cflag |= PARENB | PARODD;
  } else {
    tio->c_cflag &= ~PARENB;
  }
}

int COMDevice::IsOpenCom() {
  return m_nFd != -1 ? 1 : 0;
}

// Returns 1 even when nothing was open. Unread bytes and the port name stay until the next
// successful OpenCom.
int COMDevice::CloseCom() {
  if (m_nFd != -1) {
    close(m_nFd);
    m_nFd = -1;
    m_nBaudrate = 57600;
    m_nDataBits = 8;
    m_cStopBits = '1';
    m_cParity = 'N';
  }
  return 1;
}

int COMDevice::WriteCom(const unsigned char* data, int n) { return WriteCom(data, n, n); }

// The result can be less than n when the line stayed full or failed, so callers must compare it
// with n. A closed port or empty input gives 0.
int COMDevice::WriteCom(const unsigned char* data, int n, int shownBytes) {
  if (data == nullptr || n <= 0) return 0;
  if (m_nFd == -1) return 0;
  const long long baud = m_nBaudrate > 0 ? m_nBaudrate : 9600;
  // Whole seconds: 20 bit times per byte, rounded down, plus 2. For example, 64 bytes at 57600
  // give 0 + 2 = 2 s, and 600 bytes at 1200 give 10 + 2 = 12 s. The limit applies to each wait for
  // room, not to the whole write.
  const long long timeoutSec = static_cast<long long>(n) * 20 / baud + 2;
  const int timeoutMs = static_cast<int>(std::min<long long>(timeoutSec * 1000, INT_MAX));
  int written = 0;
  while (written < n) {
    // All that the line takes in one write: a reply goes out whole, not
    // byte by byte with pauses between. A line with room (nearly always)
    // takes it at once; only a full one is waited for.
    const ssize_t w = write(m_nFd, data + written, static_cast<size_t>(n - written));
    if (w > 0) {
      written += static_cast<int>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // Real errors end the write here; a full line, or a write that took nothing, goes on to the
    // wait.
    if (w < 0 && errno != EAGAIN) break;
    // A full line is waited for; under the quit only by a last word, and
    // never past its due time.
    const tessaly::platform::WriteWait waited = tessaly::platform::waitWritable(m_nFd, timeoutMs);
    if (waited == tessaly::platform::WriteWait::Writable) continue;
    // What the line still holds would keep its close waiting for the board.
    tcflush(m_nFd, TCOFLUSH);
    if (waited == tessaly::platform::WriteWait::Due || waited == tessaly::platform::WriteWait::QuitBegun) {
      // Counts how many of the unsent bytes may still be logged. With n 40, shownBytes 8 and 3
      // written, 5 may be shown; with 10 written the difference is negative and becomes 0, so
      // nothing past the permitted header reaches the log.
      const int shown = std::max(0, std::min(n, shownBytes) - written);
      tessaly::platform::logWriteDroppedAtQuit(waited, __FUNCTION__, m_szPortName, data + written,
                                               static_cast<std::size_t>(n - written), static_cast<std::size_t>(shown));
    }
    break;
  }
  // Told once it went out: a write the quit dropped has its own line alone.
  if (written > 0)
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write port %d byte(0x%s).", written,
                   COM_HexForLog(data, std::max(0, std::min(written, shownBytes))));
  return written;
}

// Moves the unread bytes to the front; their number does not change, but pointers into the buffer
// become stale. The ranges may overlap, hence memmove.
void COMDevice::Compact() {
  const int unread = Unread();
  if (m_nStartPos > 0 && unread > 0) memmove(m_ucRecvBuf, m_ucRecvBuf + m_nStartPos, static_cast<size_t>(unread));
  m_nStartPos = 0;
  m_nEndPos = unread;
}

void COMDevice::ResetWhenEmpty() {
  if (m_nStartPos == m_nEndPos) m_nStartPos = m_nEndPos = 0;
}

// A return of 0 covers a quiet line, a hang-up, an error, a closed port and a full buffer alike,
// so callers cannot tell these apart.
int COMDevice::FillBuffer(int maxRead) {
  ResetWhenEmpty();
  // With m_nStartPos 700, m_nEndPos 2000 and maxRead 1500, only 1000 bytes are free behind the
  // end; compaction moves the end to 1300, leaving 1700, and the full 1500 can be read.
  if (kRecvBufSize - m_nEndPos < maxRead && m_nStartPos > 0) Compact();
  const int room = std::min(kRecvBufSize - m_nEndPos, maxRead);
  if (m_nFd == -1 || room <= 0) return 0;
  const ssize_t got = read(m_nFd, m_ucRecvBuf + m_nEndPos, static_cast<size_t>(room));
  if (got <= 0) return 0;
  m_nEndPos += static_cast<int>(got);
  return static_cast<int>(got);
}

int COMDevice::FillBufferLogged(int maxRead, const char* caller) {
  const int got = FillBuffer(maxRead);
  if (got > 0)
    LogToDebugFile(DBG_COM, caller, 6, "In %s, bytes from COM(%d)(%s)", caller, got,
                   COM_HexForLog(m_ucRecvBuf + m_nEndPos - got, got));
  return got;
}

// The caller must have checked that n bytes are unread; nothing is checked here. Compacting only
// past the mark saves a move after each small read.
void COMDevice::TakeBytes(unsigned char* dst, int n) {
  memcpy(dst, m_ucRecvBuf + m_nStartPos, static_cast<size_t>(n));
  m_nStartPos += n;
  if (m_nStartPos > kCompactPoint) Compact();
}

// Makes at most one read and never waits. It returns n, or a smaller count when fewer bytes are
// there, or -1 when there are none.
int COMDevice::ReadCom(unsigned char* dst, int n) {
  if (dst == nullptr || n <= 0) return -1;
  if (Unread() < n) FillBufferLogged(kLargeRead, __FUNCTION__);
  const int unread = Unread();
  if (unread >= n) {
    TakeBytes(dst, n);
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "In ReadCom, return bytes=%d(%02X), m_nStartPos = %d, m_nEndPos = %d", n,
                   dst[0], m_nStartPos, m_nEndPos);
    return n;
  }
  if (unread > 0) {
    memcpy(dst, m_ucRecvBuf + m_nStartPos, static_cast<size_t>(unread));
    m_nStartPos = m_nEndPos;
    ResetWhenEmpty();
    return unread;
  }
  return -1;
}

// A request above the buffer size is refused because it could never be gathered. Within that limit
// FillBuffer can always find room while fewer than n bytes are unread, so a full buffer cannot
// stall the loop.
int COMDevice::GetIRData(unsigned char* dst, int n, int timeoutMs) {
  if (dst == nullptr || n <= 0 || n > kRecvBufSize || timeoutMs < 0) return -1;
  const int start = Pub_GetCurrentTimeClick();
  std::optional<tessaly::platform::DescriptorWait> line;  // made once the window must wait
  for (;;) {
    if (Unread() >= n) {
      TakeBytes(dst, n);
      return n;
    }
    const int elapsed = Pub_GetCurrentTimeClick() - start;
    // A window of 0 skips this test, so such a call keeps reading in pieces until n bytes are
    // there or a read brings nothing.
    if (timeoutMs > 0 && elapsed >= timeoutMs) return -1;
    const int got = FillBuffer(kSmallRead);
    if (got > 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "In GetIRData, (%d)bytes from IRCOM is (%s)", got,
                     COM_HexForLog(m_ucRecvBuf + m_nEndPos - got, got));
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "  m_nEndPos=%d, m_nStartPos=%d, need:%d", m_nEndPos, m_nStartPos, n);
    } else if (timeoutMs == 0) {
      return -1;  // what the line held is not enough; a caller without a window waits itself
    } else {
      // Sleep on the line until input comes (or the window ends): a line that
      // hung up, or a descriptor that is none, sleeps the window out. A stop
      // rings the bell and ends the window.
      // Listening before the look at the stop: a stop set after that look
      // rings this wait's bell.
      if (!line) line.emplace();
      if (tessaly::platform::exchangeWaitsStopped()) return -1;
      line->wait(m_nFd, start + timeoutMs);
    }
  }
}

int COMDevice::GetData(unsigned char* dst, int n, unsigned char /*startByte*/, int timeoutSec) {
  if (dst == nullptr || n <= 0 || n > kRecvBufSize || timeoutSec <= 0) return -1;
  // Seconds above 2147483 would overflow an int as milliseconds, so they are capped at INT_MAX.
  const int timeoutMs = timeoutSec > INT_MAX / 1000 ? INT_MAX : timeoutSec * 1000;
  const int start = Pub_GetCurrentTimeClick();
  for (;;) {
    if (Unread() >= n) {
      TakeBytes(dst, n);
      return n;
    }
    if (Pub_GetCurrentTimeClick() - start >= timeoutMs) return -1;
    // Filtering can shrink the unread count, so bytes just received may not bring the request
    // nearer; the count is tested again before the pause.
    if (FillBufferLogged(kSmallRead, __FUNCTION__) > 0) PreProcessBuffer();
    if (Unread() < n && tessaly::platform::exchangePause(10)) return -1;
  }
}

// Cleans only the front of the buffer: it skips to the first 7Eh, then drops heartbeat and empty
// frames until another kind of frame, or fewer than 6 bytes, is in front. For example, 7E 04 00 00
// 52 CE is dropped whole. Frames behind a kept one are not looked at.
int COMDevice::PreProcessBuffer() {
  while (m_nStartPos < m_nEndPos && m_ucRecvBuf[m_nStartPos] != 0x7E) ++m_nStartPos;
  while (Unread() >= 6) {
    const unsigned char* b = m_ucRecvBuf + m_nStartPos;
    // The EM board's heartbeat (fifth byte 52h) and empty status frames.
    if (b[0] == 0x7E && b[5] == 0xCE && (b[4] == 0x52 || b[3] == 0x00))
      m_nStartPos += 6;
    else
      break;
  }
  ResetWhenEmpty();
  return Unread();
}

// Searches for a frame start, then checks length and end mark before handing anything out. An
// incomplete frame stays in the buffer and gives -1; since it is shorter than the refill mark, the
// next call reads more.
int COMDevice::GetOnePack1(unsigned char* dst, int& left) {
  if (dst == nullptr) return -1;
  if (Unread() <= kRefillMark) FillBufferLogged(kLargeRead, __FUNCTION__);
  for (;;) {
    while (m_nStartPos < m_nEndPos && m_ucRecvBuf[m_nStartPos] != 0x7E) ++m_nStartPos;
    if (m_nStartPos == m_nEndPos) {
      ResetWhenEmpty();
      return -1;
    }
    if (Unread() < 2) return -1;  // the length byte has not come yet
    const int length = m_ucRecvBuf[m_nStartPos + 1];
    // A length above 17 cannot belong to a frame that fits the caller's 19 bytes, so this 7Eh is
    // taken as a stray data byte.
    if (length + 2 > kLargestFrame) {
      ++m_nStartPos;
      continue;
    }
    if (Unread() < length + 2) return -1;
    // The end mark sits at offset L + 1: with L = 4 the frame has 6 bytes and CEh is the last, at
    // offset 5. On a mismatch only the 7Eh is skipped, so a real frame beginning inside the
    // rejected bytes is still found.
    if (m_ucRecvBuf[m_nStartPos + length + 1] != 0xCE) {
      ++m_nStartPos;
      continue;
    }
    memcpy(dst, m_ucRecvBuf + m_nStartPos, static_cast<size_t>(length + 2));
    m_nStartPos += length + 2;
    left = Unread();
    return length + 2;
  }
}

// The scan function is passed as a member pointer so both packet formats share the backlog and
// compaction rules. On -1 speedFlag keeps the caller's value.
int COMDevice::ReadFrameNotingBacklog(int (COMDevice::*scan)(unsigned char*, int&), const char* caller,
                                      unsigned char* dst, int& speedFlag) {
  int left = 0;
  const int length = (this->*scan)(dst, left);
  if (length < 0) return -1;
  // With 51 bytes left behind the frame the flag is 3, with 50 it is 0.
  speedFlag = left > kBacklogMark ? 3 : 0;
  if (m_nStartPos > kCompactPoint) Compact();
  LogToDebugFile(DBG_COM, caller, 6, "In %s, return bytes=%d, m_nStartPos = %d, m_nEndPos = %d, speedFlag=%d",
                 caller, length, m_nStartPos, m_nEndPos, speedFlag);
  return length;
}

int COMDevice::GetOnePack(unsigned char* dst, int& speedFlag) {
  return ReadFrameNotingBacklog(&COMDevice::GetOnePack1, __FUNCTION__, dst, speedFlag);
}

// The first byte alone fixes the packet size, and there is no end mark to verify. After lost
// bytes, a data byte equal to 57h, F1h or F2h would therefore be taken as a packet start.
int COMDevice::GetHLOnePack1(unsigned char* dst, int& left) {
  if (dst == nullptr) return -1;
  if (Unread() <= kRefillMark) FillBufferLogged(kLargeRead, __FUNCTION__);
  for (;;) {
    if (m_nStartPos == m_nEndPos) {
      ResetWhenEmpty();
      LogToDebugFile(DBG_COM, __FUNCTION__, 7, "GetHLOnePack1 return -1");
      return -1;
    }
    const unsigned char first = m_ucRecvBuf[m_nStartPos];
    const int size = first == 0x57 ? 5 : (first == 0xF1 || first == 0xF2) ? 6 : 0;
    // Bytes that start no known packet are dropped one at a time until one does.
    if (size == 0) {
      ++m_nStartPos;
      continue;
    }
    // The partial packet stays at the front, so a later call can complete it.
    if (Unread() < size) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 7, "GetHLOnePack1 return -1");
      return -1;
    }
    memcpy(dst, m_ucRecvBuf + m_nStartPos, static_cast<size_t>(size));
    m_nStartPos += size;
    left = Unread();
    return size;
  }
}

int COMDevice::GetHLOnePack(unsigned char* dst, int& speedFlag) {
  return ReadFrameNotingBacklog(&COMDevice::GetHLOnePack1, __FUNCTION__, dst, speedFlag);
}

// Counts only bytes already in the buffer, not those still waiting in the driver.
int COMDevice::GetLeftBytes() {
  return Unread();
}
