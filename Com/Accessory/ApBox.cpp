#include "Com/Accessory/ApBox.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/QTcpClientSocket.h"
#include "Platform/Pause.h"

namespace {

constexpr unsigned char kHead = 0x7E;
constexpr unsigned char kTail = 0x6F;
constexpr unsigned char kGet = 0x02;
constexpr unsigned char kSet = 0x03;
constexpr unsigned char kGetReply = 0x20;
constexpr unsigned char kAck = 0x30;
constexpr int kConnectMs = 1000;
constexpr int kGetWindowMs = 3000;
constexpr int kSetWindowMs = 2000;
constexpr int kReadMs = 100;
constexpr int kRequestLen = 41;
// A frame that carries a password shows this much in a log line: 7Eh, the
// length, the request or reply byte and the index.
constexpr int kHeaderLen = 4;
const char kScript[] = "internet.sh";

bool isPasswordIndex(int index) { return index == 3 || index == 5; }

// One client per thread that talks to the box (the dialogs' worker; a test's
// own thread): a socket is used only on the thread it lives on. All of them
// are listed, so that a disconnect reaches the connections of other threads.
// Never destroyed: a worker thread's client may be deleted after the
// process's static objects, as the process ends.
std::mutex& clientsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::set<QTcpClientSocket*>& clients() {
  static auto* all = new std::set<QTcpClientSocket*>;
  return *all;
}
thread_local QTcpClientSocket* t_client = nullptr;

QTcpClientSocket* client() {
  if (t_client != nullptr) return t_client;
  auto* c = new QTcpClientSocket();
  // Destroyed with the application, as the process ends, or with its thread.
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && app->thread() == QThread::currentThread()) {
    c->setParent(app);
  } else if (QThread* thread = QThread::currentThread()) {
    QObject::connect(thread, &QThread::finished, c, &QObject::deleteLater, Qt::DirectConnection);
  }
  {
    std::lock_guard<std::mutex> lock(clientsLock());
    clients().insert(c);
  }
  QObject::connect(c, &QObject::destroyed, [c] {
    std::lock_guard<std::mutex> lock(clientsLock());
    clients().erase(c);
  });
  t_client = c;
  return c;
}

// Strict dotted IPv4: four decimal parts of 0..255, nothing else. A name is
// never looked up.
bool isDottedIPv4(const char* host) {
  if (host == nullptr) return false;
  int parts = 0;
  const char* p = host;
  for (;;) {
    int digits = 0, value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      if (++digits > 3) return false;
      ++p;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (*p == '\0') return parts == 4;
    if (*p != '.' || parts == 4) return false;
    ++p;
  }
}

// A field's text, at most 32 characters, into a 33-byte field.
void takeField(char* field, const char* value) {
  std::memset(field, 0, AP_FIELD_LEN + 1);
  std::memcpy(field, value, strnlen(value, AP_FIELD_LEN));
}

bool sameText(const char* a, const char* b) { return std::strncmp(a, b, AP_FIELD_LEN + 1) == 0; }

// Reads the box's frames for up to windowMs until take accepts one: true
// then, false when the window ends or the link closes first. An empty read
// is logged as "read data failed" under f.
bool awaitReply(QTcpClientSocket* c, int windowMs, const char* f,
                const std::function<bool(const unsigned char* reply, int got)>& take) {
  return c->ReadFramesFor(windowMs, AP_REPLY_MAX, kReadMs, f, take);
}

// One request to the box at rec's address: connects, runs it and
// disconnects; 1 when the box cannot be reached (it took nothing then, and
// no acknowledgement window is spent on a closed link).
int onBox(const tagAPParam* rec, const std::function<int()>& request) {
  if (AP_Connect(rec->apip) != 0) return 1;
  const int r = request();
  client()->DisconnectFromServer();
  return r;
}

}  // namespace

QString AP_BoxAddress() { return QString::fromLatin1(g_szApBoxAddr, static_cast<int>(strnlen(g_szApBoxAddr, sizeof g_szApBoxAddr))); }
int AP_BoxPort() { return g_nApBoxPort; }

void AP_SetBoxEndpoint(const QString& address, int port) {
  std::memset(g_szApBoxAddr, 0, sizeof g_szApBoxAddr);
  std::snprintf(g_szApBoxAddr, sizeof g_szApBoxAddr, "%s", address.toLatin1().constData());
  g_nApBoxPort = port;
}

std::mutex& AP_ParamLock() {
  static std::mutex lock;
  return lock;
}

