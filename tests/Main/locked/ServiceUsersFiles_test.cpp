// The files the service takes as the user's settings, through the whole
// service: a second name of the copy a quit kept, the user's own edit of
// the settings file beside an older copy, and a quit while the start's box
// about a file set aside (the settings file, the language file) is up.

#include <QDateTime>
#include <QRegularExpression>

#include "ServiceFixture.h"

namespace {

using namespace tessaly::test::service;

class UsersFilesServiceTest : public ServiceTest {
 protected:
  // The settings as a quit of this build writes them, with the user's
  // values: PSPARAM/threshold and Auto1/px0 (neither a quit writes).
  void writtenByAQuit(const AppFolder& app, int threshold) {
    prepare(app);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    service.signal(SIGTERM);
    ASSERT_EQ(service.waitForExit(), 0);
    // The notice off: a start's one box is the one a case is about.
    app.set("COMMON/debuglevel", 0);
    app.set("PSPARAM/threshold", threshold);
    app.set("Auto1/px0", 1234);
  }
  static bool setTime(const QString& path, int secondsAgo) {
    const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
  }
  static QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  }
};

// The settings file missing, the copy a failed quit kept beside it with a
// second name (a link another member of the folder, or the user, made):
// the start takes the copy back and its box says so, and the quit saves the
// user's values, never the defaults.
TEST_F(UsersFilesServiceTest, ACopyTheQuitKeptWithASecondNameIsTakenBackAndSaved) {
  AppFolder app;
  ASSERT_NO_FATAL_FAILURE(writtenByAQuit(app, 42));
  const QString config = app.root() + "/Config";
  const QString copy = config + "/serverconfig.dat.not-saved";
  ASSERT_TRUE(QFile::rename(app.settingsPath(), copy));
  ASSERT_EQ(::link(QFile::encodeName(copy).constData(), QFile::encodeName(app.home() + "/keep").constData()), 0);
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(waitUntil([&] {
    return find(app.log(), "ReadCfgValue", "the settings the last run could not save are used") != nullptr;
  }, kWaitMs, 20)) << "the start did not take the copy back";
  EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box about the copy, or more";
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  EXPECT_EQ(app.get("PSPARAM/threshold").toInt(), 42);
  EXPECT_EQ(app.get("Auto1/px0").toInt(), 1234);
  EXPECT_EQ(QDir(config).entryList({"serverconfig.dat.not-saved-*"}, QDir::Files).size(), 1);
}

// The user's edit of the settings file made while the service was stopped,
// beside an older whole copy a failed quit kept: the last key line deleted,
// the last group deleted, the final newline dropped. The file keeps its
// place (the user's threshold 7, not the copy's 11), nothing is set aside,
// and no box says it was cut; one box names the copy.
TEST_F(UsersFilesServiceTest, TheUsersEditBesideAnOlderCopyKeepsItsPlace) {
  struct Case {
    const char* what;
    std::function<QByteArray(const QByteArray&)> edit;
  };
  const std::vector<Case> cases = {
      {"the last key line deleted",
       [](const QByteArray& b) { return b.left(b.lastIndexOf('\n', b.size() - 2) + 1); }},
      {"the last group deleted", [](const QByteArray& b) { return b.left(b.lastIndexOf("\n[") + 1); }},
      {"the final newline dropped", [](const QByteArray& b) { return b.chopped(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    ASSERT_NO_FATAL_FAILURE(writtenByAQuit(app, 11));
    const QString config = app.root() + "/Config";
    const QString copy = config + "/serverconfig.dat.not-saved";
    ASSERT_TRUE(QFile::copy(app.settingsPath(), copy));
    ASSERT_TRUE(setTime(copy, 120));
    app.set("PSPARAM/threshold", 7);
    const QByteArray edited = c.edit(readBytes(app.settingsPath()));
    ASSERT_TRUE(writeBytes(app.settingsPath(), edited));
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "ReadCfgValue", "kept in " + copy + "-") != nullptr; },
                          kWaitMs, 20))
        << "the start did not name the copy";
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box naming the copy, or more";
    EXPECT_EQ(find(app.log(), "KeepUnreadableSettingsFile"), nullptr) << "the user's file was set aside";
    EXPECT_EQ(find(app.log(), "ReadCfgValue", "lost its end"), nullptr);
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_EQ(app.get("PSPARAM/threshold").toInt(), 7);
    EXPECT_TRUE(QDir(config).entryList({"serverconfig.dat.unreadable*"}, QDir::Files).isEmpty());
  }
}

