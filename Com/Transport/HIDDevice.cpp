#include "Com/Transport/HIDDevice.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Transport/ExchangeWrites.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"

namespace {

// Bytes taken from the ring per refill.
constexpr int kFrameReadChunk = 1500;  // frame reader
constexpr int kFixedReadChunk = 900;   // fixed-length and timed readers
// The frame reader refills at or below this many unconsumed bytes.
constexpr int kFrameRefillMark = 19;
constexpr int kMaxFrameLength = 19;
// More unconsumed bytes than this after a frame means the reader is behind.
constexpr int kBacklogMark = 64;
constexpr int kCompactMark = 800;
constexpr std::uint8_t kFrameHead = 0x80;
constexpr std::uint8_t kFrameTail = 0xCE;

// "%02X " per byte, at most maxBytes of them, for one log line.
struct HexText {
  char text[3 * 32 + 1];
  HexText(const std::uint8_t* data, int len, int maxBytes) {
    text[0] = '\0';
    if (DebugLogIsOff()) return;  // no line will be written
    const int n = std::min({len, maxBytes, 32});
    for (int i = 0; i < n; ++i) snprintf(text + 3 * i, 4, "%02X ", data[i]);
  }
};

}  // namespace

HIDDevice::HIDDevice()
    : m_nDevIndex(-1),
      m_nStartPos(0),
      m_nEndPos(0),
      m_acRing{},
      m_nRingRead(0),
      m_nRingWrite(0),
      m_nDroppedReports(0),
      m_nReportLength(0),
      m_nOtherReportLength(0),
      m_nOddReports(0),
      m_acParseBuf{},
      m_nWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  tessaly::platform::addPauseListener(this);
}

HIDDevice::~HIDDevice() {
  tessaly::platform::removePauseListener(this);
  const int index = m_nDevIndex.load();
  if (index >= 0) QXHID_closeDeviceOf(index, this);
  m_nDevIndex = -1;
  m_nStartPos = 0;
  m_nEndPos = 0;
  CloseInput();
  if (m_nWakeFd >= 0) ::close(m_nWakeFd);
}

void HIDDevice::CloseInput() {
  if (m_nInputFd >= 0) ::close(m_nInputFd);
  m_nInputFd = -1;
  m_bInputEnded = false;
  m_bDrainInput.store(false);
}

int HIDDevice::OpenHID(const char* name) {
  if (name == nullptr) return -1;
  // The node index is the name's leading decimal digits; no digits give 0.
  int index = 0;
  for (const char* p = name; *p >= '0' && *p <= '9'; ++p) {
    index = index * 10 + (*p - '0');
    if (index > 1000000) break;  // far beyond any node; the open refuses it
  }
  // An object opened again lets go of its previous device first, so two
  // devices never feed one ring.
  const int previous = m_nDevIndex.load();
  if (previous >= 0) QXHID_closeDeviceOf(previous, this);
  CloseInput();

  m_nDevIndex = index;
  // No producer can be writing: this object owns no entry at this point.
  memset(m_acRing, 0, sizeof m_acRing);
  m_nRingRead.store(0, std::memory_order_relaxed);
  m_nRingWrite.store(0, std::memory_order_relaxed);
  if (QXHID_openDevice(index, this, &m_nInputFd) != 0) return -1;
  return index + 1;
}

int HIDDevice::CloseHID() {
  QXHID_closeDeviceOf(m_nDevIndex.load(), this);
  m_nDevIndex = -1;
  CloseInput();
  return 1;
}

int HIDDevice::IsOpenHID() { return m_nDevIndex.load() >= 0 ? 1 : 0; }

int HIDDevice::WriteHID(std::uint8_t* report, int len) {
  // The one write of every HID exchange: once its stop holds (the quit, a
  // stopped scan or start) no request goes out, whichever exchange it is
  // and whether or not it paused first; a thread's last words still do.
  if (!tessaly::exchangeWriteGoesOut(len, __FUNCTION__)) return 0;
  return QXHID_writeDeviceOf(m_nDevIndex.load(), this, report, len);
}

