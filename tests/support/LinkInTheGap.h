#pragma once
// Another user's link made in the gap between the service's last look at a
// folder and the open of a program it starts there: a tar first on the path
// that, asked to pack (-zcvf), makes the link as that user's own process
// would, then runs the real tar. Or the link made now, before anything runs.
// Root only (the link is given to the other user).

#include <sys/types.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "support/ScopedEnvironment.h"

namespace tessaly::test {

class LinkInTheGap {
 public:
  // link (replaced) leads to target and is owner's.
  LinkInTheGap(const QString& link, const QString& target, uid_t owner)
      : command_(QString("rm -f '%1'; ln -s '%2' '%1' && chown -h %3:%3 '%1'").arg(link, target).arg(owner)) {}

  // The tar on the path makes the link as it starts packing, for the
  // object's life; false where it cannot be put there.
  bool whenTarPacks() {
    const QString realTar = QStandardPaths::findExecutable("tar");
    QFile script(bin_.path() + "/tar");
    if (realTar.isEmpty() || !script.open(QIODevice::WriteOnly)) return false;
    script.write(QString("#!/bin/sh\n[ \"$1\" = -zcvf ] && { %1; }\nexec '%2' \"$@\"\n").arg(command_, realTar).toLocal8Bit());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    path_ = std::make_unique<ScopedEnvironment>(
        std::map<const char*, QByteArray>{{"PATH", QFile::encodeName(bin_.path()) + ":" + qgetenv("PATH")}});
    return true;
  }
  // Makes the link now.
  bool now() const {
    QProcess sh;
    sh.start("sh", {"-c", command_});
    return sh.waitForFinished(10000) && sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
  }

 private:
  QString command_;
  QTemporaryDir bin_;
  std::unique_ptr<ScopedEnvironment> path_;
};

}  // namespace tessaly::test
