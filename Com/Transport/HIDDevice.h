#pragma once
// The transport of every HID board: one attached HID device (named by its HID
// node index "0".."7"), a receive ring of the device's input reports, and a
// framing buffer from which the owner takes fixed-length reports or
// 0x80 ... 0xCE frames.
//
// Threads: the owner (the thread that opened the object) reads the device's
// input descriptor itself (HidBackend::inputDescriptor: the hidraw node, or
// the virtual device's socket) whenever it looks for data, and puts each
// report into the ring through FillBuffer. A backend without input
// descriptors hands the reports over on the HID monitor thread instead; the
// ring has one producer and one consumer, each publishing its index with a
// release store after copying and reading the other's with an acquire load.
// The framing buffer belongs to the owner thread alone.
//
// Construct a fresh object rather than zeroing one with memset: the indices
// shared with the monitor thread are atomics.
//
// Report boundaries: once the owner has named the board's report length
// (SetReportLength), the ring only ever holds whole reports of that length (or
// of the second length it names), so fixed-length pieces stay aligned on
// reports; a report of another length is dropped and counted. Without a length (the handshakes before the board type
// is known) reports are taken as they come.
//
// Waiting: the owner thread sleeps in WaitForData, in poll() on the input
// descriptor and on an eventfd of its own (rung by a report handed over, the
// device's loss, and the pause bell), until one is ready or the owner's
// nearest timer is due.

#include <atomic>
#include <cstdint>

#include "Platform/Pause.h"
#include "Platform/QXHid.h"

class HIDDevice : public HidReportSink, public tessaly::platform::PauseListener {
 public:
  static constexpr int kRingSize = 2048;
  static constexpr int kParseBufSize = 3000;

  HIDDevice();
  // Releases the object's claim on its device if it still holds one, so the
  // monitor thread never writes into an object that no longer exists.
  ~HIDDevice();
  HIDDevice(const HIDDevice&) = delete;
  HIDDevice& operator=(const HIDDevice&) = delete;

  // index + 1 on success, -1 when the device cannot be opened.
  int OpenHID(const char* name);
  int CloseHID();
  int IsOpenHID();
  // The report length, or 0 when nothing was sent (a stopped exchange's
  // request is not: tessaly::platform::exchangeStopped).
  int WriteHID(std::uint8_t* report, int len);
  // Up to n bytes out of the ring; never waits.
  int ReadHID(std::uint8_t* dst, int n);
  int QuickReadHID(std::uint8_t* dst, int n);
  // A whole len-byte report into dst (len), or 0 with dst untouched.
  int GetIRData(std::uint8_t* dst, int len, int ignored);
  // One frame 0x80, L, L - 1 payload bytes, 0xCE into dst (at least 19 bytes);
  // its length or -1. speedFlag is 3 when a backlog waits behind it (no frame is skipped).
  int GetOnePack(std::uint8_t* dst, int& speedFlag);
  int GetOnePack1(std::uint8_t* dst, int& rest);
  // len bytes within seconds, or -1.
  int GetData(std::uint8_t* dst, int len, std::uint8_t ignored, int seconds);
  // Producer side: one input report into the ring. A report that does not fit
  // is dropped (the ring never overwrites unread bytes and never blocks).
  void FillBuffer(const std::uint8_t* report, int len);
  void hidReportArrived(const std::uint8_t* report, int length) override { FillBuffer(report, length); }
  void hidDeviceLost() override {
    m_bDrainInput.store(false);
    m_nDevIndex = -1;
    SignalData();
  }
  void hidDeviceRemoved() override {
    m_bDrainInput.store(true);
    m_nDevIndex = -1;
    SignalData();
  }

  // Input reports dropped because the ring was full.
  int GetDroppedReports() const { return m_nDroppedReports.load(std::memory_order_relaxed); }
  // The board's input report length (1..64); 0 takes reports of any length.
  // A board that sends two sizes names both (a piece reader whose piece
  // divides both keeps its pieces aligned). Set it before the reports that it
  // should judge arrive.
  void SetReportLength(int len, int otherLen = 0);
  // Input reports dropped because their length was not the board's.
  int GetOddReports() const { return m_nOddReports.load(std::memory_order_relaxed); }

  // Waits until the ring holds unread bytes, the device is lost, the clock
  // (Pub_GetCurrentTimeClick) reaches deadline, or a request for the owner was
  // announced (tessaly::platform::wakePauses; one announced before the wait
  // ends it at once); true when there is something to read. Every request is
  // announced and the real clock never jumps, so the deadline alone bounds a
  // wait; while a test's clock stands in, a wait lasts at most kMaxWaitMs so
  // that its jumps are seen.
  //
  // A wait that ends with only the input descriptor ready takes that one
  // report and leaves the rest, and the eventfd, for later: reportOnly (when
  // given) then says so, and the next read takes from the ring without
  // looking at the descriptor, so that the report is handled before any
  // other system call.
  bool WaitForData(int deadline, bool* reportOnly = nullptr);
  static constexpr int kMaxWaitMs = 1000;
  void pauseBellRung() override;
  // The input descriptor being read, -1 without one (tests).
  int InputDescriptor() const { return m_nInputFd; }

  std::atomic<int> m_nDevIndex;  // HID node index; -1 when closed (also set by a removal)
  int m_nStartPos;               // first unconsumed byte of m_acParseBuf
  int m_nEndPos;                 // end of the data in m_acParseBuf
  std::uint8_t m_acRing[kRingSize];
  std::atomic<int> m_nRingRead;   // written by the consumer only
  std::atomic<int> m_nRingWrite;  // written by the producer only
  std::atomic<int> m_nDroppedReports;
  std::atomic<int> m_nReportLength;
  std::atomic<int> m_nOtherReportLength;
  std::atomic<int> m_nOddReports;
  // Last member on purpose: a write past its end leaves the object, where an
  // address sanitizer sees it.
  std::uint8_t m_acParseBuf[kParseBufSize];

 private:
  // Moves up to maxBytes from the ring to m_nEndPos, never past the buffer;
  // returns the count moved.
  int AppendFromRing(int maxBytes);
  // One report from the input descriptor into the ring; false when none was
  // there (or no room).
  bool TakeOneReport();
  void CompactParseBuf();
  void ParseBufferData();
  int Unconsumed() const { return m_nEndPos - m_nStartPos; }
  bool RingHasData() const;
  // Wakes a WaitForData of the owner thread.
  void SignalData();
  // FillBuffer without the wake-up; true when the report was taken.
  bool StoreReport(const std::uint8_t* report, int len);
  // Owner thread: moves the reports waiting on the input descriptor into the
  // ring while it has room for one more.
  void TakeInput();
  void CloseInput();

  int m_nWakeFd;                          // the eventfd SignalData and the bell write
  int m_nInputFd = -1;                    // the device's input descriptor; owner thread
  bool m_bInputEnded = false;             // it read as ended: not polled again
  bool m_bDrainLater = false;             // the next take leaves the descriptor alone
  std::atomic<bool> m_bDrainInput{false};  // unplugged: what it sent is still read
};