// A quit (SIGTERM) while the start's box about a settings file set aside is
// up: the next start names that file again, and once its box was seen the
// file takes the dated name the box gave.
TEST_F(UsersFilesServiceTest, AQuitWhileTheBoxAboutAFileSetAsideIsUpLeavesItToTheNextStart) {
  AppFolder app;
  prepare(app);
  app.set("COMMON/debuglevel", 0);
  const QString config = app.root() + "/Config";
  ASSERT_TRUE(writeBytes(app.settingsPath(), "[COMMON]\ndebuglevel=0\n[PSPARAM]\nthreshold=7\n"));
  const auto toldLines = [&] {
    int n = 0;
    for (const LogLine& l : app.log())
      n += l.function == "ReadCfgValue" && l.text.contains("the settings file could not be read") ? 1 : 0;
    return n;
  };
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return toldLines() == 1; }, kWaitMs, 20)) << "the start did not tell the file";
    ASSERT_TRUE(waitForBox(service.pid()));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  EXPECT_TRUE(QDir(config).entryList({"serverconfig.dat.unreadable-*"}, QDir::Files).isEmpty())
      << "the file took its dated name though its box was not seen";
  // The notice off in what the quit saved: the one box is the file's. The
  // logs of the first start go: what the next one tells is its own.
  app.set("COMMON/debuglevel", 0);
  QDir(app.root() + "/log").removeRecursively();
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(waitUntil([&] { return toldLines() == 1; }, kWaitMs, 20))
      << "the next start did not tell the file: " << QDir(config).entryList(QDir::Files).join(", ").toStdString()
      << [&] {
           QStringList lines;
           for (const LogLine& l : app.log()) lines << l.function + ": " + l.text;
           return lines.join("\n").toStdString();
         }();
  EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box about the file, or more";
  const QStringList dated = QDir(config).entryList({"serverconfig.dat.unreadable*"}, QDir::Files);
  ASSERT_EQ(dated.size(), 1);
  EXPECT_TRUE(dated.first().startsWith("serverconfig.dat.unreadable-"));
  EXPECT_EQ(readBytes(config + "/" + dated.first()), "[COMMON]\ndebuglevel=0\n[PSPARAM]\nthreshold=7\n");
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

// A quit (SIGTERM) while the start's box about a language file set aside is
// up: the file keeps its untold name, the next start shows the box again
// naming it, and once that box was seen the file has the dated name the box
// gave, its bytes kept.
TEST_F(UsersFilesServiceTest, AQuitWhileTheBoxAboutALanguageFileSetAsideIsUpLeavesItToTheNextStart) {
  AppFolder app;
  prepare(app);
  // The notice off: the one box is the language file's.
  app.set("COMMON/debuglevel", 0);
  const QString config = app.root() + "/Config";
  // No text group: refused, set aside, the shipped copy in its place.
  const QByteArray refused = "[LANGUAGE]\nLANG_ENG=\"mine\"\n";
  ASSERT_TRUE(writeBytes(config + "/lang.dat", refused));
  const auto told = [&] {
    QStringList texts;
    for (const LogLine& l : app.log())
      if (l.function == "TellOfLanguageFile" && l.text.startsWith("the user is told: ")) texts << l.text;
    return texts;
  };
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return told().size() == 1; }, kWaitMs, 20)) << "the start did not tell the file";
    ASSERT_TRUE(waitForBox(service.pid()));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  // The box named the file by the dated name it takes once seen.
  const QRegularExpressionMatch named =
      QRegularExpression(QRegularExpression::escape(config) + "/lang\\.dat\\.unreadable-[0-9]{8}-[0-9]{6}").match(told().first());
  EXPECT_TRUE(named.hasMatch()) << told().first().toStdString();
  EXPECT_TRUE(QDir(config).entryList({"lang.dat.unreadable-*"}, QDir::Files | QDir::System).isEmpty())
      << "the file took its dated name though its box was not seen";
  EXPECT_EQ(readBytes(config + "/lang.dat.unreadable"), refused);
  app.set("COMMON/debuglevel", 0);
  QDir(app.root() + "/log").removeRecursively();
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(waitUntil([&] { return told().size() == 1; }, kWaitMs, 20))
      << "the next start did not tell the file: " << QDir(config).entryList(QDir::Files).join(", ").toStdString();
  EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box about the file, or more";
  const QStringList dated = QDir(config).entryList({"lang.dat.unreadable*"}, QDir::Files | QDir::System);
  ASSERT_EQ(dated.size(), 1);
  EXPECT_TRUE(dated.first().startsWith("lang.dat.unreadable-")) << dated.first().toStdString();
  EXPECT_TRUE(told().first().contains(config + "/" + dated.first())) << told().first().toStdString();
  EXPECT_EQ(readBytes(config + "/" + dated.first()), refused);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

}  // namespace
