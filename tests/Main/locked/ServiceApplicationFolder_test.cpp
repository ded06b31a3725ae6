// The service's application folder and the files it reads from there at the
// start and writes at the quit: the shipped configuration, nested and
// unreadable files, the settings file in every shape a user's disk gives it
// (unreadable, with a byte order mark, a pipe, no regular file, on a full
// disk), and a read-only installation.

#include "ServiceFixture.h"

namespace {

using namespace tessaly::test::service;

TEST_F(ServiceTest, WithoutDebugLogNoNoticeIsShown) {
  for (int level : {0, -1}) {
    SCOPED_TRACE(level);
    AppFolder app;
    prepare(app);
    app.set("COMMON/debuglevel", level);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    // Start-up runs through to the hidden main window with nobody closing a
    // box: a notice would stay on screen and hold start-up before the window.
    ASSERT_TRUE(waitForMainWindow(service.pid()));
    EXPECT_TRUE(waitUntil([&] { return visibleWindows(service.pid()) == 0; }, kWaitMs, 20));
    EXPECT_TRUE(runtime.lockHeld());
    EXPECT_TRUE(service.running());
    EXPECT_FALSE(QFileInfo::exists(app.root() + "/log/debug_gui.txt"));
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service.signal(SIGKILL);
  }
}

TEST_F(ServiceTest, ShippedConfigurationOfAnotherVersionExitsMinusOne) {
  AppFolder app;
  prepare(app);
  app.set("COMMON/version", "20.01.01");
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(closeBox(service.pid())) << "no fatal version box";
  EXPECT_EQ(service.waitForExit(), 255);  // -1
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "ReadCfgValue", "Fatal Error"), nullptr);
  // Start-up ended at the settings step: nothing about, and the instance lock
  // went with the process.
  EXPECT_EQ(find(log, "AboutDatToLog"), nullptr);
  EXPECT_FALSE(runtime.lockHeld());
  // The shipped file is left as it was.
  EXPECT_EQ(app.get("COMMON/version").toString(), "20.01.01");
}

// Files of the application folder that cannot be read as they are: a
// ClientUpdate.xml nested a hundred thousand levels (a DOM parser would
// overrun its stack on it) and a lang.dat that is a pipe. The service starts
// all the same and logs the XML file as unreadable, leaving it as it is; the
// built-in texts take the pipe's place, so this start's and the next start's
// boxes carry their titles (text 671, which closeBox looks for). The first
// start tells of the language file set aside, the next one no more.
TEST_F(ServiceTest, StartsPastADeeplyNestedXmlFileAndAnUnreadableTextFile) {
  AppFolder app;
  prepare(app);
  const QByteArray deep = "<AutoUpdater>" + QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000) +
                          "</AutoUpdater>";
  QFile client(app.root() + "/Config/ClientUpdate.xml");
  ASSERT_TRUE(client.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(client.write(deep), deep.size());
  client.close();
  const QString lang = app.root() + "/Config/lang.dat";
  ASSERT_TRUE(QFile::remove(lang));
  ASSERT_EQ(::mkfifo(lang.toLocal8Bit().constData(), 0644), 0);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    if (start == 1) {
      ASSERT_TRUE(closeBox(service.pid())) << "no notice of the language file set aside";
    }
    ASSERT_TRUE(closeBox(service.pid())) << "no debug notice titled with its text";
    ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
    EXPECT_EQ(find(app.log(), "TellOfLanguageFile", "the user is told: ") != nullptr, start == 1);
    EXPECT_NE(find(app.log(), "XmlFiles", "elements nested deeper than 64 levels"), nullptr);
    EXPECT_EQ(app.bytes("Config/ClientUpdate.xml"), deep);
    QFile shipped(QStringLiteral(TESSALY_BIN_DIR) + "/Config/lang.dat");
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(app.bytes("Config/lang.dat"), shipped.readAll());
    EXPECT_EQ(QDir(app.root() + "/Config").entryList({"lang.dat.unreadable-*"}, QDir::System).size(), 1);
    service.signal(SIGKILL);
    service.waitForExit();
  }
}

