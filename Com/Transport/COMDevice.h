#pragma once
// The serial-line transport: a device node in raw mode, bytes written whole
// (as the line takes them) with a time-out, and a receive buffer from which callers take bytes by
// plain, timed and framed reads. An object belongs to the one thread that
// created it (a scan step or a board's receive thread).

#include <termios.h>

// Port index -> device path, from the platform's serial port table (index 0,
// 1, ... of Platform/SerialPorts.h). The caller's buffer holds 256 bytes and is
// zero-filled behind the path; an index beyond the table gives an empty path,
// which the scan skips. Return the index (first) or 0 (second) on success, -1
// for a negative index or a null buffer.
int COM_GetComDevNameFromIndex(int index, char* path);
int COM_GetCOMNameFromPortIndex(int index, char* path);

constexpr int COM_PATH_BUFFER_SIZE = 256;

class COMDevice {
 public:
  static constexpr int kRecvBufSize = 3000;
  static constexpr int kLargeRead = 1500;     // ReadCom and the frame readers
  static constexpr int kSmallRead = 900;      // GetIRData, GetData
  static constexpr int kRefillMark = 19;      // frame readers read when this few are unread
  static constexpr int kCompactPoint = 800;   // compaction after a hand-out past this
  static constexpr int kLargestFrame = 19;    // 7Eh, L, L bytes (L <= 17)
  static constexpr int kBacklogMark = 50;     // more unread bytes than this after a frame: speedFlag 3

  COMDevice();
  ~COMDevice();
  COMDevice(const COMDevice&) = delete;
  COMDevice& operator=(const COMDevice&) = delete;

  // Line set-up. OpenCom returns the descriptor, or -1.
  int OpenCom(const char* path, int baud, int dataBits, char stopBits, char parity);
  int SetPortAttr(int fd, int baud, int dataBits, char stopBits, char parity);
  void SetBaudrate(termios* tio, int baud);
  int BAUDRATE(int baud);
  void SetDataBit(termios* tio, int bits);
  void SetStopBit(termios* tio, char stopBits);
  void SetParityCheck(termios* tio, char parity);
  int IsOpenCom();
  int CloseCom();

  // Returns the number of bytes written.
  int WriteCom(const unsigned char* data, int n);
  // The same, its log line showing only the first shownBytes (a frame that
  // carries a password shows its header only).
  int WriteCom(const unsigned char* data, int n, int shownBytes);

  // Reads; none of them blocks in read().
  int ReadCom(unsigned char* dst, int n);
  // Exactly n bytes within timeoutMs, or -1 with the bytes kept; timeoutMs 0
  // never waits (the bytes the line holds now). Both timed reads give up (-1)
  // as soon as the calling thread's exchanges are stopped (Platform/Pause.h).
  int GetIRData(unsigned char* dst, int n, int timeoutMs);
  // n bytes within timeoutSec seconds, heartbeats and empty frames dropped,
  // looked for every 10 ms; -1 otherwise.
  int GetData(unsigned char* dst, int n, unsigned char startByte, int timeoutSec);
  int PreProcessBuffer();
  // Frame 7Eh, L, ..., CEh (at most kLargestFrame bytes): dst holds 19 bytes.
  int GetOnePack1(unsigned char* dst, int& left);
  int GetOnePack(unsigned char* dst, int& speedFlag);
  // Packets of the HL EM family (57h: 5 bytes, F1h/F2h: 6 bytes): dst holds 6 bytes.
  int GetHLOnePack1(unsigned char* dst, int& left);
  int GetHLOnePack(unsigned char* dst, int& speedFlag);
  int GetLeftBytes();

  int m_nFd;
  int m_nBaudrate;
  int m_nDataBits;
  char m_cStopBits;
  char m_cParity;
  unsigned char m_ucRecvBuf[kRecvBufSize];
  int m_nStartPos;
  int m_nEndPos;
  char m_szPortName[100];

 private:
  // One frame from `scan`, in order: a backlog behind it is only flagged
  // (speedFlag 3). A reader the machine made late catches up by reading on
  // at once, never by dropping frames: each one is what the pen did. Logs
  // under `caller`.
  int ReadFrameNotingBacklog(int (COMDevice::*scan)(unsigned char*, int&), const char* caller, unsigned char* dst,
                          int& speedFlag);
  // One read() of at most maxRead bytes appended at m_nEndPos, after making
  // room by compaction; the byte count (0 when nothing came or on error).
  int FillBuffer(int maxRead);
  // FillBuffer, logging what came as "In <caller>, bytes from COM(n)(hex)".
  int FillBufferLogged(int maxRead, const char* caller);
  void Compact();
  void TakeBytes(unsigned char* dst, int n);
  // Resets both positions once every byte is consumed, so the next read has room.
  void ResetWhenEmpty();
  int Unread() const { return m_nEndPos - m_nStartPos; }
};
