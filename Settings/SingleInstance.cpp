#include "Settings/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QMessageBox>
#include <cerrno>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Settings/Localisation.h"

namespace {

// The descriptors that hold the locks; open for the rest of the process.
int g_instanceLockFd = -1;
int g_folderLockFd = -1;

enum class Lock { Taken, HeldElsewhere, Unavailable };

// Takes the lock at path into fd (kept open while it is held): a lock file,
// made when missing, or an existing folder, which is only read.
Lock TakeLock(const QString& path, int& fd, bool folder = false) {
  if (fd >= 0) return Lock::Taken;
  const QByteArray name = path.toLocal8Bit();
  int opened = -1;
  if (folder) {
    opened = open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
      LogToDebugFile(DBG_GUI, "check_app_run", 3, "open %s: %s", name.constData(), strerror(errno));
      return Lock::Unavailable;
    }
  } else {
    // Through the checked open: a pipe or a device of that name is refused,
    // never waited on; and, in a folder others may share, never a link.
    struct stat st;
    tessaly::files::OpenFile file =
        lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)
            ? tessaly::files::OpenFile(tessaly::files::Found::Refused, "is a link")
            : tessaly::files::openForWriting(name.constData(), tessaly::files::Write::Append, 0600);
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

QString RuntimeFolder() {
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  // A runtime folder the lock file cannot be made in (a read-only mount, or
  // another user's) holds no lock: two services would both run. It is
  // passed over as an unset one is.
  if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists() && access(xdg.constData(), W_OK | X_OK) == 0)
    return QString::fromLocal8Bit(xdg);
  // A private folder of this user; one that another user made is not used.
  const QString folder = QDir::tempPath() + QString("/tessaly-%1").arg(getuid());
  const QByteArray name = folder.toLocal8Bit();
  mkdir(name.constData(), 0700);
  struct stat st;
  if (lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return QString();
  return folder;
}

void ShowAlreadyRunningBox() {
  QMessageBox box(QMessageBox::Warning, GetLocalStr(671), GetLocalStr(476), QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::NoButton);
  box.exec();
}

}  // namespace

QString InstanceLockPath() {
  const QString folder = RuntimeFolder();
  return folder.isEmpty() ? QString() : folder + "/Tessaly.lock";
}

QString FolderLockPath() { return QString::fromLocal8Bit(g_szRootDir); }

int check_app_run() {
  Lock user = Lock::Unavailable;
  const QString path = InstanceLockPath();
  if (path.isEmpty()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "no runtime folder for the instance lock");
  } else {
    user = TakeLock(path, g_instanceLockFd);
  }
  // The log folder is made here, as the first log line would make it.
  const QByteArray folder = QByteArray(DebugLogFolder().c_str());
  mkdir(folder.constData(), 0755);
  const Lock own = user == Lock::HeldElsewhere ? Lock::Unavailable : TakeLock(FolderLockPath(), g_folderLockFd, true);
  if (user != Lock::HeldElsewhere && own != Lock::HeldElsewhere) return 0;
  ShowAlreadyRunningBox();
  return 1;
}

void ReleaseInstanceLock() {
  for (int* fd : {&g_instanceLockFd, &g_folderLockFd}) {
    if (*fd < 0) continue;
    close(*fd);
    *fd = -1;
  }
}
