/*
 * Runs the system's mount and umount programs to hold a bind mount for an object's lifetime, and
 * tries a write to learn whether it came out read-only.
 */
#include "support/ReadOnlyMount.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace tessaly::test {
namespace {

bool mountCommand(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("mount", args);
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

ReadOnlyMount::ReadOnlyMount(const QString& folder, const QString& at) : at_(at) {
  bound_ = mountCommand({"--bind", folder, at_});
  // A bind mount takes its options only from a remount.
  if (!bound_ || !mountCommand({"-o", "remount,ro,bind", at_})) return;
  QFile probe(at_ + "/probe");
  readOnly_ = !probe.open(QIODevice::WriteOnly);
  if (!readOnly_) probe.remove();
}

ReadOnlyMount::~ReadOnlyMount() {
  if (!bound_) return;
  QProcess p;
  // Lazy, so the folder is detached at once even while something still has a file open in it.
  p.start("umount", {"-l", at_});
  p.waitForFinished(10000);
}

}  // namespace tessaly::test