// A ClientUpdate.xml of a hundred thousand nested levels whose opening the
// depth check cannot read through (another XML version, an unknown
// encoding, an undeclared prefix, an attribute given twice on the root): the
// DOM parser would read on through every level and overrun its stack. Each
// service starts, names the file in its log though logging is off, and quits
// in order with exit 0. The four run side by side.
TEST_F(ServiceTest, StartsAndQuitsPastADeepXmlFileTheDepthCheckCannotReadThrough) {
  const QByteArray levels = QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000);
  const std::vector<std::pair<const char*, QByteArray>> openings = {
      {"XML 1.1", "<?xml version=\"1.1\"?>\n<AutoUpdater>" + levels + "</AutoUpdater>"},
      {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-unknown\"?>\n<AutoUpdater>" + levels + "</AutoUpdater>"},
      {"an undeclared prefix", "<p:a>" + levels + "</p:a>"},
      {"a repeated attribute", "<AutoUpdater x=\"1\" x=\"2\">" + levels + "</AutoUpdater>"},
  };
  struct Run {
    std::unique_ptr<AppFolder> app;
    std::unique_ptr<RuntimeDir> runtime;
    std::unique_ptr<Service> service;
  };
  std::vector<Run> runs;
  for (const auto& [what, xml] : openings) {
    Run run{std::make_unique<AppFolder>(), std::make_unique<RuntimeDir>(), nullptr};
    prepare(*run.app);
    run.app->set("COMMON/debuglevel", 0);  // no notice; the refusal is written all the same
    QFile client(run.app->root() + "/Config/ClientUpdate.xml");
    ASSERT_TRUE(client.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(client.write(xml), xml.size());
    client.close();
    run.service = std::make_unique<Service>(*run.app, *x_, *run.runtime);
    run.service->start();
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(openings[i].first);
    Run& run = runs[i];
    ASSERT_TRUE(waitForMainWindow(run.service->pid())) << "no main window";
    const QString logged = run.app->root() + "/Config/ClientUpdate.xml not readable as XML (line ";
    ASSERT_TRUE(waitUntil([&] { return find(run.app->log(), "XmlFiles", logged) != nullptr; }, kWaitMs, 20))
        << "the refusal was not logged";
    EXPECT_TRUE(run.service->running());
  }
  for (Run& run : runs) run.service->signal(SIGTERM);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(openings[i].first);
    EXPECT_EQ(runs[i].service->waitForExit(), 0);
    EXPECT_EQ(runs[i].app->bytes("Config/ClientUpdate.xml"), openings[i].second);
  }
}

// A settings file that cannot be read (a pipe) is set aside and the defaults
// are used: the user is told once, in a box, and the log says so although
// the default settings switch logging off. The next start has nothing to
// tell and shows no box.
TEST_F(ServiceTest, AnUnreadableSettingsFileIsToldOnceAndLogged) {
  // The defaults that take the file's place switch nothing off.
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  AppFolder app;
  prepare(app);
  ASSERT_TRUE(QFile::remove(app.settingsPath()));
  ASSERT_EQ(::mkfifo(app.settingsPath().toLocal8Bit().constData(), 0644), 0);
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the settings file, or more";
    EXPECT_NE(find(app.log(), "ReadCfgValue", "the settings file could not be read, the default settings are used"),
              nullptr);
    EXPECT_EQ(QDir(app.root() + "/Config").entryList({"serverconfig.dat.unreadable-*"}, QDir::System).size(), 1);
    EXPECT_TRUE(QFileInfo(app.settingsPath()).isFile());
    service.signal(SIGKILL);
    service.waitForExit();
  }
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(waitForMainWindow(service.pid()));
  EXPECT_TRUE(waitUntil([&] { return visibleWindows(service.pid()) == 0; }, kWaitMs, 20));
  EXPECT_EQ(visibleWindows(service.pid()), 0);
  service.signal(SIGKILL);
}

