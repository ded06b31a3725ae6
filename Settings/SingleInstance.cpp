#include "Settings/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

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

// The lock file's name: the prefix, '-' and the display where there is one,
// the suffix.
constexpr char kLockPrefix[] = "Tessaly";
constexpr char kLockSuffix[] = ".lock";

// Room for a name in the abstract namespace: sun_path less its leading zero.
constexpr int kMaxNameBytes = static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;

enum class Lock { Taken, HeldElsewhere, Unavailable };

// The kernel's flag, in a process's stat line, of a thread whose end has
// begun.
constexpr unsigned long kThreadEnding = 0x4;

// The process that took the lock on the file or folder st describes, from
// the kernel's table of locks; 0 where the table names none.
pid_t LockHolder(const struct stat& st) {
  QByteArray table;
  if (tessaly::files::readWhole("/proc/locks", table, 4 << 20) != tessaly::files::Found::Regular) return 0;
  for (const QByteArray& line : table.split('\n')) {
    char kind[16] = {0};
    long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line
    // has "->" for its kind.
    if (sscanf(line.constData(), "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &devMajor, &devMinor, &inode) != 5)
      continue;
    if (strcmp(kind, "FLOCK") == 0 && pid > 0 && inode == static_cast<unsigned long long>(st.st_ino) &&
        devMajor == major(st.st_dev) && devMinor == minor(st.st_dev))
      return static_cast<pid_t>(pid);
  }
  return 0;
}

// Takes the lock at path into fd (kept open while it is held): a lock file,
// made when missing, or an existing folder, which is only read. holderPid:
// the process that took the lock where another holds it and the kernel
// told it, else 0.
Lock TakeLock(const QString& path, int& fd, pid_t& holderPid, bool folder = false) {
  holderPid = 0;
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
  struct stat held;
  const bool looked = error == EWOULDBLOCK && fstat(opened, &held) == 0;
  close(opened);
  if (error != EWOULDBLOCK) {
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "flock %s: %s", name.constData(), strerror(error));
    return Lock::Unavailable;
  }
  if (looked) holderPid = LockHolder(held);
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

// The user's runtime folder where it may hold the lock: one that cannot be
// written (a read-only mount) holds no lock, two services would both run;
// one another user may reach (a link into their folder, their folder) would
// let them remove or rewrite it. Else a folder "tessaly-<uid>" of this
// user's own, 0700, in the temporary folder, or else in /tmp: the first of
// them where no other user may reach it. Each place passed over is logged
// with why; empty where none is left.
QString RuntimeFolder() {
  QString why;
  const QString xdg = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  if (!xdg.isEmpty()) {
    if (tessaly::files::placeOfOwnThings(xdg, &why) && access(QFile::encodeName(xdg).constData(), W_OK | X_OK) == 0)
      return xdg;
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "the runtime folder %s is passed over: it %s",
                   QFile::encodeName(xdg).constData(),
                   why.isEmpty() ? "cannot be written" : why.toLocal8Bit().constData());
  }
  QStringList bases{QDir::tempPath()};
  if (!bases.contains("/tmp")) bases << "/tmp";
  for (const QString& base : bases) {
    why.clear();
    const QString folder = base + QString("/tessaly-%1").arg(getuid());
    if (tessaly::files::placeOfOwnThings(base, &why)) {
      tessaly::files::makeFolder(folder, 0700);
      // Another user's, or one others may write, is no folder of this
      // user's own.
      struct stat st;
      if (tessaly::files::lookAt(folder, st) && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
          tessaly::files::placeOfOwnThings(folder, &why))
        return folder;
      if (why.isEmpty()) why = "holds no folder " + folder.section('/', -1) + " of this user's own";
    }
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "the temporary folder %s is passed over: it %s",
                   QFile::encodeName(base).constData(), why.toLocal8Bit().constData());
  }
  return QString();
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
  return folder + '/' + kLockPrefix + (display.isEmpty() ? QString() : "-" + display) + kLockSuffix;
}

QString FolderLockPath() { return QString::fromLocal8Bit(g_szRootDir); }

