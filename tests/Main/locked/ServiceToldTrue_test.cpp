// What the service tells the user, through the whole binary, against what
// it then does: the boxes of a configuration folder that cannot be written
// name the file the quit keeps the settings in (and the quit keeps them
// there, and the next start uses them); a diagnosis mail some of whose
// logs could not be packed names them in its body and takes the rest, and
// its status line is no "sent".

#include <QVector>

#include "Gui/Diagnose/RemoteDiagnose.h"
#include "ServiceTrayDesk.h"
#include "XWindowPixels.h"
#include "support/ArchiveRead.h"
#include "support/LangFiles.h"

namespace {

using namespace tessaly::test::service;

// A user at the service's tray: its menu, the windows it opens, keys typed
// into them; what the boxes said read from the log.
class ToldTrueTest : public TrayDeskTest {
 protected:
  // English texts, a bridge nobody serves.
  void prepareEnglish() {
    prepare(app_);
    app_.set("LANGUAGE/Langtype", 2);  // ENG
  }

  // The tray host (once), then the service; the boxes of its start are the
  // test's to answer. ordinary: the file modes hold for the service.
  void startService(bool ordinary = false) {
    if (!tray_) {
      tray_ = std::make_unique<TrayHost>(xEnv());
      ASSERT_TRUE(tray_->running()) << "no tray host (trayer)";
    }
    std::map<QString, QString> env;
    env["TESSALY_VHID"] = app_.home() + "/nobody.sock";
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    service_ = std::make_unique<Service>(app_, *x_, *runtime_, env);
    if (ordinary) service_->withOrdinaryFileRights();
    service_->start();
  }

  bool trayMenu(const QStringList& keys) { return TrayDeskTest::trayMenu(*tray_, service_->pid(), keys); }

  // The text of the box the function last said it showed.
  QString boxTold(const QString& function) const { return lastBoxTold(app_, function); }
  bool waitForBoxTold(const QString& function, const QString& text) {
    return waitUntil([&] { return boxTold(function) == text; }, kWaitMs, 20);
  }

  static QString english(int id) { return tessaly::test::shippedColumns().value(id).value("ENG"); }
};

// The shipped configuration folder on a read-only mount, its settings in
// use. The start's box names the file in the home folder where changes will
// be kept; the settings window's Default and Apply cannot save, and its box
// names that file again as where the quit keeps what it applied. The quit
// keeps every value applied there, and the next start says it uses that
// copy (and its box names it), the copy still holding them.
TEST_F(ToldTrueTest, AReadOnlyFoldersBoxesNameTheCopyTheQuitKeepsAndTheNextStartUses) {
  ASSERT_NO_FATAL_FAILURE(prepareEnglish());
  // Each differs from the value Default gives.
  const std::vector<std::pair<QString, int>> held = {
      {"COMMON/doubleclick", 0}, {"PSPARAM/threshold", 500}, {"MT/mtpenwidth", 30}, {"Projector/showmenu", 1}};
  {
    // The settings file whole, as a quit of this build writes it.
    Service first(app_, *x_, *runtime_);
    ASSERT_TRUE(startToTheEventLoop(first, app_));
    first.signal(SIGTERM);
    ASSERT_EQ(first.waitForExit(), 0);
  }
  for (const auto& [key, value] : held) app_.set(key, value);
  const QString config = app_.root() + "/Config";
  {
    // Default takes the factory copy's values: its debug level keeps the
    // log on, where the boxes are told.
    QSettings factory(config + "/default", QSettings::IniFormat);
    factory.setValue("COMMON/debuglevel", 8);
  }
  tessaly::test::ReadOnlyMount mount(config, config);
  if (!mount.bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";
  const QString copy = app_.home() + "/serverconfig.dat.not-saved";
  const QString settings = config + "/serverconfig.dat";

  ASSERT_NO_FATAL_FAILURE(startService());
  const qint64 pid = service_->pid();
  ASSERT_FALSE(english(1100).isEmpty());
  EXPECT_TRUE(waitForBoxTold("WarnWhenSettingsCannotBeKept", english(1100).arg(config, copy)))
      << "the start's box says: " << boxTold("WarnWhenSettingsCannotBeKept").toStdString();
  ASSERT_TRUE(closeBox(pid)) << "no box about the folder";
  ASSERT_TRUE(closeBox(pid)) << "no debug notice";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));

