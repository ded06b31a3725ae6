/*
 * Mounts a tmpfs of a given size by running mount, and fills it by appending to one file. A failed
 * mount leaves the command and its output in error_.
 */
#include "support/SmallDisk.h"

#include <sys/statvfs.h>

#include <QFile>
#include <QProcess>

namespace tessaly::test {

namespace {

bool run(const QStringList& args, QString* error = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(args.first(), args.mid(1));
  const bool done = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (!done && error != nullptr) *error = args.join(' ') + ": " + QString::fromLocal8Bit(p.readAll()).trimmed();
  return done;
}

const char kFilling[] = "/.filling";

}  // namespace

SmallDisk::SmallDisk(qint64 bytes) {
  if (!dir_.isValid()) {
    error_ = "no temporary folder";
    return;
  }
  mounted_ = run({"mount", "-t", "tmpfs", "-o", QString("size=%1,mode=0755").arg(bytes), "tmpfs", dir_.path()}, &error_);
}

SmallDisk::~SmallDisk() {
  // Runs before dir_ is destroyed, so the folder is no longer a mount point when QTemporaryDir
  // removes it; -l detaches it even while files in it are open.
  if (mounted_) run({"umount", "-l", dir_.path()});
}

qint64 SmallDisk::freeBytes() const {
  struct statvfs st;
  if (statvfs(dir_.path().toLocal8Bit().constData(), &st) != 0) return -1;
  return static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
}

bool SmallDisk::fill(qint64 leaveBytes) {
  QFile f(dir_.path() + kFilling);
  // Unbuffered, so that each write reaches the disk before freeBytes() is asked again.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
  const QByteArray block(4096, 'f');
  while (freeBytes() > leaveBytes) {
    // With 10000 bytes free and 8000 to leave, this asks for 2000 and not a whole block.
    const qint64 chunk = std::min<qint64>(block.size(), freeBytes() - leaveBytes);
    if (f.write(block.constData(), chunk) != chunk) break;
  }
  return freeBytes() <= leaveBytes;
}

void SmallDisk::clear() { QFile::remove(dir_.path() + kFilling); }

}  // namespace tessaly::test