// The configuration folder's disk is full, though an empty file can still be
// made there: the start warns that changes will not be kept, the quit's
// save fails and keeps the settings in the home folder, and the next start,
// with room again, tells the user where they are, in one box.
TEST_F(ServiceTest, OnAFullDiskTheStartWarnsAndTheNextStartNamesTheSettingsKeptElsewhere) {
  AppFolder app;
  prepare(app);
  app.set("COMMON/debuglevel", 0);  // no debug notice: every box is the disk's
  tessaly::test::SmallDisk disk(2 << 20);
  if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
  ASSERT_NO_FATAL_FAILURE(moveConfigurationFolderOnto(app, disk));
  const QByteArray settings = app.bytes("Config/serverconfig.dat");
  ASSERT_TRUE(disk.fill(0));
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the full disk, or more";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  EXPECT_EQ(app.bytes("Config/serverconfig.dat"), settings);
  EXPECT_TRUE(QFileInfo::exists(app.home() + "/serverconfig.dat.not-saved"));
  disk.clear();
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the settings the last quit could not save, or more";
  EXPECT_NE(find(app.log(), "ReadCfgValue", "they are kept in " + app.home() + "/serverconfig.dat.not-saved-"), nullptr);
  EXPECT_FALSE(QFileInfo::exists(disk.path() + "/serverconfig.dat.not-saved"));
  service.signal(SIGKILL);
  service.waitForExit();
}

// A start whose files are not what they seem: about.dat, or the GUI debug
// log, is a pipe. Nothing waits on it: start-up reaches its debug notice,
// names the file it refused (the GUI log's refusal in the pointer-layer
// log), leaves it as it is, and a termination signal there ends the service
// with exit 0.
TEST_F(ServiceTest, APipeForAFileOfTheStartIsRefusedAndASignalEndsTheStart) {
  struct Case {
    const char* what;
    const char* fifo;     // below the application folder
    const char* namedIn;  // the log that names it
    const char* function;
  };
  for (const Case& c : {Case{"about.dat", "Config/about.dat", "log/debug_gui.txt", "AboutDatToLog"},
                        Case{"the GUI debug log", "log/debug_gui.txt", "log/debug_pub.txt", "LogToDebugFile"}}) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    const QString fifo = app.root() + "/" + c.fifo;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fifo).absolutePath()));
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitForBox(service.pid())) << "start-up did not reach its debug notice";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(kWaitMs), 0);
    struct stat st;
    ASSERT_EQ(::lstat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    const QString named = QString("%1 is a FIFO").arg(fifo);
    EXPECT_NE(find(readLog(app.root() + "/" + c.namedIn, c.namedIn), c.function, named), nullptr)
        << "the refusal was not logged";
  }
}

// A settings file saved with a UTF-8 byte-order mark, as some editors save
// it, is read (its debug level shows the notice) and saved at the quit like
// any other: no failure told, no copy kept, nothing for the next start to
// tell.
TEST_F(ServiceTest, ASettingsFileWithAByteOrderMarkIsSavedWithoutAFalseAlarm) {
  AppFolder app;
  prepare(app);
  app.set("MT/enableMT", 1);
  const QByteArray plain = app.bytes("Config/serverconfig.dat");
  {
    QFile file(app.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write("\xEF\xBB\xBF" + plain), plain.size() + 3);
  }
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(closeBox(service.pid())) << "no debug notice: the settings were not read";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1) << "the quit's settings were not saved";
  EXPECT_FALSE(QFileInfo::exists(app.root() + "/Config/serverconfig.dat.not-saved"));
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "DealWithQuit", "Quit app OK!!!"), nullptr);
  EXPECT_EQ(find(log, "SaveQuitSettings", "failed"), nullptr);
}