int AP_Connect(const char* host) {
  static const char* f = "AP_Connect";
  if (host == nullptr) return -1;
  if (!isDottedIPv4(host) || client()->ConnectToServer(host, AP_BoxPort(), kConnectMs) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "connect to IP(%s), Port(%d) failed", host, AP_BoxPort());
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "connect to ap OK");
  return 0;
}

int AP_Disconnect() {
  std::lock_guard<std::mutex> lock(clientsLock());
  for (QTcpClientSocket* c : clients()) {
    if (c->thread() == QThread::currentThread()) {
      c->DisconnectFromServer();
    } else {
      // The socket belongs to its thread; another thread only asks.
      QMetaObject::invokeMethod(c, [c] { c->DisconnectFromServer(); }, Qt::QueuedConnection);
    }
  }
  return 0;
}

int APParam_TakeReply(const unsigned char* frame, int n, char value[AP_VALUE_LEN + 1]) {
  if (frame == nullptr || value == nullptr || n < 3 || frame[0] != kHead || frame[2] != kGetReply) return 0;
  std::memset(value, 0, AP_VALUE_LEN + 1);
  const int end = std::min(n, 4 + AP_VALUE_LEN);
  for (int i = 4; i < end; ++i) value[i - 4] = static_cast<char>(frame[i]);
  return 1;
}

int APParam_IsAck(const unsigned char* frame, int n) {
  return frame != nullptr && n >= 3 && frame[0] == kHead && frame[2] == kAck ? 1 : 0;
}

int APParam_Get(char index, char value[AP_VALUE_LEN + 1]) {
  static const char* f = "APParam_Get";
  if (value == nullptr) return -1;
  std::memset(value, 0, AP_VALUE_LEN + 1);
  unsigned char request[12] = {kHead, 0x03, kGet, static_cast<unsigned char>(index), kTail};
  QTcpClientSocket* c = client();
  if (!c->IsOpened() || c->SendData(reinterpret_cast<const char*>(request), 5) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "get data(%s) failed", COM_HexForLog(request, 12));
    return 1;
  }
  const int shown = isPasswordIndex(index) ? kHeaderLen : AP_REPLY_MAX;
  awaitReply(c, kGetWindowMs, f, [&](const unsigned char* reply, int got) {
    LogToDebugFile(DBG_COM, f, 6, "get data[%d](%s)", got, COM_HexForLog(reply, shown));
    return APParam_TakeReply(reply, got, value) != 0;
  });
  return 0;
}

int APParam_Set(int index, const char* value) {
  static const char* f = "APParam_Set";
  if (value == nullptr) return -1;
  const int len = static_cast<int>(strnlen(value, AP_VALUE_LEN));
  LogToDebugFile(DBG_COM, f, 6, "len=%d, name=%s", len, isPasswordIndex(index) ? "***" : value);
  unsigned char request[kRequestLen] = {kHead, 0x27, kSet, static_cast<unsigned char>(index)};
  std::memcpy(request + 4, value, static_cast<size_t>(len));
  request[40] = kTail;
  const int shown = isPasswordIndex(index) ? kHeaderLen : 12;
  QTcpClientSocket* c = client();
  const int sent = c->IsOpened() ? c->SendData(reinterpret_cast<const char*>(request), kRequestLen) : 0;
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "set cmd(%s) failed", COM_HexForLog(request, shown));
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "set [%d]cmd(%s) OK", sent, COM_HexForLog(request, shown));
  if (index == 1) return 0;
  const bool acknowledged = awaitReply(c, kSetWindowMs, f, [](const unsigned char* reply, int got) {
    if (APParam_IsAck(reply, got) == 0) return false;
    LogToDebugFile(DBG_COM, f, 6, "get data[%d](%s)", got, COM_HexForLog(reply, 10));
    return true;
  });
  // Without the acknowledgement the box did not take the value: the caller
  // must not count it as set.
  return acknowledged ? 0 : 2;
}

int APParam_Execute(const char* script) {
  if (script == nullptr) return -1;
  // The execute request is the set request of index 1; nothing answers it.
  return APParam_Set(1, script);
}

