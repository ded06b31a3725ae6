#pragma once
// The link to the RF dongle, the radio module on a USB-to-serial port through
// which wireless boards connect. One object, g_cWireless, lives for the whole
// run. It recognises a dongle on a serial port and tells the two module
// generations apart, and keeps the dongle's lists of bound and unbound board
// nodes.
//
// Frames both ways: 7E, L (bytes after this one, the closing byte included),
// node byte (0 in every frame sent), command or reply code, data, CE.
//
// Threads: the device scan probes, a board's receive thread re-probes on its
// way out, the GUI thread asks whether a dongle is known. Whole exchanges on
// the line are serialised by the line lock (held across a probe, which may
// probe another port first); the identity and the node tables are read and
// written under the short state lock, so a question from the GUI never waits
// for a probe.

#include <atomic>
#include <cstdint>
#include <mutex>

// One board node as the dongle reports it.
struct tagSubNode {
  int nSlot;                 // the record's slot byte, signed; 0 for every unbound node
  unsigned char acIEEE[8];   // the node's IEEE address, in record order
  unsigned char cAttr;       // sent back unchanged when the node is bound
  char acName[17];           // 16 name bytes, zero-padded and terminated
};

class TSLWireless {
 public:
  static constexpr int kMaxActNodes = 5;
  static constexpr int kMaxUnactNodes = 10;
  static constexpr int kSendBufSize = 200;
  static constexpr int kRecvBufSize = 2000;
  static constexpr int kReadChunk = 1500;

  TSLWireless();
  ~TSLWireless();
  TSLWireless(const TSLWireless&) = delete;
  TSLWireless& operator=(const TSLWireless&) = delete;

  // The line. OpenCom: 0 opened (any open port is closed first), 1 failed.
  int OpenCom(int port);
  int CloseCom();
  // Raw line settings on the open port: 0 applied.
  int SetCOMAttr(int baud, int dataBits, int parity, int stopBits);
  // One exchange: sends m_acSendBuf[0..m_nSendLen), then, when m_nRecvLen
  // bytes are awaited and the time-out is not 0, collects bytes until that
  // many are held or the time-out has passed; m_nRecvLen then holds the count.
  void SendAndRecv(int timeoutMs);

  // Probes serial port `port` for a dongle: 1 a dongle answered there (its
  // identity and bound nodes are filled; the port is closed again), else 0.
  int CheckIfSupportRF(int port);
  // 1 when a dongle is known: port = its port index, slot = the slot of its
  // first bound node or -1. 0 otherwise, leaving both untouched.
  int IfDongleExist(int& port, int& slot);
  // Forgets a known dongle and asks for a tray-menu refresh.
  void ResetDongleFlag();

  // Node lists: 0 all, 1 bound, 2 unbound; other kinds do nothing.
  void RefreshAllNodes(int kind);
  // Files the node records of the last reply into the tables.
  void ProcessRetMsg();
  // One record in m_acRecvBuf; ignored when its address is already listed or
  // the table is full.
  void AddActNode(const char* record);
  void AddUnactNode(const char* record);

  int GetActNodeByIndex(int i, tagSubNode& node);
  int GetUnactNodeByIndex(int i, tagSubNode& node);
  int GetTotalActNodes();
  int GetTotalUnactNodes();
  int GetDongleType();

  // Identity (written under the state lock).
  std::atomic<int> m_nIsRFSupported;  // 1 while a dongle is known
  int m_nSavedConnectNum;             // connect limit kept during the set-up phase
  std::atomic<int> m_nComIndex;       // the dongle's port index; 0 when none
  std::atomic<int> m_nProtocol;       // 1 new RF module, 0 old RF module
  int m_nFd;                          // open port, -1 closed
  unsigned char m_acDongleIEEE[8];
  int m_nTotalActNodes;
  int m_nTotalUnactNodes;
  tagSubNode m_stActNodes[kMaxActNodes];
  tagSubNode m_stUnactNodes[kMaxUnactNodes];
  // The exchange (used under the line lock).
  unsigned char m_acSendBuf[kSendBufSize];
  int m_nSendLen;
  int m_nRecvLen;  // before an exchange the count awaited, after it the count held
  unsigned char m_acRecvBuf[kRecvBufSize];

 private:
  // Builds a frame in the send buffer and runs one exchange.
  void Exchange(const unsigned char* frame, int len, int awaited, int timeoutMs);
  // Drops unsolicited frames and garbage from the head of the receive buffer.
  void CleanRecvHead(int& held);
  void ForgetDongle();
  // Files one node record into a table: the slot byte and field offsets
  // follow the module generation.
  void AddNode(const unsigned char* record, bool bound);

  std::recursive_mutex m_lineMutex;
  std::mutex m_stateMutex;
};

extern TSLWireless g_cWireless;