// The settings file's name taken over while the service runs: by a pipe, a
// folder, a link to nothing, a link to a pipe, and (as root) a link to a
// device node of its own. The quit writes none of them and waits on none:
// its save is done within a second of the signal, the exit code is 0, the
// name and what it leads to are left as they were, and the settings (the
// quit's own with the rest) are kept in serverconfig.dat.not-saved. The
// next start says where they are.
TEST_F(ServiceTest, TheQuitSavesOnlyARegularFileAndKeepsTheSettingsOtherwise) {
  struct Case {
    const char* what;
    std::function<bool(const QString& config)> make;  // in place of serverconfig.dat
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const QString& c) { return ::mkfifo((c + "/serverconfig.dat").toLocal8Bit().constData(), 0644) == 0; },
       "is a FIFO"},
      {"a directory", [](const QString& c) { return QDir().mkdir(c + "/serverconfig.dat"); }, "is a directory"},
      {"a link to nothing", [](const QString& c) { return QFile::link("gone", c + "/serverconfig.dat"); },
       "is a link to nothing"},
      {"a link to a FIFO",
       [](const QString& c) {
         return ::mkfifo((c + "/pipe").toLocal8Bit().constData(), 0644) == 0 && QFile::link("pipe", c + "/serverconfig.dat");
       },
       "is a link to a FIFO"},
      {"a link to a device node",
       [](const QString& c) {
         return ::mknod((c + "/fakefull").toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 7)) == 0 &&
                QFile::link("fakefull", c + "/serverconfig.dat");
       },
       "is a link to a character device"},
  };
  struct Run {
    const Case* c;
    std::unique_ptr<AppFolder> app;
    std::unique_ptr<RuntimeDir> runtime;
    std::unique_ptr<Service> service;
  };
  // One start after the other: a debug notice closed with a key while
  // another service's notice comes up could take the key from it.
  std::vector<Run> runs;
  bool devices = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run run{&c, std::make_unique<AppFolder>(), std::make_unique<RuntimeDir>(), nullptr};
    prepare(*run.app);
    run.app->set("MT/enableMT", 1);  // written back by the quit under COMMON
    run.service = std::make_unique<Service>(*run.app, *x_, *run.runtime);
    ASSERT_TRUE(startToTheEventLoop(*run.service, *run.app));
    const QString config = run.app->root() + "/Config";
    ASSERT_TRUE(QFile::remove(config + "/serverconfig.dat"));
    if (!c.make(config)) {
      ASSERT_EQ(std::string(c.what), "a link to a device node") << "cannot make " << c.what;
      devices = false;
      ASSERT_TRUE(QFile::link("pipe-less", config + "/serverconfig.dat"));  // a link to nothing instead
    }
    runs.push_back(std::move(run));
  }
  // One quit after the other, each quit's second widened by the stall the
  // machine imposed on that quit alone.
  for (Run& run : runs) {
    SCOPED_TRACE(run.c->what);
    const QString config = run.app->root() + "/Config";
    const QString file = config + "/serverconfig.dat";
    int boundMs = 0;
    {
      tessaly::test::StallWatch watch(quitWatched(*run.service));
      run.service->signal(SIGTERM);
      EXPECT_EQ(run.service->waitForExit(), 0);
      boundMs = watch.boundMs(1000);
    }
    const std::vector<LogLine> log = run.app->log();
    const LogLine* signalled = find(log, "main", "termination signal: quitting");
    const LogLine* failed = find(log, "SaveQuitSettings", "saving " + file + " failed: it ");
    EXPECT_NE(signalled, nullptr);
    EXPECT_NE(failed, nullptr) << "the failure was not logged";
    if (failed != nullptr && (devices || std::string(run.c->what) != "a link to a device node")) {
      EXPECT_TRUE(failed->text.endsWith(run.c->why)) << failed->text.toStdString();
    }
    if (failed != nullptr && signalled != nullptr) {
      EXPECT_LE(failed->clock - signalled->clock, boundMs) << "the quit's save came late";
    }
    EXPECT_EQ(find(log, "DealWithQuit", "Quit app OK!!!"), nullptr);
    // Left as they were.
    const QFileInfo info(file);
    EXPECT_FALSE(info.isFile());
    EXPECT_FALSE(QFileInfo::exists(config + "/gone"));
    struct stat st;
    if (::stat((config + "/fakefull").toLocal8Bit().constData(), &st) == 0) {
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
      EXPECT_EQ(st.st_rdev, makedev(1, 7));
    }
    // The settings kept, the quit's with the rest.
    const QString kept = config + "/serverconfig.dat.not-saved";
    EXPECT_TRUE(QFileInfo(kept).isFile());
    QSettings copy(kept, QSettings::IniFormat);
    EXPECT_EQ(copy.value("COMMON/enableMT").toInt(), 1);
    EXPECT_EQ(copy.value("LAN/enableLan").toInt(), 0);
    EXPECT_FALSE(copy.value("COMMON/version").toString().isEmpty());
  }
  // The next start tells where the settings are, and keeps them under a
  // name of their own once its box is closed.
  Run& first = runs.front();
  const QString config = first.app->root() + "/Config";
  ASSERT_TRUE(QFile::remove(config + "/serverconfig.dat"));
  ASSERT_TRUE(QFile::copy(config + "/serverconfig.dat.not-saved", config + "/serverconfig.dat"));
  Service again(*first.app, *x_, *first.runtime);
  again.start();
  ASSERT_TRUE(waitUntil([&] { return find(first.app->log(), "ReadCfgValue", "they are kept in " + config) != nullptr; },
                        kWaitMs, 20))
      << "the next start did not tell where the settings are";
  ASSERT_TRUE(closeBox(again.pid())) << "no box naming the settings";
  QStringList names;
  EXPECT_TRUE(waitUntil([&] {
    names = QDir(config).entryList({"serverconfig.dat.not-saved*"}, QDir::Files);
    return names.size() == 1 && names.first() != "serverconfig.dat.not-saved";
  }, kWaitMs, 20)) << names.join(' ').toStdString();
  ASSERT_EQ(names.size(), 1);
  EXPECT_TRUE(find(first.app->log(), "ReadCfgValue", "they are kept in " + config + "/" + names.first()) != nullptr);
  again.signal(SIGKILL);
  again.waitForExit();
  if (!devices) TESSALY_SKIP_OUTSIDE_CI("a device node cannot be made here");
}