int APParam_Save(tagAPParam* rec) {
  if (rec == nullptr) return -1;
  const tagAPParam wanted = *rec;
  tagAPParam held;
  {
    std::lock_guard<std::mutex> lock(AP_ParamLock());
    held = g_stAPParm;
  }
  struct Field {
    int index;
    const char* wanted;
    const char* held;
  };
  const Field fields[] = {{2, wanted.SSID, held.SSID},
                          {3, wanted.pwd, held.pwd},
                          {4, wanted.SSID_5G, held.SSID_5G},
                          {5, wanted.pwd_5G, held.pwd_5G}};
  for (const Field& field : fields) {
    if (sameText(field.wanted, field.held)) continue;
    char value[AP_FIELD_LEN + 1];
    takeField(value, field.wanted);
    const int r = APParam_Set(field.index, value);
    // The rest would land on a box that already failed one: stop here.
    if (r != 0) return r;
    if (field.index != 5) tessaly::platform::exchangePause(10);
  }
  return 0;
}

int APParam_Init(tagAPParam* rec) {
  static const char* f = "APParam_Init";
  if (rec == nullptr) return -1;
  std::memset(rec->apip, 0, sizeof rec->apip);
  const QByteArray gateway = GetDefaultGatewayIP().toLatin1();
  std::snprintf(rec->apip, sizeof rec->apip, "%s", gateway.constData());
  if (rec->apip[0] == '\0') {
    LogToDebugFile(DBG_COM, f, 3, "get gateway ip failed");
    return 1;
  }
  // The network prefix: the gateway's text up to its third dot.
  char prefix[sizeof rec->apip] = {0};
  int dots = 0;
  for (int i = 0; rec->apip[i] != '\0' && i < static_cast<int>(sizeof prefix) - 1; ++i) {
    if (rec->apip[i] == '.' && ++dots == 3) break;
    prefix[i] = rec->apip[i];
  }
  std::memset(rec->localip, 0, sizeof rec->localip);
  GetLocalLanIP(rec->localip, prefix);
  LogToDebugFile(DBG_COM, f, 6, "local ip is [%s]", rec->localip);
  if (AP_Connect(rec->apip) != 0) {
    LogToDebugFile(DBG_COM, f, 6, "connect to (%s-) failed", rec->apip);
    return 1;
  }
  char value[AP_VALUE_LEN + 1];
  APParam_Get(2, value);
  takeField(rec->SSID, value);
  if (rec->SSID[0] == '\0') {
    LogToDebugFile(DBG_COM, f, 3, "get ssid is null");
    client()->DisconnectFromServer();
    return 1;
  }
  APParam_Get(3, value);
  takeField(rec->pwd, value);
  APParam_Get(4, value);
  takeField(rec->SSID_5G, value);
  APParam_Get(5, value);
  takeField(rec->pwd_5G, value);
  std::memset(value, 0, sizeof value);
  LogToDebugFile(DBG_COM, f, 6, "ssid = %s, passwd = %s", rec->SSID, "***");
  client()->DisconnectFromServer();
  return 0;
}

int GetAPParam_Start(tagAPParam* rec) {
  if (rec == nullptr) return -1;
  // The fetch fills the box's fields of a copy: mac (this computer's) and
  // what the fetch leaves alone stay the caller's.
  tagAPParam scratch = *rec;
  if (APParam_Init(&scratch) != 0) {
    LogToDebugFile(DBG_COM, "GetAPParam_Start", 6, "get ap param failed");
    std::memset(&scratch, 0, sizeof scratch);
    return 1;
  }
  takeField(scratch.ndef, rec->ndef);
  {
    std::lock_guard<std::mutex> lock(AP_ParamLock());
    *rec = scratch;
  }
  std::memset(&scratch, 0, sizeof scratch);
  return 0;
}

int SetAPParam_Start(tagAPParam* rec) {
  if (rec == nullptr) return -1;
  return onBox(rec, [rec] { return APParam_Save(rec); });
}

int ApplyAPParam_Start(tagAPParam* rec) {
  if (rec == nullptr) return -1;
  return onBox(rec, [] { return APParam_Execute(kScript); });
}

int ApplyAPParam_Status(tagAPParam* rec) {
  if (rec == nullptr) return -1;
  return onBox(rec, [] { return 0; });
}

QString GetDefaultGatewayIP() { return AP_BoxAddress(); }

int GetLocalLanIP(char* out, const char* prefix) {
  if (out == nullptr || prefix == nullptr) return -1;
  // The whole first three octets must match: "10.192.168.15" is not on
  // 192.168.15's network.
  const QString head = QString::fromLatin1(prefix) + '.';
  QString chosen = QHostAddress(QHostAddress::LocalHost).toString();
  for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (!isV4 || v4 == 0) continue;
    const QString text = QHostAddress(v4).toString();
    if (text.startsWith(head)) {
      chosen = text;
      break;
    }
  }
  std::snprintf(out, 17, "%s", chosen.toLatin1().constData());
  return 0;
}
