// A change a run could not save, through the whole binary: the folder
// became read-only or its disk full while the service ran, the user chose
// another language through the client port (and Double click in the
// settings window, applied there), and the quit kept the run's settings in
// the home folder. Once the folder takes a file again and nothing else
// changed, the next start uses those settings (its one box names the copy)
// and its quit writes them into the settings file. While the folder still
// cannot take it, the next start runs on the copy and says so.

#include "ServiceTrayDesk.h"
#include "support/LangFiles.h"

namespace {

using namespace tessaly::test::service;

enum class Loss { ReadOnly, Full };

const char* lossName(Loss loss) { return loss == Loss::ReadOnly ? "a read-only folder" : "a full disk"; }

// The configuration folder made unable to take a file while a run goes on,
// and able again: a read-only mount over it, or its disk (the folder moved
// onto a small one before the start) filled.
class FolderLoss {
 public:
  FolderLoss(const AppFolder& app, Loss loss) : loss_(loss), config_(app.root() + "/Config") {
    if (loss_ == Loss::Full) {
      disk_ = std::make_unique<tessaly::test::SmallDisk>(2 << 20);
      onDisk_ = disk_->ok() ? putConfigFolderOnDisk(app, *disk_) : ::testing::AssertionFailure() << "no disk";
    }
  }
  // The machine cannot make the loss (no mounts of our own).
  bool unavailable() const { return loss_ == Loss::Full && !disk_->ok(); }
  ::testing::AssertionResult readyBeforeTheStart() const { return onDisk_; }

  // Makes the loss; unavailable() turns true where no mount can be made.
  ::testing::AssertionResult begin() {
    if (loss_ == Loss::Full)
      return disk_->fill(0) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the disk is not full";
    mount_ = std::make_unique<tessaly::test::ReadOnlyMount>(config_, config_);
    if (!mount_->bound()) {
      mountRefused_ = true;
      return ::testing::AssertionSuccess();
    }
    return mount_->readOnly() ? ::testing::AssertionSuccess()
                              : ::testing::AssertionFailure() << "the mount can still be written";
  }
  bool mountRefused() const { return mountRefused_; }

  // The folder takes a file again; nothing else changes.
  void end() {
    if (loss_ == Loss::Full) disk_->clear();
    mount_.reset();
  }

 private:
  Loss loss_;
  QString config_;
  std::unique_ptr<tessaly::test::SmallDisk> disk_;
  ::testing::AssertionResult onDisk_ = ::testing::AssertionSuccess();
  std::unique_ptr<tessaly::test::ReadOnlyMount> mount_;
  bool mountRefused_ = false;
};

TEST_F(SharedNetworkServiceTest, ALanguageChosenWhileTheFolderCouldNotTakeItIsUsedAndSavedOnceItCan) {
  int unavailable = 0;
  for (const Loss kind : {Loss::ReadOnly, Loss::Full}) {
    SCOPED_TRACE(lossName(kind));
    AppFolder app;
    prepareSharingTheNetwork(app, 1);
    FolderLoss loss(app, kind);
    if (loss.unavailable()) {
      ++unavailable;
      continue;
    }
    ASSERT_TRUE(loss.readyBeforeTheStart());
    const QString homeCopy = app.home() + "/serverconfig.dat.not-saved";
    {
      RuntimeDir runtime;
      Service service(app, *x_, runtime);
      service.shareNetwork();
      ASSERT_TRUE(startToTheEventLoop(service, app));
      ASSERT_TRUE(loss.begin());
      if (loss.mountRefused()) {
        ++unavailable;
        service.signal(SIGKILL);
        service.waitForExit();
        continue;
      }
      ASSERT_TRUE(chooseLanguageThroughTheClientPort(app, 3));
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
      ASSERT_TRUE(QFileInfo(homeCopy).isFile()) << "no copy in the home folder";
      EXPECT_EQ(QSettings(homeCopy, QSettings::IniFormat).value("LANGUAGE/Langtype").toInt(), 3);
    }
    EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), 1) << "the settings file changed though it could not be written";
    // The folder takes a file again; nothing else changed (the debug
    // notice stays on: its box comes with the copy's).
    loss.end();
    {
      RuntimeDir runtime;
      Service service(app, *x_, runtime);
      service.start();
      ASSERT_TRUE(waitUntil(
          [&] { return find(app.log(), "ReadCfgValue", "is as the quit that kept the copy left it") != nullptr; },
          kWaitMs, 20))
          << "the start did not find the file as the quit left it";
      EXPECT_TRUE(closeBox(service.pid())) << "no debug notice";
      EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box naming the copy, or more";
      EXPECT_NE(find(app.log(), "ReadCfgValue", "they are kept in " + homeCopy + "-"), nullptr)
          << "the box does not name the copy";
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
    }
    EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), 3) << "the quit did not write the run's language";
    // Told once: the next start shows nothing of it.
    EXPECT_TRUE(QDir(app.home()).entryList({"serverconfig.dat.not-saved"}, QDir::Files).isEmpty());
  }
  if (unavailable > 0) TESSALY_SKIP_OUTSIDE_CI("no mounts of our own here");
}