void HIDDevice::SetReportLength(int len, int otherLen) {
  m_nOtherReportLength.store(len > 0 && otherLen > 0 ? otherLen : 0, std::memory_order_relaxed);
  m_nReportLength.store(len > 0 ? len : 0, std::memory_order_relaxed);
}

void HIDDevice::FillBuffer(const std::uint8_t* report, int len) {
  if (StoreReport(report, len)) SignalData();
}

bool HIDDevice::StoreReport(const std::uint8_t* report, int len) {
  if (report == nullptr || len <= 0) return false;
  const int expected = m_nReportLength.load(std::memory_order_relaxed);
  const int other = m_nOtherReportLength.load(std::memory_order_relaxed);
  if (expected > 0 && len != expected && len != other) {
    // Taken in, it would shift every later report against the owner's
    // fixed-length pieces.
    const int odd = m_nOddReports.fetch_add(1, std::memory_order_relaxed) + 1;
    if (odd == 1 || odd % 100 == 0) {
      if (other > 0)
        LogToDebugFile(DBG_COM, __func__, 3, "report of %d bytes (not %d or %d) dropped, %d dropped so far", len,
                       expected, other, odd);
      else
        LogToDebugFile(DBG_COM, __func__, 3, "report of %d bytes (not %d) dropped, %d dropped so far", len, expected,
                       odd);
    }
    return false;
  }
  const int write = m_nRingWrite.load(std::memory_order_relaxed);
  const int read = m_nRingRead.load(std::memory_order_acquire);
  const int used = (write - read + kRingSize) % kRingSize;
  // Equal indices mean empty, so the ring holds at most kRingSize - 1 bytes.
  if (len > kRingSize - 1 - used) {
    const int dropped = m_nDroppedReports.fetch_add(1, std::memory_order_relaxed) + 1;
    if (dropped == 1 || dropped % 100 == 0) {
      LogToDebugFile(DBG_COM, __func__, 3,
                     "receive ring full (%d bytes unread), report of %d bytes dropped, %d dropped so far", used, len,
                     dropped);
    }
    return false;
  }
  const int first = std::min(len, kRingSize - write);
  memcpy(m_acRing + write, report, first);
  if (len > first) memcpy(m_acRing, report + first, len - first);
  m_nRingWrite.store((write + len) % kRingSize, std::memory_order_release);
  return true;
}

void HIDDevice::SignalData() {
  // The eventfd keeps the signal until the owner's wait takes it, so no
  // report or loss is slept through.
  const std::uint64_t one = 1;
  if (m_nWakeFd >= 0) (void)!::write(m_nWakeFd, &one, sizeof one);
}

bool HIDDevice::RingHasData() const {
  return m_nRingWrite.load(std::memory_order_acquire) != m_nRingRead.load(std::memory_order_relaxed);
}

void HIDDevice::pauseBellRung() { SignalData(); }

void HIDDevice::TakeInput() {
  if (m_bDrainLater) {
    m_bDrainLater = false;
    return;
  }
  if (m_nInputFd < 0 || m_bInputEnded) return;
  // Taken over or closed by the layer: the reports are another's now.
  if (m_nDevIndex.load() < 0 && !m_bDrainInput.load()) return;
  while (TakeOneReport()) {
  }
}

