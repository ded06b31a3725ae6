// A folder of the process's own, whose path may be handed to a program the
// service starts: made only where no other user can move it away and put
// another folder at its name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Base/FileAccess.h"
#include "support/CiSkip.h"

namespace files = tessaly::files;

namespace {

constexpr uid_t kOther = 4411;
constexpr gid_t kGroup = 4410;

bool own(const QString& path, uid_t uid, gid_t gid, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  return lchown(name.constData(), uid, gid) == 0 && (mode == 0 || chmod(name.constData(), mode) == 0);
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("folders of other users need root");
    // The folders above the test's own are the machine's: root's, or
    // sticky.
    ASSERT_TRUE(own(dir_.path(), 0, 0, 0755));
  }
  QString path(const QString& name) const { return dir_.path() + "/" + name; }
  QString makeFolder(const QString& name, uid_t uid, gid_t gid, mode_t mode) const {
    EXPECT_TRUE(QDir().mkpath(path(name)));
    EXPECT_TRUE(own(path(name), uid, gid, mode));
    return path(name);
  }

  QTemporaryDir dir_;
};

// Where the folder is asked for, by who may write that folder and the
// folders on the way to it: made (this user's, 0700, its name the prefix
// and 32 hexadecimal digits) or refused, nothing made.
TEST_F(PrivateFolderTest, MadeOnlyWhereNoOtherUserCanPutAnotherFolderInItsPlace) {
  struct Case {
    const char* what;
    std::function<QString()> base;
    bool made;
  };
  const std::vector<Case> cases = {
      {"a folder of the user's own", [&] { return makeFolder("own", 0, 0, 0700); }, true},
      {"a sticky folder every user writes", [&] { return makeFolder("sticky", 0, 0, 01777); }, true},
      {"a folder every user writes, not sticky", [&] { return makeFolder("open", 0, 0, 0777); }, false},
      {"a folder its group writes", [&] { return makeFolder("group", 0, kGroup, 02775); }, false},
      {"a folder another user owns", [&] { return makeFolder("theirs", kOther, kOther, 0755); }, false},
      {"the user's folder inside a folder every user writes",
       [&] {
         makeFolder("way", 0, 0, 0777);
         return makeFolder("way/mine", 0, 0, 0700);
       },
       false},
      {"another user's folder inside a sticky folder",
       [&] {
         makeFolder("tmp", 0, 0, 01777);
         return makeFolder("tmp/theirs", kOther, kOther, 0755);
       },
       false},
      {"the user's folder inside a sticky folder",
       [&] {
         makeFolder("tmp2", 0, 0, 01777);
         return makeFolder("tmp2/mine", 0, 0, 0700);
       },
       true},
      {"another user's link to the user's folder",
       [&] {
         const QString mine = makeFolder("target", 0, 0, 0700);
         makeFolder("sticky3", 0, 0, 01777);
         EXPECT_TRUE(QFile::link(mine, path("sticky3/link")));
         EXPECT_TRUE(own(path("sticky3/link"), kOther, kOther, 0));
         return path("sticky3/link");
       },
       false},
      {"the user's link, in a folder its group writes, to another user's folder",
       [&] {
         makeFolder("run", 0, kGroup, 02775);
         const QString theirs = makeFolder("their-runtime", kOther, kOther, 0700);
         EXPECT_TRUE(QFile::link(theirs, path("run/user")));
         return path("run/user");
       },
       false},
      {"the user's link, in a folder its group writes, to the user's own folder",
       [&] {
         makeFolder("run2", 0, kGroup, 02775);
         const QString mine = makeFolder("my-runtime", 0, 0, 0700);
         EXPECT_TRUE(QFile::link(mine, path("run2/user")));
         return path("run2/user");
       },
       false},
      {"no folder", [&] { return path("missing"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString base = c.base();
    const QStringList before =
        QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::string name;
    QString why;
    const files::Folder made = files::makePrivateFolder(base, "pack-", name, &why);
    EXPECT_EQ(made.ok(), c.made) << why.toStdString();
    if (!c.made) {
      EXPECT_TRUE(name.empty());
      EXPECT_FALSE(why.isEmpty());
      EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before)
          << "something was made where it was refused";
      continue;
    }
    ASSERT_EQ(name.size(), 5u + 32u) << name;
    EXPECT_EQ(name.rfind("pack-", 0), 0u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), std::string::npos) << name;
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(base + "/" + QString::fromStdString(name)).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(made.status().st_ino, st.st_ino) << "the folder held is not the one made";
  }
}

// The name cannot be foreseen: no two of many are alike, whatever the
// process, and a name taken already is passed by, never used.
TEST_F(PrivateFolderTest, NamesAreNeverTheSameAndATakenNameIsPassedBy) {
  const QString base = makeFolder("names", 0, 0, 0700);
  std::set<std::string> names;
  for (int n = 0; n < 50; ++n) {
    std::string name;
    ASSERT_TRUE(files::makePrivateFolder(base, "p", name).ok());
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 50u);
  // The same process's names after a fork: a seed taken from the process
  // would give the child the parent's next name.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    std::string name;
    files::makePrivateFolder(base, "p", name);
    (void)!write(fds[1], name.data(), name.size());
    _exit(0);
  }
  close(fds[1]);
  std::string parent;
  ASSERT_TRUE(files::makePrivateFolder(base, "p", parent).ok());
  char text[128] = {0};
  const ssize_t n = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(text, static_cast<size_t>(n)), parent);
}

// The umask and a default ACL of the folder that holds it give it no more
// than 0700.
TEST_F(PrivateFolderTest, TheModeIsTheOwnersAloneWhateverTheUmaskAndADefaultAcl) {
  const QString base = makeFolder("acl", 0, 0, 0700);
  const QString setfacl = QStandardPaths::findExecutable("setfacl");
  if (setfacl.isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  QProcess acl;
  acl.start(setfacl, {"-d", "-m", QString("u:%1:rwx,g::rwx,o::rwx").arg(kOther), base});
  ASSERT_TRUE(acl.waitForFinished(10000) && acl.exitCode() == 0) << "this file system takes no ACL";
  const mode_t mask = umask(0);
  std::string name;
  const files::Folder made = files::makePrivateFolder(base, "p", name);
  umask(mask);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.status().st_mode & 07777, 0700u) << std::oct << (made.status().st_mode & 07777);
}

}  // namespace
