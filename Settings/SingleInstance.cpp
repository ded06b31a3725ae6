#include "Settings/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Base/ProcessStart.h"
#include "Base/Runtime.h"
#include "Settings/Localisation.h"

namespace {

// The descriptors that hold the name and the locks; open for the rest of the process.
int g_nameFd = -1;
int g_instanceLockFd = -1;
int g_folderLockFd = -1;

// How long a start waits for an earlier run that quits: the quit ends within
// a second, a loaded machine stretches it and the process's end several
// times over; a run still quitting after this is taken for hung, and the
// start refused.
constexpr int kWaitForQuitMs = 10000;
// How often the waiting start tries again.
constexpr int kQuitLookMs = 20;

// Room for a name in the abstract namespace: sun_path less its leading zero.
constexpr int kMaxNameBytes = static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;

enum class Lock { Taken, HeldElsewhere, Unavailable };

// Takes the lock at path into fd (kept open while it is held): a lock file,
// made when missing, or an existing folder, which is only read.
Lock TakeLock(const QString& path, int& fd, bool folder = false) {
  if (fd >= 0) return Lock::Taken;
  const QByteArray name = path.toLocal8Bit();
  int opened = -1;
  if (folder) {
    const tessaly::files::Folder at = tessaly::files::Folder::open(path);
    opened = at.ok() ? openat(at.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (opened < 0) {
      LogToDebugFile(DBG_GUI, "check_app_run", 3, "open %s: %s", name.constData(), strerror(errno));
      return Lock::Unavailable;
    }
  } else {
    // Through the checked open: a pipe or a device of that name is refused,
    // never waited on; and, in a folder others may share, never a link.
    tessaly::files::OpenFile file = tessaly::files::openForWriting(name.constData(), tessaly::files::Write::Append,
                                                                   0600, tessaly::files::Links::Refuse);
    if (!file.ok()) {
      LogToDebugFile(DBG_GUI, "check_app_run", 3, "open %s: it %s", name.constData(), file.why().c_str());
      return Lock::Unavailable;
    }
    opened = file.release();
  }
  if (flock(opened, LOCK_EX | LOCK_NB) == 0) {
    fd = opened;
    LogToDebugFile(DBG_GUI, "check_app_run", 6, "instance lock %s taken", name.constData());
    return Lock::Taken;
  }
  const int error = errno;
  close(opened);
  if (error != EWOULDBLOCK) {
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "flock %s: %s", name.constData(), strerror(error));
    return Lock::Unavailable;
  }
  LogToDebugFile(DBG_GUI, "check_app_run", 3, "another instance holds %s", name.constData());
  return Lock::HeldElsewhere;
}

// The abstract socket address of name (cut to the room there is).
socklen_t AbstractAddress(const QByteArray& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const int n = std::min(static_cast<int>(name.size()), kMaxNameBytes);
  std::memcpy(address.sun_path + 1, name.constData(), static_cast<size_t>(n));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
}

// Whose listening socket holds the name: asked of the kernel through a
// connection (the listener's credentials). HeldElsewhere for this user's,
// or when the listener takes no more connections (a long line of refused
// starts); Unavailable for another user's or a name that takes none.
// holderPid: the listener's process id where the kernel told it, else 0.
Lock HolderOf(const sockaddr_un& address, socklen_t length, const QByteArray& name, pid_t& holderPid) {
  holderPid = 0;
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return Lock::Unavailable;
  Lock result = Lock::Unavailable;
  if (connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    ucred holder{};
    socklen_t size = sizeof holder;
    if (getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &holder, &size) == 0 && holder.uid == getuid()) {
      result = Lock::HeldElsewhere;
      holderPid = holder.pid;
    } else {
      LogToDebugFile(DBG_GUI, "check_app_run", 3, "instance name %s held by another user (uid %u): not taken",
                     name.constData(), static_cast<unsigned>(holder.uid));
    }
  } else if (errno == EAGAIN) {
    result = Lock::HeldElsewhere;
  } else {
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "instance name %s held, no listener: %s", name.constData(),
                   strerror(errno));
  }
  close(probe);
  return result;
}

// Binds and listens on name in the abstract socket namespace into fd (kept
// open while it is held). Nobody is ever accepted: a refused start learns
// the holder (holderPid, 0 when unknown) from its connection alone.
Lock TakeName(const QByteArray& name, int& fd, pid_t& holderPid) {
  holderPid = 0;
  if (fd >= 0) return Lock::Taken;
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, address);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "socket: %s", strerror(errno));
    return Lock::Unavailable;
  }
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(s, 8) == 0) {
    fd = s;
    LogToDebugFile(DBG_GUI, "check_app_run", 6, "instance name %s taken", name.constData());
    return Lock::Taken;
  }
  const int error = errno;
  close(s);
  if (error != EADDRINUSE) {
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "instance name %s: %s", name.constData(), strerror(error));
    return Lock::Unavailable;
  }
  const Lock holder = HolderOf(address, length, name, holderPid);
  if (holder == Lock::HeldElsewhere)
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "another instance holds the name %s", name.constData());
  return holder;
}

QString RuntimeFolder() {
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  // A runtime folder the lock file cannot be made in (a read-only mount, or
  // another user's) holds no lock: two services would both run. It is
  // passed over as an unset one is.
  if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists() && access(xdg.constData(), W_OK | X_OK) == 0)
    return QString::fromLocal8Bit(xdg);
  // A private folder of this user; one that another user made is not used.
  const QString folder = QDir::tempPath() + QString("/tessaly-%1").arg(getuid());
  tessaly::files::makeFolder(folder, 0700);
  struct stat st;
  if (!tessaly::files::lookAt(folder, st) || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return QString();
  return folder;
}

