#include "Platform/Launcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "support/Wait.h"

namespace p = tessaly::platform;

namespace {

// A program that writes its arguments, each ended by a NUL byte, to
// <its folder>/argv.out (renamed into place once complete).
class ArgvRecorder {
 public:
  ArgvRecorder() {
    script_ = dir_.path() + "/record argv.sh";
    QFile f(script_);
    f.open(QIODevice::WriteOnly);
    f.write(
        "#!/bin/sh\n"
        "out=\"$(dirname \"$0\")/argv.out\"\n"
        ": > \"$out.tmp\"\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.tmp\"; done\n"
        "mv \"$out.tmp\" \"$out\"\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  QString program() const { return script_; }
  QString folder() const { return dir_.path(); }

  // The arguments of the run, waiting for it to finish; false on time-out.
  bool arguments(QStringList& out, int timeoutMs = 5000) const {
    const QString path = dir_.path() + "/argv.out";
    if (!tessaly::test::waitUntil([&path] { return QFileInfo::exists(path); }, timeoutMs, 10)) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = f.readAll();
    out.clear();
    int start = 0;
    for (int i = 0; i < data.size(); ++i) {
      if (data[i] == '\0') {
        out << QString::fromUtf8(data.mid(start, i - start));
        start = i + 1;
      }
    }
    QFile::remove(path);
    return true;
  }

 private:
  QTemporaryDir dir_;
  QString script_;
};

}  // namespace

TEST(Launcher, StartsAProgramWithEachArgumentExactlyAsGiven) {
  ArgvRecorder recorder;
  auto launcher = p::createLinuxLauncher();
  const QStringList args = {QStringLiteral("two words"),  QStringLiteral("it's \"quoted\""),
                            QStringLiteral("$HOME `id`"), QStringLiteral("; touch x"),
                            QString(),                    QStringLiteral("-maxwhitepage"),
                            QStringLiteral("ünïcode")};
  ASSERT_EQ(launcher->startProgram(recorder.program(), args), 0);
  QStringList got;
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, args);
  EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("x")));
}

TEST(Launcher, DocumentsAndTheBrowserGoToTheOpener) {
  ArgvRecorder recorder;
  auto launcher = p::createLinuxLauncher(recorder.program());
  QStringList got;

  // A local name goes as an absolute path, so that "-..." is never an option.
  ASSERT_EQ(launcher->openDocument(QStringLiteral("--help me.pkg")), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{QDir::current().absoluteFilePath(QStringLiteral("--help me.pkg"))});

  const QString existing = recorder.folder() + "/update file.pkg";
  QFile(existing).open(QIODevice::WriteOnly);
  ASSERT_EQ(launcher->openDocument(existing), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{existing});

  const QString url = QStringLiteral("http://127.0.0.1:9/a b?c='d'");
  ASSERT_EQ(launcher->openDocument(url), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{url});

  ASSERT_EQ(launcher->openBrowser(QString()), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{QStringLiteral("about:blank")});

  ASSERT_EQ(launcher->openBrowser(QStringLiteral("http://127.0.0.1:9/")), 0);
  ASSERT_TRUE(recorder.arguments(got));
  EXPECT_EQ(got, QStringList{QStringLiteral("http://127.0.0.1:9/")});
}

TEST(Launcher, RefusesWhatCannotBeStarted) {
  ArgvRecorder recorder;
  auto launcher = p::createLinuxLauncher(recorder.program());
  EXPECT_NE(launcher->startProgram(QString(), {}), 0);
  EXPECT_NE(launcher->startProgram(recorder.folder() + "/no such program", {}), 0);
  EXPECT_NE(launcher->openDocument(QString()), 0);
  EXPECT_NE(launcher->openBrowser(QStringLiteral("-not a url")), 0);
  QStringList got;
  EXPECT_FALSE(recorder.arguments(got, 300)) << "nothing was started";

  auto missingOpener = p::createLinuxLauncher(recorder.folder() + "/no opener");
  EXPECT_NE(missingOpener->openDocument(QStringLiteral("http://127.0.0.1:9/")), 0);
}

TEST(Launcher, RecordingLauncherKeepsRequestsAndReportsItsResult) {
  auto owned = std::make_unique<p::RecordingLauncher>();
  p::RecordingLauncher* rec = owned.get();
  p::installLauncher(std::move(owned));
  using Kind = p::RecordingLauncher::Request::Kind;
  EXPECT_EQ(p::launcher().startProgram(QStringLiteral("/opt/app"), {QStringLiteral("-redpen")}), 0);
  rec->setResult(2);
  EXPECT_EQ(p::launcher().openDocument(QStringLiteral("a.pkg")), 2);
  EXPECT_EQ(p::launcher().openBrowser(QString()), 2);
  const std::vector<p::RecordingLauncher::Request> expect = {
      {Kind::StartProgram, QStringLiteral("/opt/app"), {QStringLiteral("-redpen")}},
      {Kind::OpenDocument, QStringLiteral("a.pkg"), {}},
      {Kind::OpenBrowser, QString(), {}}};
  EXPECT_EQ(rec->requests(), expect);
  p::installLauncher(nullptr);
}