// The settings window's two buttons that save: Apply keeps the window open,
// OK closes it first. Each saves every setting the run holds.
enum class Button { Apply, Ok };

struct WindowCase {
  const char* name;
  Loss loss;
  Button button;
  // The folder takes a file again before the next start.
  bool writableAgain;
};

// Named by its name wherever a case is printed (the test's name too).
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// A user at the service's tray, the service in the test's network (the
// client port is on its fixed port): under the fixed-port lock only.
class SettingsWindowKeptCopyTest : public TrayDeskTest, public ::testing::WithParamInterface<WindowCase> {
 protected:
  void SetUp() override {
    if (!fixedPortsHeld())
      TESSALY_SKIP_OUTSIDE_CI("shares the machine's network: runs under the fixed-port lock only");
    TrayDeskTest::SetUp();
  }

  // The tray host (once), then the service with a bridge nobody serves; the
  // boxes of its start are the test's to answer. Each run empties its logs
  // as it writes its first line: the earlier run's are put aside first, so
  // that what the test reads is this run's alone.
  void startSharingTheNetwork() {
    if (!tray_) {
      tray_ = std::make_unique<TrayHost>(xEnv());
      ASSERT_TRUE(tray_->running()) << "no tray host (trayer)";
    }
    const QString log = app_.root() + "/log";
    if (QFileInfo::exists(log)) ASSERT_TRUE(QDir().rename(log, log + QString(".run%1").arg(++runs_)));
    std::map<QString, QString> env;
    env["TESSALY_VHID"] = app_.home() + "/nobody.sock";
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    service_ = std::make_unique<Service>(app_, *x_, *runtime_, env);
    service_->shareNetwork();
    service_->start();
  }

  // The values of key the running service put in use at its start: its
  // settings dump (debug level 6), by the key's name.
  ::testing::AssertionResult startUses(const std::map<QString, int>& expected) {
    for (const auto& [key, value] : expected) {
      QString dumped;
      const auto findDump = [&] {
        for (const LogLine& l : app_.log()) {
          if (l.function == "PutConfigInfoToLog" && l.text.trimmed().startsWith(key + ":")) {
            dumped = l.text.trimmed().mid(key.size() + 1);
            return true;
          }
        }
        return false;
      };
      if (!waitUntil(findDump, kWaitMs, 20))
        return ::testing::AssertionFailure() << "the start logged no " << key.toStdString();
      if (dumped.toInt() != value)
        return ::testing::AssertionFailure() << "the start runs on " << key.toStdString() << " "
                                             << dumped.toStdString() << ", not the run's " << value;
    }
    return ::testing::AssertionSuccess();
  }

  // The boxes this run opened (the tray's icon is a window of the service
  // too: the boxes are counted from the log, not the screen).
  int boxesOpened() const {
    const std::vector<LogLine> log = app_.log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const LogLine& l) {
      return l.function == "PlaceOnOpening" && l.text.startsWith("window \"Tessaly\" ");
    }));
  }

  // The box the function last said it showed, in this run.
  QString boxTold(const QString& function) const { return lastBoxTold(app_, function); }

  int kept(const QString& copy, const QString& key) const {
    return QSettings(copy, QSettings::IniFormat).value(key, -1).toInt();
  }

  static QString english(int id) { return tessaly::test::shippedColumns().value(id).value("ENG"); }

  // The key pressed times times.
  static QStringList pressed(const QString& key, int times) {
    QStringList keys;
    for (int i = 0; i < times; ++i) keys << key;
    return keys;
  }

 private:
  int runs_ = 0;
};

