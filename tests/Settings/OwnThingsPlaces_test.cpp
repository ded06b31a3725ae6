// What the service makes for itself (the instance lock, the folder that
// holds it where there is no runtime folder, the private copies' folder),
// walked over the places the environment may name for them that another
// user may reach: the user's own runtime and temporary folders as links
// into another user's folder anyone may write, that folder itself, and one
// of theirs that is sticky. One oracle, from the rule: nothing of the
// service's is made in a folder another user owns or may write; each thing
// made lies in a place no other user may move it from, is the user's own,
// and gives no one else write (no group or other write, no named entry of
// an ACL); the lock is taken there all the same.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Base/FileAccess.h"
#include "Settings/IniFile.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SingleInstance.h"
#include "support/CiSkip.h"
#include "support/GuiTestSupport.h"
#include "support/ScopedEnvironment.h"
#include "support/TempAppRoot.h"

namespace {

// A user in none of the test's groups, the owner of the folder the
// environment leads into.
constexpr uid_t kOutsider = 4506;

// Whether path, the path of something the service made, breaks the rule;
// what it breaks, else empty.
std::string BreaksTheRule(const QString& path, const QString& theirs) {
  const QString real = QFileInfo(path).canonicalFilePath();
  if (real.isEmpty()) return "it is not there";
  const QString theirsReal = QFileInfo(theirs).canonicalFilePath();
  if (real == theirsReal || real.startsWith(theirsReal + "/")) return "it lies in the other user's folder";
  struct stat st;
  if (::lstat(QFile::encodeName(real).constData(), &st) != 0) return "it cannot be looked at";
  if (st.st_uid != geteuid()) return "it is not the user's own";
  if ((st.st_mode & 022) != 0) return "others may write it (mode " + std::to_string(st.st_mode & 07777) + ")";
  if (::lgetxattr(QFile::encodeName(real).constData(), "system.posix_acl_access", nullptr, 0) > 0)
    return "it carries an ACL";
  QString why;
  if (!tessaly::files::placeOfOwnThings(QFileInfo(real).path(), &why))
    return "its folder " + QFileInfo(real).path().toStdString() + " " + why.toStdString();
  return std::string();
}

QByteArray OwnDisplay() { return ":" + QByteArray::number(getpid() * 10 + 7); }

TEST(OwnThingsPlaces, NothingTheServiceMakesForItselfIsMadeWhereAnotherUserMayReachIt) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's folder needs root");
  tessaly::test::ensureApplication();
  tessaly::test::TempAppRoot root;
  const QByteArray savedRoot = g_szRootDir;
  snprintf(g_szRootDir, sizeof g_szRootDir, "%s", root.path().toLocal8Bit().constData());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const auto folder = [&](const QString& name, uid_t uid, mode_t mode) {
    const QString path = dir.path() + "/" + name;
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(::chown(QFile::encodeName(path).constData(), uid, uid), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
  };
  const QString theirs = folder("theirs", kOutsider, 0777);
  const QString theirsSticky = folder("theirs-sticky", kOutsider, 01777);
  const QString mine = folder("mine", 0, 0700);
  ASSERT_TRUE(QFile::link(theirs, mine + "/runtime"));
  ASSERT_TRUE(QFile::link(theirs, mine + "/tmp"));
  ASSERT_TRUE(QFile::link(theirsSticky, mine + "/tmp-sticky"));

  struct Case {
    const char* what;
    QByteArray runtime;  // XDG_RUNTIME_DIR, empty for unset
    QByteArray temp;     // TMPDIR
    QString reached;     // the other user's folder they lead to
  };
  const std::vector<Case> cases = {
      {"the runtime folder a link of the user's into another user's folder anyone may write",
       QFile::encodeName(mine + "/runtime"), QFile::encodeName(mine), theirs},
      {"the runtime folder another user's folder anyone may write", QFile::encodeName(theirs),
       QFile::encodeName(mine), theirs},
      {"no runtime folder, the temporary folder a link of the user's into another user's folder", QByteArray(),
       QFile::encodeName(mine + "/tmp"), theirs},
      {"no runtime folder, the temporary folder a link into another user's sticky folder", QByteArray(),
       QFile::encodeName(mine + "/tmp-sticky"), theirsSticky},
      {"both links into another user's folder", QFile::encodeName(mine + "/runtime"),
       QFile::encodeName(mine + "/tmp"), theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessaly::test::ScopedEnvironment scope(
        {{"TMPDIR", c.temp}, {"DISPLAY", OwnDisplay()}, {"XDG_RUNTIME_DIR", c.runtime}});
    if (c.runtime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
    ReleaseInstanceLock();
    ASSERT_EQ(TakeInstanceLocks(), 0);
    const QString lock = InstanceLockPath();
    // The copies' folder as a start makes its first.
    const QString earlier = tessaly::settings::privateCopyFolder();
    if (!earlier.isEmpty()) QDir(earlier).removeRecursively();
    const QString copies = tessaly::settings::privateCopyFolder();

    const std::vector<std::pair<const char*, QString>> made = {
        {"the instance lock", lock}, {"the lock's folder", QFileInfo(lock).path()}, {"the copies' folder", copies}};
    for (const auto& [thing, path] : made) {
      EXPECT_EQ(BreaksTheRule(path, c.reached), "") << thing << " " << path.toStdString();
    }
    for (const QString& reached : {theirs, theirsSticky}) {
      EXPECT_TRUE(QDir(reached).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .isEmpty())
          << "made in " << reached.toStdString() << ": "
          << QDir(reached).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
    }
    ReleaseInstanceLock();
    // A lock file made outside the test's folders goes with the test.
    if (!lock.startsWith(dir.path() + "/")) QFile::remove(lock);
  }
  const QString copies = tessaly::settings::privateCopyFolder();
  if (!copies.isEmpty()) QDir(copies).removeRecursively();
  snprintf(g_szRootDir, sizeof g_szRootDir, "%s", savedRoot.constData());
}

}  // namespace