// An application folder on a read-only mount: a second start from it with a
// runtime folder of its own (its lock there is free) is refused all the
// same, by the lock on the folder, which needs no file written there.
TEST_F(ServiceTest, ASecondStartFromAReadOnlyApplicationFolderIsRefusedWhateverItsRuntimeFolder) {
  AppFolder app;
  prepare(app);
  app.set("COMMON/debuglevel", 0);
  tessaly::test::ReadOnlyMount mount(app.root(), app.root());
  if (!mount.bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";

  RuntimeDir firstRuntime;
  Service first(app, *x_, firstRuntime);
  first.start();
  // The folder cannot be written: the box saying changes will not be kept.
  ASSERT_TRUE(closeBox(first.pid())) << "no box about the folder";
  ASSERT_TRUE(waitForMainWindow(first.pid()));
  EXPECT_TRUE(firstRuntime.lockHeld());

  RuntimeDir secondRuntime;
  Service second(app, *x_, secondRuntime);
  second.start();
  ASSERT_TRUE(closeBox(second.pid())) << "no box that the service already runs";
  EXPECT_EQ(second.waitForExit(), 0);
  EXPECT_FALSE(secondRuntime.lockHeld());
  EXPECT_TRUE(first.running());
  first.signal(SIGKILL);
  first.waitForExit();
}

// A fresh installation on a read-only mount, started before any settings
// file was made there: the service runs on the default settings, with the
// box saying that changes will not be kept, as an installation whose file
// was made does; no fatal box, no exit.
TEST_F(ServiceTest, AFreshReadOnlyInstallationRunsOnTheDefaults) {
  // The default settings switch nothing off.
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  AppFolder app;
  prepare(app);
  ASSERT_TRUE(QFile::remove(app.settingsPath()));
  tessaly::test::ReadOnlyMount mount(app.root(), app.root());
  if (!mount.bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";

  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the folder, or more";
  EXPECT_TRUE(service.running());
  EXPECT_TRUE(runtime.lockHeld());
  EXPECT_FALSE(QFileInfo::exists(app.settingsPath()));
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

}  // namespace