// The run changes Double click in the settings window and, through the
// client port, the language (the window shows none): the window's save
// fails, and its box names the copy the quit will keep them in. The quit
// keeps them there. The folder takes a file again: the next start takes the
// copy in the file's place (its box names it), runs on the run's values and
// its quit writes them into the file; a third start has them from the file,
// no copy in use. The folder still read-only: the next start runs on the
// copy and its folder box names it.
TEST_P(SettingsWindowKeptCopyTest, WhatTheWindowSavedWhileTheFolderCouldNotTakeItIsUsedAndWrittenOnceItCan) {
  const WindowCase& c = GetParam();
  constexpr int kEnglish = 2, kPolish = 3;
  prepareSharingTheNetwork(app_, kEnglish);
  app_.set("COMMON/doubleclick", 1);
  const std::map<QString, int> runs = {{"doubleclick", 0}, {"Langtype", kPolish}};
  const std::map<QString, QString> keyOf = {{"doubleclick", "COMMON/doubleclick"}, {"Langtype", "LANGUAGE/Langtype"}};
  FolderLoss loss(app_, c.loss);
  if (loss.unavailable()) TESSALY_SKIP_OUTSIDE_CI("no mounts of our own here");
  ASSERT_TRUE(loss.readyBeforeTheStart());
  const QString config = app_.root() + "/Config";
  const QString settings = config + "/serverconfig.dat";
  const QString copy = app_.home() + "/serverconfig.dat.not-saved";

  ASSERT_NO_FATAL_FAILURE(startSharingTheNetwork());
  qint64 pid = service_->pid();
  ASSERT_TRUE(closeBox(pid)) << "no debug notice";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));
  ASSERT_TRUE(loss.begin());
  if (loss.mountRefused()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  // The window and its box speak the language the run started in: the
  // client's is taken up by the window's save.
  ASSERT_TRUE(chooseLanguageThroughTheClientPort(app_, kPolish));
  // Tray, Settings; from the page list back over the buttons to the general
  // page's last check boxes: Double click is the fourth.
  ASSERT_TRUE(trayMenu(*tray_, pid, {"Up", "Up", "Up", "Return"}));
  ASSERT_TRUE(typeInto(pid, english(652), pressed("shift+Tab", 8) << "space"));
  // Forward over the other check boxes and Default to the button.
  ASSERT_TRUE(typeInto(pid, english(652), pressed("Tab", c.button == Button::Apply ? 7 : 5) << "space"));
  EXPECT_TRUE(waitUntil([&] { return boxTold("ManageParamSave") == english(1102).arg(settings, copy); }, kWaitMs, 20))
      << "the box after the save says: " << boxTold("ManageParamSave").toStdString();
  ASSERT_TRUE(typeInto(pid, english(671), {"Return"})) << "no box after the save";
  if (c.button == Button::Apply) ASSERT_TRUE(typeInto(pid, english(652), {"Escape"}));
  service_->signal(SIGTERM);
  ASSERT_EQ(service_->waitForExit(), 0);
  ASSERT_TRUE(QFileInfo(copy).isFile()) << "the quit kept no copy where the box said";
  for (const auto& [key, value] : runs) {
    EXPECT_EQ(kept(copy, keyOf.at(key)), value) << key.toStdString() << ": the copy holds not the run's value";
  }
  EXPECT_EQ(app_.get("COMMON/doubleclick").toInt(), 1) << "the settings file changed though it could not be written";
  EXPECT_EQ(app_.get("LANGUAGE/Langtype").toInt(), kEnglish);

  if (!c.writableAgain) {
    ASSERT_NO_FATAL_FAILURE(startSharingTheNetwork());
    pid = service_->pid();
    const QString folderBox = "WarnWhenSettingsCannotBeKept";
    // In the run's language, the copy's.
    const QString polish = tessaly::test::shippedColumns().value(1050).value("BOL");
    ASSERT_FALSE(polish.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return boxTold(folderBox) == polish.arg(config, copy); }, kWaitMs, 20))
        << "the next start's box says: " << boxTold(folderBox).toStdString();
    ASSERT_TRUE(closeBox(pid)) << "no box about the folder";
    ASSERT_TRUE(closeBox(pid)) << "no debug notice";
    ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));
    EXPECT_TRUE(startUses(runs));
    service_->signal(SIGTERM);
    ASSERT_EQ(service_->waitForExit(), 0);
    EXPECT_EQ(boxesOpened(), 2) << "more boxes than the debug notice and the folder's";
    for (const auto& [key, value] : runs) EXPECT_EQ(kept(copy, keyOf.at(key)), value) << key.toStdString();
    return;
  }

  loss.end();
  ASSERT_NO_FATAL_FAILURE(startSharingTheNetwork());
  pid = service_->pid();
  ASSERT_TRUE(waitUntil(
      [&] { return find(app_.log(), "ReadCfgValue", "is as the quit that kept the copy left it") != nullptr; },
      kWaitMs, 20))
      << "the start did not find the file as the quit left it";
  ASSERT_TRUE(closeBox(pid)) << "no debug notice";
  ASSERT_TRUE(closeBox(pid)) << "no box naming the copy";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));
  // The box names the copy under the dated name it takes once seen.
  const std::vector<LogLine> secondLog = app_.log();
  const LogLine* named = find(secondLog, "ReadCfgValue", "they are kept in " + copy + "-");
  ASSERT_NE(named, nullptr) << "the box does not name the copy";
  EXPECT_TRUE(QFileInfo(named->text.mid(named->text.indexOf(copy + "-"))).isFile())
      << "the copy did not take the name its box gave: " << named->text.toStdString();
  EXPECT_TRUE(startUses(runs));
  service_->signal(SIGTERM);
  ASSERT_EQ(service_->waitForExit(), 0);
  EXPECT_EQ(boxesOpened(), 2) << "more boxes than the debug notice and the copy's";
  EXPECT_EQ(app_.get("COMMON/doubleclick").toInt(), 0) << "the quit did not write the run's Double click";
  EXPECT_EQ(app_.get("LANGUAGE/Langtype").toInt(), kPolish) << "the quit did not write the run's language";
  EXPECT_FALSE(QFileInfo::exists(copy)) << "the copy is still at the name a start takes";

  // A third start: the file holds them, no copy is named or used.
  ASSERT_NO_FATAL_FAILURE(startSharingTheNetwork());
  pid = service_->pid();
  ASSERT_TRUE(closeBox(pid)) << "no debug notice";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));
  EXPECT_TRUE(startUses(runs));
  EXPECT_EQ(find(app_.log(), "ReadCfgValue", "kept in"), nullptr) << "the third start names a copy";
  service_->signal(SIGTERM);
  ASSERT_EQ(service_->waitForExit(), 0);
  EXPECT_EQ(boxesOpened(), 1) << "more boxes than the debug notice";
  EXPECT_EQ(app_.get("COMMON/doubleclick").toInt(), 0);
  EXPECT_EQ(app_.get("LANGUAGE/Langtype").toInt(), kPolish);
}

// The loss during the run x the button that saves; and the folder still
// read-only at the next start.
INSTANTIATE_TEST_SUITE_P(
    SharedNetwork, SettingsWindowKeptCopyTest,
    ::testing::Values(WindowCase{"ReadOnlyApply", Loss::ReadOnly, Button::Apply, true},
                      WindowCase{"ReadOnlyOk", Loss::ReadOnly, Button::Ok, true},
                      WindowCase{"FullDiskApply", Loss::Full, Button::Apply, true},
                      WindowCase{"FullDiskOk", Loss::Full, Button::Ok, true},
                      WindowCase{"StillReadOnlyApply", Loss::ReadOnly, Button::Apply, false},
                      WindowCase{"StillReadOnlyOk", Loss::ReadOnly, Button::Ok, false}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
