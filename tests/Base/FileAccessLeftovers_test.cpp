// What a killed run leaves under the names the gate makes no one can
// foresee (a replace's new file, a unique file, a private folder) is
// removed by a later start, and only that: never another user's, never one
// a run still holds (its lock), never through a link, never an entry of
// another kind or with a second name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "Base/FileAccess.h"
#include "support/CiSkip.h"

namespace files = tessaly::files;

namespace {

constexpr uid_t kOther = 4421;

const char kNewFile[] = ".serverconfig.dat.new-4242-0-0123456789abcdef";
const char kUniqueFile[] = ".tessaly-write-probe.new-4242-3-fedcba9876543210";
const char kPrivate[] = "pack-0123456789abcdef0123456789abcdef";
const std::vector<std::string> kPrefixes = {"pack-"};

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A process of this user that holds the lock of path (a file, or a folder)
// until it is let go, as a run that goes on would.
class Holder {
 public:
  explicit Holder(const QString& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    const QByteArray name = QFile::encodeName(path);
    pid_ = fork();
    if (pid_ == 0) {
      // Nothing else of the parent's stays open here: another holder's end
      // of its pipe would keep that holder from being let go.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1] && fd != release_[0]) close(fd);
      }
      const int fd = open(name.constData(), O_RDONLY | O_NOFOLLOW);
      const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &held, 1);
      char byte;
      (void)!read(release_[0], &byte, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char held = 'n';
    held_ = read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  ~Holder() { letGo(); }
  bool held() const { return held_; }
  void letGo() {
    if (pid_ <= 0) return;
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

class LeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("entries of another user need root");
    ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0700), 0);
  }
  QString path(const QString& name) const { return dir_.path() + "/" + name; }
  // What removeLeftovers said of name: "removed", its why, or "" when it
  // did not name it.
  std::string said(const std::vector<files::Leftover>& all, const std::string& name) const {
    for (const files::Leftover& left : all) {
      if (left.name == name) return left.removed ? "removed" : left.why;
    }
    return "";
  }
  QTemporaryDir dir_;
  QTemporaryDir elsewhere_;
};

