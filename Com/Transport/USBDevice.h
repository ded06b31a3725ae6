#pragma once
// The USB-bulk transport of the IR boards: one object stands for one open slot
// of the USB table (Platform/QXUsb.h). It sends the boards' 4-byte commands,
// waits for their 8-byte replies and hands raw reads to the receive thread.
// An object lives on the stack of the thread that uses it; the removal of its
// board closes it from the USB notification thread, hence the atomic slot.

#include <atomic>

#include "Base/DeviceRecords.h"
#include "Platform/QXUsb.h"

// Beam counts of the last detect reply.
extern int g_nIRUSBReadXCount;
extern int g_nIRUSBReadYCount;

class USBDevice : public UsbDeviceSink {
 public:
  void usbDeviceLost() override { m_nSlot.store(-1); }
  // Command codes of the 4-byte frame: code, FFh, FFh, (code + FFh + FFh) mod 256.
  static constexpr int kCmdDetect = 0x10;
  static constexpr int kCmdStop = 0x15;
  static constexpr int kCmdStart = 0x16;
  static constexpr int kCmdGetVer = 0x17;
  // Window for a command's reply, in milliseconds.
  static constexpr int kReplyWindowMs = 100;
  static constexpr int kRecvBufSize = 3000;
  static constexpr int kBufferedRead = 900;
  static constexpr int kCompactPoint = 800;

  USBDevice() = default;
  ~USBDevice();
  USBDevice(const USBDevice&) = delete;
  USBDevice& operator=(const USBDevice&) = delete;

  // name: the slot index in decimal. slot + 1 on success, -1 on failure
  // (m_nSlot keeps the parsed slot until CloseUSB).
  int OpenUSB(const char* name);
  int CloseUSB();
  int IsOpenUSB();
  int WriteUSB(const unsigned char* data, int len);
  // The open slot's input descriptor (QXUSB_inputDescriptor), taken at the
  // open and closed with the object; -1 without one. Poll it, never read it.
  int InputDescriptor() const { return m_nInputFd; }
  // One read on the read pipe; 0 when nothing came within timeoutMs (or the
  // slot is closed), else the byte count. timeoutMs 0 takes what has come.
  int ReadUSB(unsigned char* buf, int len);
  int ReadUSB(unsigned char* buf, int len, int timeoutMs);
  // The one wait for a board's answer on the read pipe: what has come, or
  // what comes before the clock (Pub_GetCurrentTimeClick) reaches deadline,
  // sleeping on the pipe's input descriptor and the pause bell
  // (tessaly::platform::DescriptorWait). It ends at once, with 0, when the
  // calling thread's exchange waits are stopped (the quit, a stopped scan or
  // start, a thread's last words: tessaly::platform::exchangeWaitsStopped),
  // as the serial line's wait does. A pipe without its descriptor waits in
  // its read.
  int ReadWithin(unsigned char* buf, int len, int deadline);

  // 0 on success, 1 on failure; sent, when given, tells whether any of the
  // frame reached the pipe. No command goes out while the calling thread's
  // exchange is stopped (a thread's last words are written:
  // tessaly::platform::LastWordsScope).
  int SendCmd(int code, bool* sent = nullptr);
  // The start changes the board's mode: sent as SendCmd gives it.
  int CMD_Start(bool* sent = nullptr);
  int CMD_Stop();
  int CMD_Detect();
  int CMD_GetVer(tagConnectInfo* info);

  // Exactly len bytes through m_ucRecvBuf within timeoutMs: len, or -1.
  int GetIRUSBData(unsigned char* dst, int len, int timeoutMs);

  std::atomic<int> m_nSlot{-1};
  unsigned char m_ucRecvBuf[kRecvBufSize];
  int m_nStartPos = 0;
  int m_nEndPos = 0;

 private:
  // Sends code and reads replies until one matches or the window ends;
  // 0 with the reply in reply[8], or 1.
  int Command(int code, const char* name, int logLevel, unsigned char* reply, bool* sent = nullptr);

  int m_nInputFd = -1;  // the owner thread's alone
};