  // Tray, Settings; from the page list back to Default, forward to Apply.
  ASSERT_TRUE(trayMenu({"Up", "Up", "Up", "Return"}));
  ASSERT_TRUE(typeInto(pid, "Settings", {"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"}));
  ASSERT_TRUE(typeInto(pid, "Settings", {"Tab", "Tab", "Tab", "space"}));
  EXPECT_TRUE(waitForBoxTold("ManageParamSave", english(1102).arg(settings, copy)))
      << "the box after Apply says: " << boxTold("ManageParamSave").toStdString();
  ASSERT_TRUE(typeInto(pid, "Tessaly", {"Return"})) << "no box after Apply";
  ASSERT_TRUE(typeInto(pid, "Settings", {"Escape"}));
  service_->signal(SIGTERM);
  ASSERT_EQ(service_->waitForExit(), 0);

  ASSERT_TRUE(QFileInfo(copy).isFile()) << "the quit kept no copy where the boxes said";
  std::map<QString, QString> applied;
  {
    QSettings kept(copy, QSettings::IniFormat);
    for (const auto& [key, value] : held) {
      applied[key] = kept.value(key).toString();
      EXPECT_NE(applied[key], QString::number(value)) << key.toStdString() << ": the copy holds no applied value";
    }
  }

  // The next start takes the copy and its box names it.
  ASSERT_NO_FATAL_FAILURE(startService());
  EXPECT_TRUE(waitForBoxTold("WarnWhenSettingsCannotBeKept", english(1050).arg(config, copy)))
      << "the next start's box says: " << boxTold("WarnWhenSettingsCannotBeKept").toStdString();
  ASSERT_TRUE(closeBox(service_->pid()));
  ASSERT_TRUE(closeBox(service_->pid()));
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));
  service_->signal(SIGTERM);
  ASSERT_EQ(service_->waitForExit(), 0);
  QSettings kept(copy, QSettings::IniFormat);
  for (const auto& [key, value] : applied) EXPECT_EQ(kept.value(key).toString(), value) << key.toStdString();
}