bool HIDDevice::TakeOneReport() {
  for (;;) {
    const int used = (m_nRingWrite.load(std::memory_order_relaxed) - m_nRingRead.load(std::memory_order_acquire) +
                      kRingSize) % kRingSize;
    // What does not fit waits in the descriptor for the next look.
    if (kRingSize - 1 - used < kHidReportBufferSize) return false;
    // A longer report is cut to the 64 bytes a board's report has.
    std::uint8_t report[kHidReportBufferSize];
    const ssize_t n = ::read(m_nInputFd, report, sizeof report);
    if (n > 0) {
      StoreReport(report, static_cast<int>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // Ended (the device went, or the layer closed it): its loss comes from
    // the monitor thread; polling it again would only spin.
    m_bInputEnded = true;
    return false;
  }
}

bool HIDDevice::WaitForData(int deadline, bool* reportOnly) {
  if (reportOnly != nullptr) *reportOnly = false;
  TakeInput();
  if (!RingHasData()) {
    int remaining = deadline - Pub_GetCurrentTimeClick();
    if (tessaly::clockReplacedForTesting() || m_nWakeFd < 0) remaining = std::min(remaining, kMaxWaitMs);
    if (remaining > 0) {
      pollfd fds[2];
      nfds_t count = 0;
      if (m_nWakeFd >= 0) fds[count++] = {m_nWakeFd, POLLIN, 0};
      const nfds_t input = count;
      // A closed device still sleeps, on the bell alone (a stop, a request):
      // its owner runs on until its next timer finds the board gone, and
      // returning at once would spin it until then.
      const bool inputOurs = m_nDevIndex.load() >= 0 || m_bDrainInput.load();
      if (inputOurs && m_nInputFd >= 0 && !m_bInputEnded) fds[count++] = {m_nInputFd, POLLIN, 0};
      // An interrupted poll ends the wait early: the caller looks at its timers and waits again.
      const int ready = poll(fds, count, remaining);
      // Only the board spoke: its report first, the rest after it is handled.
      if (reportOnly != nullptr && ready == 1 && input < count && fds[input].revents == POLLIN &&
          m_nDevIndex.load() >= 0 && TakeOneReport() && RingHasData()) {
        m_bDrainLater = true;
        *reportOnly = true;
        return true;
      }
      TakeInput();
    }
  }
  // A ring made before this wait ends it at once; it is answered by one pass.
  std::uint64_t rings = 0;
  if (m_nWakeFd >= 0) (void)!::read(m_nWakeFd, &rings, sizeof rings);
  return RingHasData();
}

int HIDDevice::ReadHID(std::uint8_t* dst, int n) {
  if (dst == nullptr || n <= 0) return 0;
  TakeInput();
  const int read = m_nRingRead.load(std::memory_order_relaxed);
  const int write = m_nRingWrite.load(std::memory_order_acquire);
  const int available = (write - read + kRingSize) % kRingSize;
  n = std::min(n, available);
  if (n == 0) return 0;
  const int first = std::min(n, kRingSize - read);
  memcpy(dst, m_acRing + read, first);
  if (n > first) memcpy(dst + first, m_acRing, n - first);
  m_nRingRead.store((read + n) % kRingSize, std::memory_order_release);
  return n;
}

int HIDDevice::QuickReadHID(std::uint8_t* dst, int n) { return ReadHID(dst, n); }

int HIDDevice::AppendFromRing(int maxBytes) {
  // Make room at the back before a refill that would not fit, so the buffer
  // never stalls full of consumed bytes.
  if (m_nStartPos > 0 && kParseBufSize - m_nEndPos < maxBytes) {
    memmove(m_acParseBuf, m_acParseBuf + m_nStartPos, Unconsumed());
    m_nEndPos -= m_nStartPos;
    m_nStartPos = 0;
  }
  const int room = std::min(maxBytes, kParseBufSize - m_nEndPos);
  const int n = ReadHID(m_acParseBuf + m_nEndPos, room);
  m_nEndPos += n;
  return n;
}

void HIDDevice::CompactParseBuf() {
  if (m_nStartPos <= kCompactMark) return;
  memmove(m_acParseBuf, m_acParseBuf + m_nStartPos, Unconsumed());
  m_nEndPos -= m_nStartPos;
  m_nStartPos = 0;
}

int HIDDevice::GetIRData(std::uint8_t* dst, int len, int /*ignored*/) {
  if (dst == nullptr || len <= 0 || len > kParseBufSize) return 0;
  if (Unconsumed() < len) {
    const int n = AppendFromRing(kFixedReadChunk);
    if (n > 0) {
      LogToDebugFile(DBG_COM, __func__, 6, "In GetIRData, (%d)bytes from IRHID is (%s)", n,
                     HexText(m_acParseBuf + m_nStartPos, Unconsumed(), 16).text);
      LogToDebugFile(DBG_COM, __func__, 6, "  m_nEndPos=%d, m_nStartPos=%d, need:%d", m_nEndPos, m_nStartPos, len);
    }
  }
  if (Unconsumed() < len) return 0;
  memcpy(dst, m_acParseBuf + m_nStartPos, len);
  m_nStartPos += len;
  CompactParseBuf();
  return len;
}

int HIDDevice::GetOnePack1(std::uint8_t* dst, int& rest) {
  if (dst == nullptr) return -1;
  if (Unconsumed() <= kFrameRefillMark) {
    const int n = AppendFromRing(kFrameReadChunk);
    if (n > 0) {
      LogToDebugFile(DBG_COM, __func__, 6, "In GetOnePack1, bytes from HID(%d)(%s)", n,
                     HexText(m_acParseBuf + m_nEndPos - n, n, 16).text);
      LogToDebugFile(DBG_COM, __func__, 6, "  m_nEndPos=%d, m_nStartPos=%d, First five(%s)", m_nEndPos, m_nStartPos,
                     HexText(m_acParseBuf + m_nStartPos, Unconsumed(), 5).text);
    }
  }
  for (;;) {
    while (m_nStartPos < m_nEndPos && m_acParseBuf[m_nStartPos] != kFrameHead) ++m_nStartPos;
    if (m_nStartPos >= m_nEndPos) return -1;
    // The head without its length byte: wait for the rest.
    if (Unconsumed() < 2) return -1;
    const int length = m_acParseBuf[m_nStartPos + 1];
    const int frame = length + 2;
    if (frame > kMaxFrameLength) {
      ++m_nStartPos;
      continue;
    }
    if (Unconsumed() < frame) return -1;
    if (m_acParseBuf[m_nStartPos + frame - 1] != kFrameTail) {
      ++m_nStartPos;
      continue;
    }
    memcpy(dst, m_acParseBuf + m_nStartPos, frame);
    m_nStartPos += frame;
    rest = Unconsumed();
    return frame;
  }
}

int HIDDevice::GetOnePack(std::uint8_t* dst, int& speedFlag) {
  int rest = 0;
  const int n = GetOnePack1(dst, rest);
  if (n == -1) return -1;
  // A backlog is only flagged: a reader the machine made late catches up by
  // reading on at once, never by dropping frames, each of which is what the
  // pen did.
  speedFlag = rest > kBacklogMark ? 3 : 0;
  CompactParseBuf();
  LogToDebugFile(DBG_COM, __func__, 6, "In GetOnePack, return bytes=%d, m_nStartPos = %d, m_nEndPos = %d, speedFlag=%d",
                 n, m_nStartPos, m_nEndPos, speedFlag);
  return n;
}

void HIDDevice::ParseBufferData() {
  while (m_nStartPos < m_nEndPos && m_acParseBuf[m_nStartPos] != kFrameHead) ++m_nStartPos;
  // Drop the 6-byte status frames that arrive between answers.
  while (Unconsumed() >= 6) {
    const std::uint8_t* f = m_acParseBuf + m_nStartPos;
    const bool statusFrame = f[0] == kFrameHead && f[5] == kFrameTail && (f[4] == 0x52 || f[3] == 0x00);
    if (!statusFrame) break;
    m_nStartPos += 6;
  }
}

int HIDDevice::GetData(std::uint8_t* dst, int len, std::uint8_t /*ignored*/, int seconds) {
  if (dst == nullptr || len <= 0 || len > kParseBufSize) return -1;
  const long long windowMs = static_cast<long long>(std::clamp(seconds, 0, 1000000)) * 1000;
  const int start = Pub_GetCurrentTimeClick();
  while (static_cast<long long>(Pub_GetCurrentTimeClick()) - start < windowMs) {
    if (Unconsumed() < len) {
      const int n = AppendFromRing(kFixedReadChunk);
      if (n > 0) {
        LogToDebugFile(DBG_COM, __func__, 6, "In GetData, bytes from COM(%d)(%s)", n,
                       HexText(m_acParseBuf + m_nEndPos - n, n, 20).text);
        LogToDebugFile(DBG_COM, __func__, 6, "  m_nEndPos=%d, m_nStartPos=%d, need:%d", m_nEndPos, m_nStartPos, len);
        ParseBufferData();
      }
    }
    if (Unconsumed() >= len) {
      memcpy(dst, m_acParseBuf + m_nStartPos, len);
      m_nStartPos += len;
      CompactParseBuf();
      return len;
    }
    if (tessaly::platform::exchangePause(10)) return -1;
  }
  return -1;
}
