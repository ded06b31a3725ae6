// The update's pure parts: the version comparison, the package names and
// addresses it takes, the MD5 check of a package and the file move.

#include "Gui/Update/FileCheck.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <memory>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "Gui/Update/TslUpdate.h"
#include "Platform/Launcher.h"
#include "support/TempAppRoot.h"

namespace {

TEST(UpdateVersions, CompareAsTheDescriptionFormatSays) {
  const struct {
    const char* server;
    const char* installed;
    int expected;
  } cases[] = {
      {"3.15.07.01", "3.15.06.30", 1},      // newer
      {"3.15.06.30", "3.15.06.30", 0},      // same
      {"3.15.06", "3.15.06.30", -1},        // fewer parts: older
      {"3.15.06.30.1", "3.15.06.30", 1},    // more parts: newer
      {"4.1", "3.15.06.30", -1},            // fewer parts though 4 > 3
      {"3.15.6.30", "3.15.06.30", 0},       // numbers, not texts
      {"3.10", "3.9", 1},
      {"3.2b", "3.2", 0},                   // 2b counts as 2
      {"3.b2", "3.0", 0},                   // b2 counts as 0
      {"3..15.06.30.", "3.15.06.30", 0},    // doubled and trailing dots
      {"..", "...", -1},                    // no parts on either side
      {"3.15.06.29", "3.15.06.30", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " vs " + c.installed);
    EXPECT_EQ(CompareVersionTexts(c.server, c.installed), c.expected);
  }
}

TEST(UpdateVersions, TextsOutsideTheFormatAreNotUsable) {
  EXPECT_TRUE(IsUsableVersionText("3.15.06.30"));
  EXPECT_TRUE(IsUsableVersionText(QString(399, '1')));
  EXPECT_FALSE(IsUsableVersionText(QString(400, '1')));
  EXPECT_FALSE(IsUsableVersionText(""));
  QStringList parts;
  for (int i = 0; i < 100; ++i) parts << "1";
  EXPECT_TRUE(IsUsableVersionText(parts.join('.')));
  parts << "1";
  EXPECT_FALSE(IsUsableVersionText(parts.join('.')));
}

TEST(UpdateNames, OnlyPlainFileNamesAndHttpAddresses) {
  for (const char* good : {"Tessaly.tar.gz", "x", "a b.tgz", "..x"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "../x.tar.gz", "/tmp/x.tar.gz", "a/b", "a\\b", "x\ny", "x\ty"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  for (const char* good : {"http://127.0.0.1:8080/up", "https://127.0.0.1/a", "HTTP://127.0.0.1"})
    EXPECT_TRUE(IsHttpAddress(good)) << good;
  for (const char* bad : {"", "127.0.0.1/up", "file:///etc", "ftp://127.0.0.1/x", "http://", "javascript:x"})
    EXPECT_FALSE(IsHttpAddress(bad)) << bad;
}

class FileCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString write(const QString& name, const QByteArray& data) {
    QFile f(dir_.path() + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return f.fileName();
  }
  tessaly::test::TempAppRoot root_{6};
  QTemporaryDir dir_;
};

TEST_F(FileCheckTest, Md5MatchesOnlyA32DigitDigestOfTheFile) {
  const QByteArray data(300000, 'q');  // more than one chunk
  const QString file = write("pkg", data);
  const QString digest = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
  const QString emptyDigest = QCryptographicHash::hash({}, QCryptographicHash::Md5).toHex();
  const struct {
    QString path;
    QString expected;
    bool match;
  } cases[] = {
      {file, digest, true},
      {file, digest.toUpper(), true},
      {file, "  " + digest + "\n", true},
      {file, digest.left(31), false},
      {file, digest + "0", false},
      {file, digest.left(31) + "g", false},
      {file, emptyDigest, false},
      {file, "", false},
      {dir_.path() + "/missing", emptyDigest, false},  // a missing file never matches
      {dir_.path() + "/missing", "", false},
      {dir_.path(), emptyDigest, false},               // a folder cannot be read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.path + " / " + c.expected).toStdString());
    EXPECT_EQ(compareFileMD5(c.path, c.expected) == 0, c.match);
  }
}

TEST_F(FileCheckTest, MoveFileCodes) {
  const QString src = dir_.path() + "/src";
  const QString dst = dir_.path() + "/dst";
  QDir().mkpath(src);
  write("src/a.txt", "moved");

  EXPECT_EQ(moveFile(dst, dir_.path() + "/nowhere", "a.txt"), -1);
  EXPECT_EQ(moveFile(dst, src, "missing.txt"), -3);
  EXPECT_EQ(moveFile(dst, src, "a.txt"), 0);
  EXPECT_FALSE(QFile::exists(src + "/a.txt"));
  QFile moved(dst + "/a.txt");
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
  EXPECT_EQ(moved.readAll(), "moved");

  // A file of the name already in the destination is replaced.
  write("src/a.txt", "again");
  EXPECT_EQ(moveFile(dst, src, "a.txt"), 0);
  moved.close();
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
  EXPECT_EQ(moved.readAll(), "again");

  // What stands in the way and cannot be removed (a folder with contents).
  write("src/b.txt", "b");
  QDir().mkpath(dst + "/b.txt/inner");
  EXPECT_EQ(moveFile(dst, src, "b.txt"), -2);
  EXPECT_TRUE(QFile::exists(src + "/b.txt"));
}

// The archive's installer entry as a regular file, a symbolic link, a folder
// or missing: only the regular file is opened.
TEST_F(FileCheckTest, OnlyARegularInstallerEntryIsOpened) {
  auto recorder = std::make_unique<tessaly::platform::RecordingLauncher>();
  auto* launcher = recorder.get();
  tessaly::platform::installLauncher(std::move(recorder));
  const QString entry = kInstallerEntry;
  const struct {
    const char* name;
    std::function<void(const QString& work)> make;
    bool opened;
  } cases[] = {
      {"regular file", [&](const QString& w) { QFile f(w + "/" + entry); f.open(QIODevice::WriteOnly); f.write("deb"); }, true},
      {"symbolic link", [&](const QString& w) { QFile::link("/etc/hostname", w + "/" + entry); }, false},
      {"folder", [&](const QString& w) { QDir().mkpath(w + "/" + entry + "/x"); }, false},
      {"missing", [&](const QString& w) { QFile f(w + "/other"); f.open(QIODevice::WriteOnly); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher->clear();
    QTemporaryDir work;
    QTemporaryDir run;
    c.make(work.path());
    QProcess tar;
    tar.start("tar", {"-czf", run.path() + "/pkg.tar.gz", "-C", work.path(), "."});
    ASSERT_TRUE(tar.waitForFinished(10000));
    ASSERT_EQ(tar.exitCode(), 0);
    EXPECT_EQ(ReplaceFile_New(run.path(), "pkg.tar.gz") == 0, c.opened);
    const auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_EQ(requests[0].target, run.path() + "/" + entry);
    }
  }
  // A folder that does not exist: nothing runs.
  EXPECT_EQ(ReplaceFile_New(dir_.path() + "/gone", "pkg.tar.gz"), 1);
  tessaly::platform::installLauncher(nullptr);
}

}  // namespace
