#pragma once
// Another user's link made in the gap between the gate's look at a name and
// its use of it (the gate's seam for tests), as that user's own process
// would make it while the service packs its logs. Or the link made now,
// before anything runs.
// Root only (the link is given to the other user). And the scene it is made
// in: a working folder its group shares, and a file of root's own for the
// link to aim at.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <atomic>
#include <cstdio>

#include "Settings/SettingsGlobals.h"
#include "Base/FileAccess.h"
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
      : command_(QString("rm -f '%1'; ln -s '%2' '%1' && chown -h %3:%3 '%1'").arg(link, target).arg(owner)),
        name_(QFile::encodeName(link.section('/', -1))) {}
  ~LinkInTheGap() {
    if (current() == this) {
      tessaly::files::setBetweenLookAndUse(nullptr);
      current() = nullptr;
    }
  }
  LinkInTheGap(const LinkInTheGap&) = delete;
  LinkInTheGap& operator=(const LinkInTheGap&) = delete;

  // The link is made the first time the gate stands between its look at a
  // name of the link's last name and its use, for the object's life.
  bool whenTheGateReachesIt() {
    current() = this;
    tessaly::files::setBetweenLookAndUse(&LinkInTheGap::reached);
    return true;
  }
  // Makes the link now.
  bool now() const {
    QProcess sh;
    sh.start("sh", {"-c", command_});
    return sh.waitForFinished(10000) && sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
  }
  // Whether the link was made in the gap.
  bool made() const { return made_; }

 private:
  static LinkInTheGap*& current() {
    static LinkInTheGap* object = nullptr;
    return object;
  }
  static void reached(const char* path) {
    LinkInTheGap* self = current();
    if (self == nullptr || self->made_) return;
    const QByteArray name(path);
    if (name != self->name_ && !name.endsWith("/" + self->name_)) return;
    self->made_ = self->now();
  }

  QString command_;
  QByteArray name_;
  std::atomic<bool> made_{false};
};

}  // namespace tessaly::test
