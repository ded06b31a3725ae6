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
// probe another port first), handed over in the order asked: the signal
// detection takes it back after each of its 1 s reads, and a refresh or a
// close waiting meanwhile has it next. The identity and the node tables are
// read and written under the short state lock, so a question from the GUI
// never waits for a probe.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "Com/Transport/TurnLock.h"
#include "Settings/SettingHold.h"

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

  // Node operations of the set-up phase. BindNode: kind 0 binds a bound node
  // again (index in the bound table), kind 1 an unbound one; the name's first
  // 16 bytes, zero-padded. 1 acknowledged, 0 otherwise (nothing sent for a
  // bad kind or index). The tables are not changed.
  int BindNode(int kind, int index, const char* name);
  int UnbindNode(int index);
  // The set-up phase: the connect limit held at 0 (SettingHold), every board
  // closed, the dongle's port opened and all nodes read; QuitSet closes the
  // port, re-initialises the pipeline and ends the hold when StartSet took
  // one (an early return of StartSet takes none): the limit goes back unless
  // another phase still holds it.
  void StartSet();
  void QuitSet();
  // Signal detection: at most one detect thread; a start while it runs sends
  // the signal-on frame again and keeps it. A stop always ends the thread and
  // waits until it has left, also when the dongle was forgotten meanwhile.
  int DongleSignalDetech_Start();
  int DongleSignalDetech_Stop();
  static void* DongleSignalDetech_ThreadFn(void*);
  bool SignalThreadRunning() const { return m_nSignalThreads.load() > 0; }

  // The service is quitting: no exchange starts from now on (a probe, a node
  // list, a signal read returns at once with nothing received, and the port
  // does not open again); the exchange under way finishes writing its frame
  // (a frame cut short would be misread by the dongle as the head of the
  // next start's first query), stops waiting for its reply, and the port is
  // closed once it has. The set-up phase's hold on the connect limit ends
  // here too.
  void EndForQuit();
  bool Quitting() const { return m_bQuitting.load(); }
  // Tests run several quits in one process.
  void ResumeAfterQuitForTesting() { m_bQuitting.store(false); }

  // Identity (written under the state lock).
  std::atomic<int> m_nIsRFSupported;  // 1 while a dongle is known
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

  TurnLock m_lineMutex;
  std::mutex m_stateMutex;
  std::mutex m_limitMutex;
  std::optional<SettingHold> m_limitHold;  // the connect limit during the set-up phase
  std::atomic<int> m_nSignalThreads{0};
  std::atomic<bool> m_bSignalOffSeen{false};
  std::atomic<bool> m_bQuitting{false};
};

extern TSLWireless g_cWireless;

// Starts a detached helper thread of the dongle (signal detection, the data
// package test) counted in running while it lives (the thread counts itself
// down on its way out): 0 started, 1 not (the count is given back). Logs
// "<name> thread create OK." or "... failed." under function.
int Dongle_StartCountedThread(std::atomic<int>& running, void* (*body)(void*), void* arg, const char* function,
                              const char* name);

// 1 asks the signal-detect thread to end.
extern std::atomic<int> g_wireless_bDongleSignalDetechStop;
// The channel table of the last signal report: byte 0 the channel index
// (channel - 10), bytes 1..16 255 minus each channel's value, 17..19 zero.
constexpr int DONGLE_SIGNAL_VALUES = 20;
extern unsigned char g_acDongleSignalValue[DONGLE_SIGNAL_VALUES];
// The table copied whole under its lock (the detect thread writes it whole).
void Dongle_CopySignalValue(unsigned char (&out)[DONGLE_SIGNAL_VALUES]);