void SettleRuntimeFolder() {
  const QString folder = RuntimeFolder();
  if (!folder.isEmpty() && folder != QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")))
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
}

namespace {

// What refused a start: whether another run holds the name or a lock, and
// which process holds it.
struct Refusal {
  bool refused = false;
  // The process that holds what refused the start (the name's listener, the
  // lock's taker), where the kernel told it; else 0.
  pid_t holder = 0;
};

// One try at the name and both locks (each one taken stays held).
Refusal TryInstanceLocks(const QString& lockPath) {
  Refusal refusal;
  // The name first: neither a runtime folder gone nor one that cannot be
  // written lets a second service of this user and display past it.
  const Lock name = TakeName(InstanceName(), g_nameFd, refusal.holder);
  Lock user = Lock::Unavailable;
  if (lockPath.isEmpty()) {
    LogToDebugFile(DBG_GUI, "check_app_run", 3, "no runtime folder for the instance lock");
  } else if (name != Lock::HeldElsewhere) {
    user = TakeLock(lockPath, g_instanceLockFd, refusal.holder);
  }
  // The log folder is made here, as the first log line would make it.
  tessaly::files::makeFolder(QFile::decodeName(DebugLogFolder().c_str()));
  refusal.refused = name == Lock::HeldElsewhere || user == Lock::HeldElsewhere;
  if (!refusal.refused)
    refusal.refused = TakeLock(FolderLockPath(), g_folderLockFd, refusal.holder, true) == Lock::HeldElsewhere;
  return refusal;
}

// The run a quit mark read from fd names ("quitting <pid>\n" and nothing
// else); 0 for none.
pid_t QuitMarkIn(int fd) {
  char text[64] = {0};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  int marker = 0;
  unsigned long quitting = 0;
  if (sscanf(text, "quitting %lu\n%n", &quitting, &marker) != 1 || marker != n) return 0;
  return quitting <= static_cast<unsigned long>(INT_MAX) ? static_cast<pid_t>(quitting) : 0;
}

// Whether name is the last name of a lock file of the instance (of any
// display).
bool IsInstanceLockName(const QByteArray& name) {
  return name == kLockPrefix + QByteArray(kLockSuffix) ||
         (name.startsWith(kLockPrefix + QByteArray("-")) && name.endsWith(kLockSuffix));
}

// Whether the process whose folder in /proc is process has begun its end:
// its main thread ends (what it holds is given back in a moment, its
// descriptors are no longer shown), or it has gone.
bool ProcessEnding(const QString& process) {
  QByteArray stat;
  if (tessaly::files::readWhole(process + "/stat", stat, 4096) != tessaly::files::Found::Regular) return true;
  // "pid (command) state ppid pgrp session tty tpgid flags ...": the
  // command may hold anything, the fields after it none.
  const int close = stat.lastIndexOf(')');
  unsigned long flags = 0;
  return close >= 0 && sscanf(stat.constData() + close + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) == 1 &&
         (flags & kThreadEnding) != 0;
}

// Whether the process whose folder in /proc is process has been sent a
// signal that ends it and has not taken it yet: SIGKILL, or a termination
// signal it does not ignore, waiting for the process or its main thread.
// (Its handler's mark comes once a thread takes it.)
bool EndSignalPending(const QString& process) {
  QByteArray status;
  if (tessaly::files::readWhole(process + "/status", status, 1 << 16) != tessaly::files::Found::Regular) return false;
  unsigned long long pending = 0, ignored = 0;
  for (const QByteArray& line : status.split('\n')) {
    const int colon = line.indexOf(':');
    if (colon < 0) continue;
    const QByteArray field = line.left(colon);
    bool ok = false;
    const unsigned long long mask = line.mid(colon + 1).trimmed().toULongLong(&ok, 16);
    if (!ok) continue;
    if (field == "SigPnd" || field == "ShdPnd") pending |= mask;
    if (field == "SigIgn") ignored |= mask;
  }
  const auto bit = [](int sig) { return 1ULL << (sig - 1); };
  const unsigned long long ending =
      bit(SIGKILL) | ((bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP) | bit(SIGQUIT)) & ~ignored);
  return (pending & ending) != 0;
}

// Whether pid is a process of this user.
bool OwnProcess(pid_t pid) {
  struct stat process;
  return pid > 0 && tessaly::files::lookAt(QString("/proc/%1").arg(pid), process) && process.st_uid == getuid();
}

// Whether the run pid's own lock file, found among its descriptors (in
// process, its folder in /proc) wherever its runtime folder is, holds its
// quit mark.
bool HoldsItsQuitMark(const QString& process, pid_t pid) {
  const tessaly::files::Folder descriptors = tessaly::files::Folder::open(process + "/fd");
  if (!descriptors.ok()) return false;
  for (const std::string& fd : descriptors.names()) {
    char target[PATH_MAX];
    const ssize_t length = readlinkat(descriptors.fd(), fd.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) continue;
    const QByteArray path(target, static_cast<int>(length));
    if (!IsInstanceLockName(path.mid(path.lastIndexOf('/') + 1))) continue;
    // Read where its name leads, through the checked open, and only while
    // that is the very file the run holds.
    const tessaly::files::OpenFile file =
        tessaly::files::openForReading((process + "/fd/" + QString::fromStdString(fd)).toLocal8Bit().constData());
    struct stat held;
    if (!file.ok() || fstatat(descriptors.fd(), fd.c_str(), &held, 0) != 0 || held.st_dev != file.status().st_dev ||
        held.st_ino != file.status().st_ino)
      continue;
    if (QuitMarkIn(file.fd()) == pid) return true;
  }
  return false;
}

// Whether the run pid quits: a signal that ends it waits for it, its own
// lock file, found among its descriptors wherever its runtime folder is,
// holds its quit mark, or its end has begun. Looked at in the order the run
// goes through them (signalled, marked, ending), the end last: a run that
// moves on while it is looked at is seen in its next state, so that "not
// quitting" is only said of a run that was not quitting when the look began.
bool RunQuitting(pid_t pid) {
  const QString process = QString("/proc/%1").arg(pid);
  return EndSignalPending(process) || HoldsItsQuitMark(process, pid) || ProcessEnding(process);
}

// Whether the run that refused this start quits: one answer whatever
// refused it (the name, the lock file, the application folder's lock) and
// wherever that run's runtime folder is. The holder, where the kernel names
// a process of this user, answers for itself, so that neither a mark of a
// run that has ended nor one of another run makes a start wait. Where it
// names none (a full line of refused starts at the name, a lock its taker
// left to a process it started, a process out of sight), the lock file of
// this runtime folder, held by another run, answers with its mark.
bool HolderQuitting(const Refusal& refusal, const QString& lockPath) {
  if (OwnProcess(refusal.holder)) return RunQuitting(refusal.holder);
  if (lockPath.isEmpty() || g_instanceLockFd >= 0) return false;
  const tessaly::files::OpenFile file = tessaly::files::openForReading(lockPath.toLocal8Bit().constData());
  return file.ok() && QuitMarkIn(file.fd()) != 0;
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
  bool waiting = false;
  for (Refusal refusal = TryInstanceLocks(lockPath); refusal.refused;) {
    if (tessaly::process::QuitSignalled()) return 1;
    if (!waiting) {
      // An instance that runs refuses the start; one that quits is waited
      // for: its end frees the name and the locks (a restart, kill then
      // start, would otherwise leave no service at all). One look is no
      // answer, as the run may end between the try and the look: the start
      // is refused only when the very run it found running still holds what
      // refused it when tried again after the look.
      const Refusal looked = refusal;
      const bool quitting = HolderQuitting(looked, lockPath);
      refusal = TryInstanceLocks(lockPath);
      if (!refusal.refused) break;
      if (quitting) {
        // Once seen quitting it is waited for until all is free: the
        // process's end gives its holds back one at a time.
        waiting = true;
        LogToDebugFile(DBG_GUI, "check_app_run", 3,
                       "the run holding the instance (process %d) quits: its end is waited for",
                       static_cast<int>(looked.holder));
      } else if (refusal.holder == looked.holder) {
        return 1;
      }
    }
    if (Pub_GetCurrentTimeClick() - started >= kWaitForQuitMs) {
      LogToDebugFile(DBG_GUI, "check_app_run", 3, "the run holding the instance lock still quits after %d ms",
                     kWaitForQuitMs);
      return 1;
    }
    // A holder that changed between the tries is looked at at once.
    if (!waiting) continue;
    MySleep(kQuitLookMs);
    refusal = TryInstanceLocks(lockPath);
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