// Two of the service's own logs cannot be packed when the capture ends:
// the GUI's made unreadable (mode 000, the service's file rights an
// ordinary user's) and the pointer layer's failing when read (the kernel's
// answer for a speed the loopback interface has not, put at its name), both
// once the service runs. The mail still goes with the package of the third;
// its body names the two, the status line is red, never the sent text's
// green; and once the mail program is done no package is left, neither
// beside the logs nor in the runtime folder.
TEST_F(ToldTrueTest, LogsThatCannotBePackedAreNamedInTheMailWhichGoesWithTheRestAndIsNotToldAsSent) {
  const char kFailsReading[] = "/sys/class/net/lo/speed";
  {
    QFile probe(kFailsReading);
    char byte = 0;
    if (!probe.open(QIODevice::ReadOnly) || ::read(probe.handle(), &byte, 1) >= 0)
      TESSALY_SKIP_OUTSIDE_CI(kFailsReading << " gives no read error here");
  }
  ASSERT_NO_FATAL_FAILURE(prepareEnglish());
  app_.set("COMMON/remotediagnose", 1);
  app_.set("COMMON/config", 1);
  app_.set("COMMON/debuglevel", 6);
  // Keeps the body, the attachment's name and, when one is there, the archive.
  const QString mail = app_.root() + "/mailto";
  {
    QFile script(mail);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/usr/bin/env sh\n"
                 "dir=$(dirname \"$0\")\n"
                 "printf '%s' \"$5\" > \"$dir/mail.body\"\n"
                 "printf '%s' \"$6\" > \"$dir/mail.attachment\"\n"
                 "if [ -e \"$6\" ]; then cp \"$6\" \"$dir/attached.tar.gz\"; fi\n"
                 ": > \"$dir/mail.done\"\n");
  }
  ASSERT_EQ(::chmod(QFile::encodeName(mail).constData(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(startService(true));
  const qint64 pid = service_->pid();
  ASSERT_TRUE(closeBox(pid)) << "no debug notice";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));
  const QString logs = app_.root() + "/log";
  const QString pub = logs + "/debug_pub.txt", gui = logs + "/debug_gui.txt";
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(gui); }, kWaitMs, 20)) << "the GUI's log is not there at level 6";
  ASSERT_EQ(::chmod(QFile::encodeName(gui).constData(), 0), 0);
  ASSERT_TRUE(QFile::link(kFailsReading, pub + ".new"));
  ASSERT_EQ(::rename(QFile::encodeName(pub + ".new").constData(), QFile::encodeName(pub).constData()), 0);

  const QString title = english(593);
  ASSERT_FALSE(title.isEmpty());
  ASSERT_TRUE(trayMenu({"Up", "Up", "Up", "Up", "Return"}));
  ASSERT_TRUE(typeInto(pid, title, {"r", "o", "o", "m", "1", "Tab", "s", "i", "t", "e", "Tab", "h", "i", "Tab",
                                    "space"}))
      << "no remote diagnosis from the tray";
  QString dialog;
  ASSERT_TRUE(waitUntil(
      [&] {
        const QStringList w = topWindows(pid, title);
        if (!w.isEmpty()) dialog = w.first();
        return !dialog.isEmpty();
      },
      kWaitMs, 50));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(app_.root() + "/mail.done"); },
                        DiagnoseTimings{}.captureMs + kWaitMs, 100))
      << "the mail program did not run within the capture and " << kWaitMs << " ms";
  const QString body = QString::fromLocal8Bit(app_.bytes("mail.body"));
  EXPECT_TRUE(body.contains("\nlog not packed: " + pub + " cannot be read")) << body.toStdString();
  EXPECT_TRUE(body.contains("\nlog not packed: " + gui + " ")) << body.toStdString();
  const tessaly::test::ArchiveContents archive = tessaly::test::readArchive(app_.root() + "/attached.tar.gz");
  ASSERT_TRUE(archive.ok) << "the mail program was handed no archive of the log left: "
                          << archive.error.toStdString();
  EXPECT_EQ(archive.names(), QStringList{"debug_com.txt"});

  // The status line as the X server has it: red (the dialog's other pixels
  // are black, grey and the progress bar's blue), and no green left.
  const auto colours = [&](int& green, int& red) {
    int width = 0, height = 0;
    std::vector<unsigned> rgb;
    if (!tessaly::test::windowPixels(x_->display(), dialog.toULong(), width, height, rgb)) return false;
    green = red = 0;
    for (const unsigned pixel : rgb) {
      const unsigned r = pixel >> 16 & 0xff, g = pixel >> 8 & 0xff, b = pixel & 0xff;
      if (g > 100 && r < 60 && b < 60) ++green;
      if (r > 180 && g < 60 && b < 60) ++red;
    }
    return true;
  };
  int green = 0, red = 0;
  EXPECT_TRUE(waitUntil([&] { return colours(green, red) && red > 0; }, kWaitMs, 100))
      << "the status line is not red (green pixels: " << green << ")";
  EXPECT_EQ(green, 0) << "the status line is green: the sent text for a mail without all its logs";
  // The package goes with the mail program's run.
  const auto packages = [&] {
    QStringList left = QDir(runtime_->path()).entryList({"tessaly-logs-*"}, QDir::AllEntries | QDir::System);
    if (QFileInfo::exists(logs + "/debug.tar.gz")) left << logs + "/debug.tar.gz";
    return left;
  };
  EXPECT_TRUE(waitUntil([&] { return packages().isEmpty(); }, kWaitMs, 50))
      << "a package left after the mail: " << packages().join(", ").toStdString();
  service_->signal(SIGKILL);
  service_->waitForExit(5000);
  QFile::remove(pub);
}

}  // namespace
