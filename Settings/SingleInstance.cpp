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
#include "Settings/Localisation.h"

namespace {

// The descriptor that holds the lock; open for the rest of the process.
int g_instanceLockFd = -1;

QString RuntimeFolder() {
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists()) return QString::fromLocal8Bit(xdg);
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

int check_app_run() {
  if (g_instanceLockFd >= 0) return 0;
  const QString path = InstanceLockPath();
  if (path.isEmpty()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "no runtime folder for the instance lock");
    return 0;
  }
  const QByteArray name = path.toLocal8Bit();
  const int fd = open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "open %s: %s", name.constData(), strerror(errno));
    return 0;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    g_instanceLockFd = fd;
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "instance lock %s taken", name.constData());
    return 0;
  }
  const int error = errno;
  close(fd);
  if (error != EWOULDBLOCK) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "flock %s: %s", name.constData(), strerror(error));
    return 0;
  }
  LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "another instance holds %s", name.constData());
  ShowAlreadyRunningBox();
  return 1;
}

void ReleaseInstanceLock() {
  if (g_instanceLockFd < 0) return;
  close(g_instanceLockFd);
  g_instanceLockFd = -1;
}