// Each entry planted at a name of a leftover's shape (or at another name),
// then one removal: only this user's own entries of the kind made, held by
// no one, go; whatever a link there leads to stays as it was.
TEST_F(LeftoversTest, OnlyThisUsersOwnUnheldEntriesOfTheKindMadeGo) {
  const QString target = elsewhere_.path() + "/target";
  ASSERT_TRUE(writeFile(target, "someone's file"));
  const QString targetFolder = elsewhere_.path() + "/folder";
  ASSERT_TRUE(QDir().mkpath(targetFolder));
  ASSERT_TRUE(writeFile(targetFolder + "/inside", "kept"));
  struct Case {
    const char* what;
    QString name;
    std::function<void(const QString&)> plant;
    bool removed;
  };
  const auto chownTo = [](const QString& at, uid_t uid) {
    ASSERT_EQ(lchown(QFile::encodeName(at).constData(), uid, uid), 0);
  };
  const auto privateFolder = [](const QString& at, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(at));
    ASSERT_EQ(chmod(QFile::encodeName(at).constData(), mode), 0);
    ASSERT_TRUE(writeFile(at + "/debug.tar.gz", "pack"));
  };
  const std::vector<Case> cases = {
      {"a replace's new file of this user's", kNewFile, [](const QString& at) { ASSERT_TRUE(writeFile(at, "new")); }, true},
      {"a unique file of this user's", kUniqueFile, [](const QString& at) { ASSERT_TRUE(writeFile(at, "")); }, true},
      {"a private folder of this user's with its pack", kPrivate, [&](const QString& at) { privateFolder(at, 0700); },
       true},
      {"another user's new file", ".a.new-1-2-00112233445566ff",
       [&](const QString& at) {
         ASSERT_TRUE(writeFile(at, "theirs"));
         chownTo(at, kOther);
       },
       false},
      {"another user's private folder", "pack-ffffffffffffffffffffffffffffffff",
       [&](const QString& at) {
         privateFolder(at, 0700);
         chownTo(at + "/debug.tar.gz", kOther);
         chownTo(at, kOther);
       },
       false},
      {"another user's empty private folder", "pack-eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
       [&](const QString& at) {
         ASSERT_TRUE(QDir().mkpath(at));
         ASSERT_EQ(chmod(QFile::encodeName(at).constData(), 0700), 0);
         chownTo(at, kOther);
       },
       false},
      {"a link to a file at a new file's name", ".b.new-1-2-aabbccddeeff0011",
       [&](const QString& at) { ASSERT_TRUE(QFile::link(target, at)); }, false},
      {"a link to a folder at a private folder's name", "pack-00000000000000000000000000000000",
       [&](const QString& at) { ASSERT_TRUE(QFile::link(targetFolder, at)); }, false},
      {"a second name of this user's file", ".c.new-1-2-0000111122223333",
       [&](const QString& at) { ASSERT_EQ(link(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0); },
       false},
      {"a pipe at a new file's name", ".d.new-1-2-4444555566667777",
       [](const QString& at) { ASSERT_EQ(mkfifo(QFile::encodeName(at).constData(), 0600), 0); }, false},
      {"a folder at a new file's name", ".e.new-1-2-8888999900001111", [](const QString& at) { ASSERT_TRUE(QDir().mkpath(at)); },
       false},
      {"a folder others may read at a private folder's name", "pack-11111111111111111111111111111111",
       [&](const QString& at) { privateFolder(at, 0755); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(path(c.name));
  }
  // Names of no leftover's shape: never looked at.
  ASSERT_TRUE(writeFile(path("serverconfig.dat"), "settings"));
  ASSERT_TRUE(writeFile(path(".serverconfig.dat.new-1-2-short"), "x"));
  privateFolder(path("pack-short"), 0700);
  privateFolder(path("other-0123456789abcdef0123456789abcdef"), 0700);

  const std::vector<files::Leftover> result = files::removeLeftovers(dir_.path(), kPrefixes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.name.toStdString();
    const std::string outcome = said(result, name);
    struct stat st;
    const bool there = lstat(QFile::encodeName(path(c.name)).constData(), &st) == 0;
    if (c.removed) {
      EXPECT_EQ(outcome, "removed");
      EXPECT_FALSE(there);
    } else {
      EXPECT_NE(outcome, "removed");
      EXPECT_FALSE(outcome.empty()) << "not looked at";
      EXPECT_TRUE(there);
    }
  }
  EXPECT_EQ(readFile(target), "someone's file");
  EXPECT_EQ(readFile(targetFolder + "/inside"), "kept");
  EXPECT_EQ(readFile(path("pack-ffffffffffffffffffffffffffffffff/debug.tar.gz")), "pack");
  EXPECT_EQ(readFile(path("pack-11111111111111111111111111111111/debug.tar.gz")), "pack");
  for (const char* name : {"serverconfig.dat", ".serverconfig.dat.new-1-2-short", "pack-short",
                           "other-0123456789abcdef0123456789abcdef"}) {
    EXPECT_EQ(said(result, name), "") << name;
    EXPECT_TRUE(QFileInfo::exists(path(name))) << name;
  }
}

// A leftover's name held by another process of this user (a run that goes
// on, saving or packing) stays; once that run lets it go, it is a killed
// run's like any other.
TEST_F(LeftoversTest, WhatAnotherRunHoldsStaysUntilItLetsGo) {
  ASSERT_TRUE(writeFile(path(kNewFile), "being saved"));
  ASSERT_TRUE(QDir().mkpath(path(kPrivate)));
  ASSERT_EQ(chmod(QFile::encodeName(path(kPrivate)).constData(), 0700), 0);
  ASSERT_TRUE(writeFile(path(kPrivate) + "/debug.tar.gz", "being packed"));
  Holder file(path(kNewFile));
  Holder folder(path(kPrivate));
  ASSERT_TRUE(file.held() && folder.held());

  const std::vector<files::Leftover> whileHeld = files::removeLeftovers(dir_.path(), kPrefixes);
  EXPECT_EQ(said(whileHeld, kNewFile), "is held by a run that goes on");
  EXPECT_EQ(said(whileHeld, kPrivate), "is held by a run that goes on");
  EXPECT_EQ(readFile(path(kNewFile)), "being saved");
  EXPECT_EQ(readFile(path(kPrivate) + "/debug.tar.gz"), "being packed");

  file.letGo();
  folder.letGo();
  const std::vector<files::Leftover> after = files::removeLeftovers(dir_.path(), kPrefixes);
  EXPECT_EQ(said(after, kNewFile), "removed");
  EXPECT_EQ(said(after, kPrivate), "removed");
  EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// What the gate makes under such a name is held by the run that made it
// for as long as it uses it: a removal between the steps of a replace
// leaves its new file and the replace goes on; a unique file and a
// private folder stay while they are held, and go once let go.
std::vector<files::Leftover> g_duringReplace;
QString g_replaceFolder;

void removeLeftoversNow(int, const char*) {
  const std::vector<files::Leftover> found = files::removeLeftovers(g_replaceFolder, kPrefixes);
  g_duringReplace.insert(g_duringReplace.end(), found.begin(), found.end());
}

TEST_F(LeftoversTest, WhatThisRunMakesIsHeldWhileItUsesIt) {
  g_replaceFolder = dir_.path();
  g_duringReplace.clear();
  files::setBetweenMakeAndUse(removeLeftoversNow);
  QString why;
  const bool replaced = files::replaceFile(path("serverconfig.dat"), "settings\n", &why);
  files::setBetweenMakeAndUse(nullptr);
  EXPECT_TRUE(replaced) << why.toStdString();
  EXPECT_EQ(readFile(path("serverconfig.dat")), "settings\n");
  ASSERT_FALSE(g_duringReplace.empty()) << "no removal ran while the new file was there";
  for (const files::Leftover& left : g_duringReplace) {
    EXPECT_FALSE(left.removed) << left.name;
    EXPECT_EQ(left.why, "is held by a run that goes on") << left.name;
  }

  std::string unique;
  {
    const files::OpenFile probe = files::Folder::open(dir_.path()).makeUnique(".probe", unique);
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(said(files::removeLeftovers(dir_.path(), kPrefixes), unique), "is held by a run that goes on");
  }
  EXPECT_EQ(said(files::removeLeftovers(dir_.path(), kPrefixes), unique), "removed");

  std::string made;
  {
    const files::Folder folder = files::makePrivateFolder(dir_.path(), "pack-", made);
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(folder.openForWriting("debug.tar.gz", files::Write::Empty, 0600, files::Links::Refuse).ok());
    EXPECT_EQ(said(files::removeLeftovers(dir_.path(), kPrefixes), made), "is held by a run that goes on");
    EXPECT_TRUE(QFileInfo::exists(path(QString::fromStdString(made)) + "/debug.tar.gz"));
  }
  EXPECT_EQ(said(files::removeLeftovers(dir_.path(), kPrefixes), made), "removed");
  EXPECT_FALSE(QFileInfo::exists(path(QString::fromStdString(made))));
}

}  // namespace
