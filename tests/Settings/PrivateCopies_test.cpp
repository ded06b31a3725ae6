// The private copies' folders that runs leave in the runtime folder, and
// which of them a start takes for a killed run's and removes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "Settings/IniFile.h"
#include "support/CiSkip.h"
#include "support/ScopedEnvironment.h"

using tessaly::test::ScopedEnvironment;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A folder as a run makes it: its owner mark (with a process id, or empty
// while it is being made) and a copy.
bool makeRunFolder(const QString& path, const QByteArray& mark) {
  return QDir().mkpath(path) && writeFile(path + "/owner", mark) && writeFile(path + "/0.ini", "[A]\nkey=1\n");
}

}  // namespace

TEST(PrivateCopies, AStartRemovesTheFoldersOfEndedRunsOnly) {
  QTemporaryDir runtime;
  QTemporaryDir elsewhere;
  ASSERT_TRUE(runtime.isValid() && elsewhere.isValid());
  ScopedEnvironment env({{"XDG_RUNTIME_DIR", QFile::encodeName(runtime.path())}});
  const QString base = runtime.path() + "/tessaly-settings-";
  const QString outside = elsewhere.path() + "/folder";
  int liveMark = -1;
  struct Case {
    const char* what;
    const char* name;  // after the prefix
    std::function<bool(const QString& path)> make;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a killed run's", "killed", [](const QString& p) { return makeRunFolder(p, "4242\n"); }, true},
      {"a killed run's, with a link among its files", "killed-link",
       [&](const QString& p) {
         return makeRunFolder(p, "4243\n") && writeFile(elsewhere.path() + "/kept", "x") &&
                QFile::link(elsewhere.path() + "/kept", p + "/1.ini");
       },
       true},
      {"a live run's (its mark locked)", "live",
       [&](const QString& p) {
         if (!makeRunFolder(p, "4244\n")) return false;
         liveMark = open(QFile::encodeName(p + "/owner").constData(), O_RDWR | O_CLOEXEC);
         return liveMark >= 0 && flock(liveMark, LOCK_EX) == 0;
       },
       false},
      {"one being made (its mark still empty)", "making", [](const QString& p) { return makeRunFolder(p, ""); }, false},
      {"one without a mark (made before marks were)", "unmarked",
       [](const QString& p) { return QDir().mkpath(p) && writeFile(p + "/0.ini", "[A]\n"); }, false},
      {"a link to a folder that looks like a killed run's", "link",
       [&](const QString& p) { return makeRunFolder(outside, "4245\n") && QFile::link(outside, p); }, false},
      {"a file", "file", [](const QString& p) { return writeFile(p, "4246\n"); }, false},
  };
  for (const Case& c : cases) ASSERT_TRUE(c.make(base + c.name)) << c.what;
  // Another user's, where this test may make one.
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    ASSERT_TRUE(makeRunFolder(base + "other-user", "4247\n"));
    for (const char* name : {"", "/owner", "/0.ini"}) {
      ASSERT_EQ(chown(QFile::encodeName(base + "other-user" + name).constData(), 65534, 65534), 0);
    }
  }

  // The process's own folder gone, the next copy makes one in the runtime
  // folder, as a start makes its first.
  ASSERT_TRUE(QDir(tessaly::settings::privateCopyFolder()).removeRecursively());
  const QString made = tessaly::settings::privateCopyFolder();
  EXPECT_EQ(QFileInfo(made).absolutePath(), runtime.path());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat st;
    EXPECT_EQ(lstat(QFile::encodeName(base + c.name).constData(), &st) != 0, c.removed);
  }
  EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + "/kept")) << "a link was followed";
  EXPECT_TRUE(QFileInfo::exists(outside + "/0.ini")) << "a link was followed";
  EXPECT_TRUE(QFileInfo::exists(base + "live/0.ini"));
  if (asRoot) {
    EXPECT_TRUE(QFileInfo::exists(base + "other-user/0.ini")) << "another user's folder was taken";
  }
  EXPECT_TRUE(QFileInfo(made + "/owner").isFile()) << "the process's own folder was taken";
  if (liveMark >= 0) close(liveMark);
}

// The runtime folder the environment names is one another user may change
// or own (a link in a folder a group writes, to another user's folder or
// to the user's own; another user's folder): the private copies' folder is
// made elsewhere, where no other user can move it away, and nothing is made
// in the folder the runtime folder leads to.
TEST(PrivateCopies, TheFolderIsMadeOnlyWhereNoOtherUserCanMoveIt) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("folders of other users need root");
  constexpr uid_t kOther = 4411;
  constexpr gid_t kGroup = 4410;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const auto folder = [&](const QString& name, uid_t uid, gid_t gid, mode_t mode) {
    const QString path = dir.path() + "/" + name;
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(chown(QFile::encodeName(path).constData(), uid, gid), 0);
    EXPECT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
  };
  struct Case {
    const char* what;
    QString runtime;  // what XDG_RUNTIME_DIR names
    QString reached;  // the folder it leads to
  };
  const QString shared = folder("shared", 0, kGroup, 02775);
  const QString theirs = folder("theirs", kOther, kOther, 0700);
  const QString mine = folder("mine", 0, 0, 0700);
  ASSERT_TRUE(QFile::link(theirs, shared + "/to-theirs"));
  ASSERT_TRUE(QFile::link(mine, shared + "/to-mine"));
  const std::vector<Case> cases = {
      {"a link in a folder a group writes, to another user's folder", shared + "/to-theirs", theirs},
      {"a link in a folder a group writes, to the user's own folder", shared + "/to-mine", mine},
      {"another user's folder", theirs, theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnvironment env({{"XDG_RUNTIME_DIR", QFile::encodeName(c.runtime)}});
    // The process's own folder gone, the next copy makes one, as a start
    // makes its first.
    ASSERT_TRUE(QDir(tessaly::settings::privateCopyFolder()).removeRecursively());
    const QString made = tessaly::settings::privateCopyFolder();
    ASSERT_FALSE(made.isEmpty());
    EXPECT_NE(QFileInfo(made).absolutePath(), c.runtime) << made.toStdString();
    EXPECT_EQ(QDir(c.reached)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .join(", ")
                  .toStdString(),
              "")
        << "a private folder was made in the folder the runtime folder leads to";
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(made).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  ASSERT_TRUE(QDir(tessaly::settings::privateCopyFolder()).removeRecursively());
}