void ShowAlreadyRunningBox() {
  QMessageBox box(QMessageBox::Warning, GetLocalStr(671), GetLocalStr(476), QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::NoButton);
  box.exec();
}

}  // namespace

QString InstanceDisplay() {
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) return QString();
  const int colon = display.lastIndexOf(':');
  QByteArray host = colon >= 0 ? display.left(colon) : QByteArray();
  const QByteArray rest = colon >= 0 ? display.mid(colon + 1) : QByteArray();
  const int dot = rest.indexOf('.');
  const QByteArray number = dot >= 0 ? rest.left(dot) : rest;
  bool digits = !number.isEmpty();
  for (char c : number) digits = digits && c >= '0' && c <= '9';
  if (colon < 0 || !digits || number.size() > 9) return QString::fromLocal8Bit(display);
  if (host == "unix") host.clear();
  return QString::fromLocal8Bit(host) + ':' + QString::number(number.toUInt());
}

QByteArray InstanceName() {
  return "tessaly/" + QByteArray::number(static_cast<unsigned>(getuid())) + '/' + InstanceDisplay().toLocal8Bit();
}

QString InstanceLockPath() {
  const QString folder = RuntimeFolder();
  if (folder.isEmpty()) return QString();
  QString display = InstanceDisplay();
  display.replace('/', '_');
  return folder + (display.isEmpty() ? QString("/Tessaly.lock") : "/Tessaly-" + display + ".lock");
}

QString FolderLockPath() { return QString::fromLocal8Bit(g_szRootDir); }

namespace {

// One try at the name and both locks (each one taken stays held); true when
// another instance holds one of them. nameHolder: the process id of the
// name's holder, where another one holds it and the kernel told it, else 0.
bool TryInstanceLocks(const QString& lockPath, pid_t& nameHolder) {
  // The name first: neither a runtime folder gone nor one that cannot be
  // written lets a second service of this user and display past it.
  const Lock name = TakeName(InstanceName(), g_nameFd, nameHolder);
  Lock user = Lock::Unavailable;
  if (lockPath.isEmpty()) {
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "no runtime folder for the instance lock");
  } else if (name != Lock::HeldElsewhere) {
    user = TakeLock(lockPath, g_instanceLockFd);
  }
  // The log folder is made here, as the first log line would make it.
  tessaly::files::makeFolder(QFile::decodeName(DebugLogFolder().c_str()));
  const bool refused = name == Lock::HeldElsewhere || user == Lock::HeldElsewhere;
  const Lock own = refused ? Lock::Unavailable : TakeLock(FolderLockPath(), g_folderLockFd, true);
  return refused || own == Lock::HeldElsewhere;
}

// Whether another run holds the lock file with its quit mark in it, and the
// name's holder (when known) is the run that wrote it: a mark left by a run
// that has ended, or one under the name of another run, makes no start wait.
bool EarlierRunQuitting(const QString& lockPath, pid_t nameHolder) {
  if (lockPath.isEmpty() || g_instanceLockFd >= 0) return false;
  tessaly::files::OpenFile file = tessaly::files::openForReading(lockPath.toLocal8Bit().constData());
  if (!file.ok()) return false;
  char text[64] = {0};
  const ssize_t n = pread(file.fd(), text, sizeof text - 1, 0);
  if (n <= 0) return false;
  int marker = 0;
  unsigned long quitting = 0;
  if (sscanf(text, "quitting %lu\n%n", &quitting, &marker) != 1 || marker != n || quitting == 0) return false;
  return nameHolder == 0 || static_cast<unsigned long>(nameHolder) == quitting;
}

// This run's quit mark, "quitting <pid>\n", in a buffer of the process's life.
const char* QuitMark(size_t& size) {
  static char mark[32];
  const int n = snprintf(mark, sizeof mark, "quitting %lu\n", static_cast<unsigned long>(getpid()));
  size = n > 0 ? static_cast<size_t>(n) : 0;
  return mark;
}

}  // namespace

int TakeInstanceLocks() {
  const QString lockPath = InstanceLockPath();
  const int started = Pub_GetCurrentTimeClick();
  pid_t nameHolder = 0;
  bool waiting = false;
  while (TryInstanceLocks(lockPath, nameHolder)) {
    // An instance that runs refuses the start; one that quits is waited
    // for: its end frees the name and the locks (a restart, kill then
    // start, would otherwise leave no service at all). Once seen quitting
    // it is waited for until all is free: the process's end gives its
    // holds back one at a time.
    waiting = waiting || EarlierRunQuitting(lockPath, nameHolder);
    if (!waiting || tessaly::process::QuitSignalled()) return 1;
    if (Pub_GetCurrentTimeClick() - started >= kWaitForQuitMs) {
      LogToDebugFile(DBG_GUI, "check_app_run", 3, "the run holding the instance lock still quits after %d ms",
                     kWaitForQuitMs);
      return 1;
    }
    MySleep(kQuitLookMs);
  }
  // The earlier holder's mark goes; this run's own is written at its quit.
  if (g_instanceLockFd >= 0) (void)!ftruncate(g_instanceLockFd, 0);
  size_t markSize = 0;
  const char* mark = QuitMark(markSize);
  tessaly::process::SetQuitMark(g_instanceLockFd, mark, markSize);
  return 0;
}

int check_app_run() {
  if (TakeInstanceLocks() == 0) return 0;
  // A start told to end while it waited for a quit says nothing.
  if (!tessaly::process::QuitSignalled()) ShowAlreadyRunningBox();
  return 1;
}

void ReleaseInstanceLock() {
  tessaly::process::SetQuitMark(-1, nullptr, 0);
  for (int* fd : {&g_nameFd, &g_instanceLockFd, &g_folderLockFd}) {
    if (*fd < 0) continue;
    close(*fd);
    *fd = -1;
  }
}
