#pragma once
// Another user's link made in the gap between the service's last look at a
// folder and the open of a program it starts there: a tar first on the path
// that, asked to pack (-zcvf), makes the link as that user's own process
// would, then runs the real tar. Or the link made now, before anything runs.
// Root only (the link is given to the other user). And the scene it is made
// in: a working folder its group shares, and a file of root's own for the
// link to aim at.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "Settings/SettingsGlobals.h"
#include "support/ScopedEnvironment.h"
#include "support/TempAppRoot.h"

namespace tessaly::test {

// share/cfg below root made the working folder (configpos.dat names it,
// relative to the current folder, and g_szConfigPath holds it), both
// folders root's and shared by group (2775); and root's own file holding
// secret, 0600 in a folder of 0700. False where they cannot be made.
struct SharedWorkingFolder {
  QString work;
  QString rootsFile;

  bool make(const TempAppRoot& root, gid_t group, const QByteArray& secret) {
    const QString share = root.path() + "/share";
    work = share + "/cfg";
    if (!QDir().mkpath(work)) return false;
    for (const QString& folder : {share, work}) {
      const QByteArray name = QFile::encodeName(folder);
      if (::chown(name.constData(), 0, group) != 0 || ::chmod(name.constData(), 02775) != 0) return false;
    }
    root.writeFile("Config/configpos.dat", QFile::encodeName(QDir::current().relativeFilePath(work)) + "\n");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", QFile::encodeName(work).constData());
    root.writeFile("vault/secret", secret);
    rootsFile = root.path() + "/vault/secret";
    return ::chmod(QFile::encodeName(rootsFile).constData(), 0600) == 0 &&
           ::chmod(QFile::encodeName(root.path() + "/vault").constData(), 0700) == 0;
  }
};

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
    script.write(
        QString("#!/bin/sh\n[ \"$1\" = -zcvf ] && { %1; }\nexec '%2' \"$@\"\n").arg(command_, realTar).toLocal8Bit());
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
