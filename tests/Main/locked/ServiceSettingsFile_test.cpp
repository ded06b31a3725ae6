// The settings file through the whole service: what a start reads and a quit
// writes whatever happened to the file, its folder or its disk meanwhile.

#include <QDateTime>

#include "Base/SettingsRecords.h"
#include "ServiceFixture.h"
#include "Settings/StartSettingsChoice.h"

namespace {

using namespace tessaly::test::service;

// The settings file at start and at the quit, whatever happened to it or
// to its folder between them.
class SettingsFileServiceTest : public ServiceTest {
 protected:
  // Starts service, closes its debug notice and waits for its event loop.
  // Every key of the INI file at path.
  static QStringList keysOf(const QString& path) { return QSettings(path, QSettings::IniFormat).allKeys(); }
  // Settings with a key the quit writes (the multi-touch switch, under
  // COMMON) and one the service reads and never writes.
  void prepareWithKeysToKeep(const AppFolder& app) {
    prepare(app);
    app.set("MT/enableMT", 1);
    app.set("LAN/discoveryaddr", "127.0.0.9");
  }
  // Those settings as a quit writes them (and keeps them when it cannot).
  void writtenByAQuit(const AppFolder& app) {
    prepareWithKeysToKeep(app);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    service.signal(SIGTERM);
    ASSERT_EQ(service.waitForExit(), 0);
  }
};

// The quit cannot keep the settings beside the settings file: the
// configuration folder became read-only, was removed, or its disk filled
// while the service ran. The settings go to the home folder, and the next
// start (the folder usable again) names the copy in its one box and its
// log, under a name of its own.
TEST_F(SettingsFileServiceTest, SettingsTheFolderCouldNotKeepAreNamedByTheNextStart) {
  enum class Loss { ReadOnly, Removed, Full };
  struct Case {
    const char* what;
    Loss loss;
  };
  int unavailable = 0;
  for (const Case& c : {Case{"a read-only folder", Loss::ReadOnly}, Case{"a removed folder", Loss::Removed},
                        Case{"a full disk", Loss::Full}}) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    app.set("MT/enableMT", 1);  // written back by the quit under COMMON
    const QString config = app.root() + "/Config";
    std::unique_ptr<tessaly::test::SmallDisk> disk;
    if (c.loss == Loss::Full) {
      disk = std::make_unique<tessaly::test::SmallDisk>(2 << 20);
      if (!disk->ok()) {
        ++unavailable;
        continue;
      }
      ASSERT_TRUE(putConfigFolderOnDisk(app, *disk));
    }
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(config).entryList(QDir::Files)) files[name] = app.bytes("Config/" + name);
    const QString homeCopy = app.home() + "/serverconfig.dat.not-saved";
    {
      RuntimeDir runtime;
      Service service(app, *x_, runtime);
      ASSERT_TRUE(startToTheEventLoop(service, app));
      std::unique_ptr<tessaly::test::ReadOnlyMount> mount;
      switch (c.loss) {
        case Loss::ReadOnly:
          mount = std::make_unique<tessaly::test::ReadOnlyMount>(config, config);
          if (!mount->bound()) {
            ++unavailable;
            continue;
          }
          ASSERT_TRUE(mount->readOnly()) << "the mount can still be written";
          break;
        case Loss::Removed: ASSERT_TRUE(QDir(config).removeRecursively()); break;
        case Loss::Full: ASSERT_TRUE(disk->fill(0)); break;
      }
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
      EXPECT_TRUE(QFileInfo(homeCopy).isFile()) << "no copy in the home folder";
      QSettings copy(homeCopy, QSettings::IniFormat);
      EXPECT_EQ(copy.value("COMMON/enableMT").toInt(), 1);
      EXPECT_FALSE(copy.value("COMMON/version").toString().isEmpty());
    }
    // The folder usable again, the notice off: the one box is the copy's.
    if (c.loss == Loss::Full) disk->clear();
    if (c.loss == Loss::Removed) {
      ASSERT_TRUE(QDir().mkpath(config));
      for (const auto& [name, bytes] : files) {
        QFile f(config + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << name.toStdString();
      }
    }
    app.set("COMMON/debuglevel", 0);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    const bool named = waitUntil(
        [&] { return find(app.log(), "ReadCfgValue", "they are kept in " + homeCopy + "-") != nullptr; }, kWaitMs, 20);
    EXPECT_TRUE(named) << "the next start did not name the copy";
    if (named) {
      EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box naming the copy, or more";
      const QStringList copies = QDir(app.home()).entryList({"serverconfig.dat.not-saved*"}, QDir::Files);
      ASSERT_EQ(copies.size(), 1);
      EXPECT_NE(find(app.log(), "ReadCfgValue", "they are kept in " + app.home() + "/" + copies.first()), nullptr);
    }
    EXPECT_FALSE(QFileInfo::exists(config + "/serverconfig.dat.not-saved"));
    service.signal(SIGKILL);
    service.waitForExit();
  }
  if (unavailable > 0) TESSALY_SKIP_OUTSIDE_CI("no mounts of our own here");
}

// Whatever holds the shipped settings file's name at start that the
// settings reader cannot take (a link to nothing or to itself, a pipe, a
// socket, a folder, a link to a device) is set aside as it is, and the
// start goes on with the defaults, saying so in one box and the log; never
// the version box and its exit.
TEST_F(SettingsFileServiceTest, WhateverTheSettingsFileIsThatCannotBeReadIsSetAsideAndTheStartGoesOn) {
  // The defaults that take the file's place switch nothing off.
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  struct Case {
    const char* what;
    std::function<bool(const QString& path)> make;
    mode_t kept;
  };
  const std::vector<Case> cases = {
      {"a link to nothing", [](const QString& p) { return QFile::link("gone", p); }, S_IFLNK},
      {"a link to itself", [](const QString& p) { return QFile::link("serverconfig.dat", p); }, S_IFLNK},
      {"a FIFO", [](const QString& p) { return ::mkfifo(p.toLocal8Bit().constData(), 0644) == 0; }, S_IFIFO},
      {"a socket", tessaly::test::makeSocketFile, S_IFSOCK},
      {"a folder", [](const QString& p) { return QDir().mkdir(p); }, S_IFDIR},
      {"a link to a device", [](const QString& p) { return QFile::link("/dev/null", p); }, S_IFLNK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    ASSERT_TRUE(QFile::remove(app.settingsPath()));
    ASSERT_TRUE(c.make(app.settingsPath()));
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] {
      return find(app.log(), "ReadCfgValue", "the settings file could not be read, the default settings are used") !=
             nullptr;
    }, kWaitMs, 20)) << "the start did not say that the settings file could not be read";
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box about the settings file, or more";
    EXPECT_TRUE(service.running());
    const QString config = app.root() + "/Config";
    const QStringList kept =
        QDir(config).entryList({"serverconfig.dat.unreadable-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
    ASSERT_EQ(kept.size(), 1);
    struct stat st;
    ASSERT_EQ(::lstat((config + "/" + kept.first()).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kept);
    EXPECT_TRUE(QFileInfo(app.settingsPath()).isFile() && !QFileInfo(app.settingsPath()).isSymLink());
    EXPECT_FALSE(app.get("COMMON/version").toString().isEmpty());
    service.signal(SIGKILL);
    service.waitForExit();
  }
}

// The settings file emptied, cut, removed or replaced by a folder while the
// service runs. The quit writes the settings whole, a key it reads and never
// writes included, with its own keys, so that the next start reads them;
// where the name holds no file it says so and keeps them whole beside it.
TEST_F(SettingsFileServiceTest, ASettingsFileDamagedWhileTheServiceRunsIsWrittenWholeAtTheQuit) {
  struct Case {
    const char* what;
    std::function<bool(const QString& path, const QByteArray& before)> damage;
    bool written;  // else kept beside it
  };
  const auto replaceBy = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  };
  const std::vector<Case> cases = {
      {"emptied", [&](const QString& p, const QByteArray&) { return replaceBy(p, QByteArray()); }, true},
      {"cut", [&](const QString& p, const QByteArray& before) { return replaceBy(p, before.left(40)); }, true},
      {"removed", [](const QString& p, const QByteArray&) { return QFile::remove(p); }, true},
      {"replaced by a folder", [](const QString& p, const QByteArray&) { return QFile::remove(p) && QDir().mkdir(p); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepareWithKeysToKeep(app);
    const QString version = app.get("COMMON/version").toString();
    ASSERT_FALSE(version.isEmpty());
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    ASSERT_TRUE(c.damage(app.settingsPath(), app.bytes("Config/serverconfig.dat")));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    const QString kept = app.root() + "/Config/serverconfig.dat.not-saved";
    const QString file = c.written ? app.settingsPath() : kept;
    EXPECT_EQ(QFileInfo::exists(kept), !c.written);
    EXPECT_EQ(find(app.log(), "SaveQuitSettings", "failed") != nullptr, !c.written);
    QSettings saved(file, QSettings::IniFormat);
    EXPECT_EQ(saved.value("COMMON/version").toString(), version);
    EXPECT_EQ(saved.value("COMMON/debuglevel").toInt(), 8);
    EXPECT_EQ(saved.value("COMMON/enableMT").toInt(), 1);
    EXPECT_EQ(saved.value("LAN/discoveryaddr").toString(), "127.0.0.9");
    EXPECT_EQ(saved.value("LAN/enableLan").toInt(), 0);
  }
}

// A group header behind what is no printable text (a byte-order mark where
// two files were joined, a zero-width or no-break space, a Unicode line or
// paragraph separator, a control character, a byte that is no UTF-8), after
// a line that ends in an escaped backslash or that would run on into it,
// and line ends or blanks of other editors: the header's keys are read into
// their own group and written back there by the quit, a key the service
// reads and never writes included; no key of it lands in the group before.
TEST_F(SettingsFileServiceTest, AGroupHeaderBehindAnInvisibleMarkKeepsItsKeysThroughAStartAndAQuit) {
  struct Case {
    const char* what;
    std::function<QByteArray(QByteArray)> edit;
  };
  const auto before = [](const QByteArray& mark) {
    return [mark](QByteArray bytes) { return bytes.replace("\n[LAN]\n", "\n" + mark + "[LAN]\n"); };
  };
  const std::vector<Case> cases = {
      {"a byte-order mark", before("\xEF\xBB\xBF")},
      {"a zero-width space", before("\xE2\x80\x8B")},
      {"a no-break space", before("\xC2\xA0")},
      {"carriage returns only", [](QByteArray bytes) { return bytes.replace('\n', '\r'); }},
      {"a header with trailing blanks", [](QByteArray bytes) { return bytes.replace("\n[LAN]\n", "\n[LAN] \t \n"); }},
      {"a line separator", before("\xE2\x80\xA8")},
      {"a paragraph separator", before("\xE2\x80\xA9")},
      {"a next-line mark", before("\xC2\x85")},
      {"an escape character", before("\x1B")},
      {"a variation selector", before("\xEF\xB8\x8F")},
      {"a no-break space saved as Latin-1", before("\xA0")},
      {"a character cut short", before("\xE2\x80")},
      {"a line ending in an escaped backslash, then a byte-order mark",
       [](QByteArray bytes) {
         return bytes.replace("\n[LAN]\n", "\nnote=a folder\\\\\n\xEF\xBB\xBF[LAN]\n");
       }},
      {"a line continued by its backslash",
       [](QByteArray bytes) { return bytes.replace("\n[LAN]\n", "\nnote=a folder\\\n[LAN]\n"); }},
      {"a line with a quote left open",
       [](QByteArray bytes) { return bytes.replace("\n[LAN]\n", "\nnote=\"a folder\n[LAN]\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepareWithKeysToKeep(app);
    const QByteArray plain = app.bytes("Config/serverconfig.dat");
    ASSERT_TRUE(plain.contains("\n[LAN]\n"));
    const QByteArray edited = c.edit(plain);
    ASSERT_NE(edited, plain);
    {
      QFile file(app.settingsPath());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(edited), edited.size());
    }
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1) << "the quit's settings were not saved";
    EXPECT_EQ(app.get("LAN/discoveryaddr").toString(), "127.0.0.9");
    EXPECT_EQ(app.get("LAN/enableLan").toInt(), 0);
    for (const QString& key : keysOf(app.settingsPath())) {
      if (key.startsWith("LAN/")) continue;
      EXPECT_FALSE(key.endsWith("/discoveryaddr") || key.endsWith("/enableLan")) << key.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(app.root() + "/Config/serverconfig.dat.not-saved"));
  }
}

// A hand edit made while the service was stopped, inside a calibration
// preset: a line that only begins like a header (it goes on past its "]"),
// or a letter that shows blank before a key. Neither moves the preset's
// keys elsewhere or names a key anew: its name and its 34 points are what
// the service runs on and what its quit writes back, under the preset's own
// group, and the log names the line dropped.
TEST_F(SettingsFileServiceTest, AHandEditInsideAPresetLeavesItsCalibrationInItsGroup) {
  struct Case {
    const char* what;
    QByteArray from;  // the preset's name line, as the quit wrote it
    QByteArray to;    // as the user left it
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"a line that begins like a header", "[Auto5]\nname=board five\n", "[Auto5]\nname=board five\n  [abc] y\n",
       "\"[abc] y\" is no group header"},
      {"a blank letter before a key", "[Auto5]\nname=board five\n", "[Auto5]\n\xE3\x85\xA4name=board five\n",
       "U+3164 before a key, dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    app.set("Auto5/name", "board five");
    for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
      app.set(QString("Auto5/px%1").arg(i), 100 + i);
      app.set(QString("Auto5/py%1").arg(i), 200 + i);
    }
    QByteArray bytes = app.bytes("Config/serverconfig.dat");
    ASSERT_EQ(bytes.count(c.from), 1);
    bytes.replace(c.from, c.to);
    {
      QFile file(app.settingsPath());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(bytes), bytes.size());
    }
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    const QStringList keys = keysOf(app.settingsPath());
    EXPECT_EQ(app.get("Auto5/name").toString(), "board five");
    for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
      EXPECT_EQ(app.get(QString("Auto5/px%1").arg(i)).toInt(), 100 + i) << i;
      EXPECT_EQ(app.get(QString("Auto5/py%1").arg(i)).toInt(), 200 + i) << i;
    }
    for (const QString& key : keys) {
      EXPECT_FALSE(key.startsWith("abc/")) << key.toStdString();
      EXPECT_FALSE(key.contains(QChar(0x3164))) << key.toStdString();
    }
    bool logged = false;
    for (const LogLine& line : app.log()) logged = logged || line.text.contains(c.logged);
    EXPECT_TRUE(logged) << "no line says: " << c.logged;
    EXPECT_FALSE(QFileInfo::exists(app.root() + "/Config/serverconfig.dat.not-saved"));
  }
}

// A runtime folder whose name is a few bytes short of what the system takes
// for a whole path: the private copies of the settings go where their names
// fit. The start reads the settings it has (no box blames their version),
// and the quit saves its keys in the settings file, no copy kept aside.
TEST_F(SettingsFileServiceTest, ARuntimeFolderOfALongNameNeitherStopsTheStartNorTheQuitsSave) {
  for (const int length : {4060, 4064, 4067, 4070}) {
    SCOPED_TRACE(length);
    AppFolder app;
    prepare(app);
    app.set("MT/enableMT", 1);  // written back by the quit under COMMON
    RuntimeDir runtime;
    QString longName = runtime.path();
    while (longName.size() < length) {
      const int left = length - longName.size();  // what is still to add, its slash included
      int chunk = std::min(left - 1, 200);
      if (left - 1 - chunk == 1) --chunk;  // never leave one byte: no name fits after a slash
      longName += "/" + QString(chunk, 'r');
    }
    ASSERT_EQ(QFile::encodeName(longName).size(), length);
    ASSERT_TRUE(QDir().mkpath(longName));
    ASSERT_TRUE(QFile::setPermissions(longName, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Service service(app, *x_, runtime, {{"XDG_RUNTIME_DIR", longName}});
    ASSERT_TRUE(startToTheEventLoop(service, app));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1) << "the quit's settings were not saved";
    EXPECT_FALSE(QFileInfo::exists(app.root() + "/Config/serverconfig.dat.not-saved"));
    EXPECT_FALSE(QFileInfo::exists(app.home() + "/serverconfig.dat.not-saved"));
  }
}

// The settings file cut while the service runs (in half, inside a header,
// to its version line, inside its last value), or a group taken out of it:
// the quit writes every setting the service holds, the keys it reads and
// never writes included, and says in its log what the file had lost; never
// the quit's keys over what is left.
TEST_F(SettingsFileServiceTest, ASettingsFileCutWhileTheServiceRunsKeepsEverySettingThroughTheQuit) {
  struct Case {
    const char* what;
    std::function<QByteArray(const QByteArray&)> cut;
  };
  const std::vector<Case> cases = {
      {"cut in half", [](const QByteArray& b) { return b.left(b.size() / 2); }},
      {"cut inside a header", [](const QByteArray& b) { return b.left(b.indexOf("\n[PointInfo3]") + 6); }},
      {"cut to its version line",
       [](const QByteArray& b) { return b.left(b.indexOf('\n', b.indexOf("\nversion=") + 1) + 1); }},
      {"cut inside its last value", [](const QByteArray& b) { return b.left(b.trimmed().size() - 1); }},
      {"a group taken out",
       [](const QByteArray& b) {
         const int from = b.indexOf("\n[LAN]\n") + 1;
         return b.left(from) + b.mid(b.indexOf("\n[", from + 1) + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepareWithKeysToKeep(app);
    setEdgeCalibration(app, "PointInfo5");
    app.set("CONNECTION/lastBoard", "chosen");  // read by nobody, kept all the same
    const QByteArray whole = app.bytes("Config/serverconfig.dat");
    // Every value as the user chose it (a settings object of its own would
    // share what it read with the one that reads the file after the quit).
    std::map<QString, QString> chosen;
    for (const QString& key : keysOf(app.settingsPath())) chosen[key] = app.get(key).toString();
    chosen.erase("COMMON/enableMT");  // the quit's own, from MT/enableMT
    ASSERT_GT(chosen.size(), 100u);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    {
      const QByteArray cut = c.cut(whole);
      ASSERT_LT(cut.size(), whole.size());
      QFile file(app.settingsPath());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(cut), cut.size());
    }
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_NE(find(app.log(), "IniFile", "since it was read"), nullptr) << "the loss was not logged";
    QSettings after(app.settingsPath(), QSettings::IniFormat);
    QStringList lost;
    for (const auto& [key, value] : chosen) {
      if (after.value(key).toString() != value) lost << key;
    }
    EXPECT_EQ(lost.join(' ').toStdString(), "") << "settings lost or changed";
    EXPECT_EQ(after.value("COMMON/enableMT").toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(app.root() + "/Config/serverconfig.dat.not-saved"));
  }
}

// The settings file's name taken by a folder while the service runs: the
// quit keeps the settings beside it. The next start, with the folder still
// there (set aside) or gone, takes that copy in place of the defaults,
// says so in one box, and runs on every setting the user chose, which its
// quit writes back.
TEST_F(SettingsFileServiceTest, SettingsKeptBesideAFileTheStartCannotReadAreTakenByTheNextStart) {
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  for (bool folderStays : {true, false}) {
    SCOPED_TRACE(folderStays ? "the folder still in the file's place" : "the folder removed");
    AppFolder app;
    prepareWithKeysToKeep(app);
    app.set("COMMON/debuglevel", 0);  // the one box is the settings'
    const QString kept = app.root() + "/Config/serverconfig.dat.not-saved";
    {
      RuntimeDir runtime;
      Service service(app, *x_, runtime);
      service.start();
      ASSERT_TRUE(waitForMainWindow(service.pid())) << "no main window";
      ASSERT_TRUE(QFile::remove(app.settingsPath()) && QDir().mkdir(app.settingsPath()));
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
      ASSERT_TRUE(QFileInfo(kept).isFile()) << "no copy kept beside the settings file";
    }
    if (!folderStays) {
      ASSERT_TRUE(QDir().rmdir(app.settingsPath()));
    }
    {
      // A copy with a value the user changed by hand (a board's name): what
      // it holds is what the service holds from its start on.
      QFile copy(kept);
      ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
      QByteArray bytes = copy.readAll();
      ASSERT_TRUE(bytes.contains("\n[Auto8]\nname=\n"));
      bytes.replace("\n[Auto8]\nname=\n", "\n[Auto8]\nname=by hand\n");
      ASSERT_TRUE(copy.resize(0) && copy.seek(0) && copy.write(bytes) == bytes.size());
    }
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] {
      return find(app.log(), "ReadCfgValue", "the settings the last run could not save are used") != nullptr;
    }, kWaitMs, 20)) << "the start did not take the copy";
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box about the settings taken, or more";
    // The quit writes what the start took.
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_EQ(app.get("LAN/discoveryaddr").toString(), "127.0.0.9");
    EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1);
    EXPECT_EQ(app.get("Auto8/name").toString(), "by hand");
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_EQ(QDir(app.root() + "/Config").entryList({"serverconfig.dat.not-saved-*"}, QDir::Files).size(), 1);
    EXPECT_EQ(QDir(app.root() + "/Config")
                  .entryList({"serverconfig.dat.unreadable-*"}, QDir::AllEntries | QDir::NoDotAndDotDot)
                  .size(),
              folderStays ? 1 : 0);
  }
}

// The quit cannot keep the settings beside them nor in the home folder
// (both read-only), or runs without HOME: the settings reach the next start
// through the first place that takes them: the user's state folder, the
// runtime folder, the home the password database gives. The next start
// names the copy in its one box.
TEST_F(SettingsFileServiceTest, ALossReachesTheNextStartWhereverOnePlaceCanBeWritten) {
  enum class Place { Runtime, State, PasswordHome };
  struct Case {
    const char* what;
    Place place;
  };
  int unavailable = 0;
  for (const Case& c : {Case{"configuration and home folders read-only", Place::Runtime},
                        Case{"the same, with a state folder of its own", Place::State},
                        Case{"no HOME, the configuration folder read-only", Place::PasswordHome}}) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepareWithKeysToKeep(app);
    app.set("COMMON/debuglevel", 0);
    const QString config = app.root() + "/Config";
    RuntimeDir runtime;
    QTemporaryDir state;
    QTemporaryDir passwordHome;
    std::map<QString, QString> env;
    if (c.place == Place::State) env["XDG_STATE_HOME"] = state.path();
    const auto startService = [&](Service& service) {
      if (c.place != Place::PasswordHome) return service.start(), true;
      service.withoutVariable("HOME");
      if (!service.seeFolderAt(passwordHome.path(), "/root")) return false;
      service.start();
      return true;
    };
    QString copy;
    switch (c.place) {
      case Place::Runtime: copy = runtime.path() + "/tessaly-serverconfig.dat.not-saved"; break;
      case Place::State: copy = state.path() + "/tessaly-serverconfig.dat.not-saved"; break;
      case Place::PasswordHome: copy = passwordHome.path() + "/serverconfig.dat.not-saved"; break;
    }
    {
      // The service's mount namespace takes the mounts made before its start
      // only: there the configuration folder is read-only from the start on
      // (its start says that changes will not be kept).
      std::unique_ptr<tessaly::test::ReadOnlyMount> configMount;
      if (c.place == Place::PasswordHome) configMount = std::make_unique<tessaly::test::ReadOnlyMount>(config, config);
      Service service(app, *x_, runtime, env);
      if ((configMount && !configMount->bound()) || !startService(service)) {
        ++unavailable;
        continue;
      }
      if (configMount) {
        ASSERT_TRUE(closeBox(service.pid())) << "no box about the folder that cannot be written";
      }
      ASSERT_TRUE(waitForMainWindow(service.pid())) << "no main window";
      std::unique_ptr<tessaly::test::ReadOnlyMount> homeMount;
      if (!configMount) {
        configMount = std::make_unique<tessaly::test::ReadOnlyMount>(config, config);
        homeMount = std::make_unique<tessaly::test::ReadOnlyMount>(app.home(), app.home());
        if (!configMount->bound() || !homeMount->bound()) {
          ++unavailable;
          continue;
        }
      }
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
    }
    ASSERT_TRUE(QFileInfo(copy).isFile()) << "the settings did not reach " << copy.toStdString();
    EXPECT_EQ(QSettings(copy, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 1);
    Service service(app, *x_, runtime, env);
    ASSERT_TRUE(startService(service));
    const QString named = (c.place == Place::PasswordHome ? QString("/root/serverconfig.dat.not-saved") : copy) + "-";
    EXPECT_TRUE(waitUntil([&] { return find(app.log(), "ReadCfgValue", "they are kept in " + named) != nullptr; },
                          kWaitMs, 20))
        << "the next start did not name the copy";
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box naming the copy, or more";
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the copy was not renamed once its box was seen";
    service.signal(SIGKILL);
    service.waitForExit();
  }
  if (unavailable > 0) TESSALY_SKIP_OUTSIDE_CI("no mounts of our own here");
}

// A termination signal while the box naming the settings the last quit
// kept waits: the user has not seen it, so the copy keeps its name and the
// next start names it again; once its box is closed it is renamed with the
// date, under the name the box gave.
TEST_F(SettingsFileServiceTest, ACopyIsNamedUntilTheUserHasSeenItsBox) {
  AppFolder app;
  prepareWithKeysToKeep(app);
  app.set("COMMON/debuglevel", 0);
  const QString config = app.root() + "/Config";
  const QString copy = config + "/serverconfig.dat.not-saved";
  ASSERT_TRUE(QFile::copy(app.settingsPath(), copy));
  // A value the settings file lacks: a copy holding only what the file
  // holds would tell the user nothing.
  QSettings(copy, QSettings::IniFormat).setValue("PSPARAM/threshold", 321);
  ASSERT_NO_FATAL_FAILURE(quitWhileTheStartsBoxIsUp(app));
  EXPECT_TRUE(QFileInfo(copy).isFile()) << "the copy lost its name before its box was seen";
  EXPECT_EQ(QDir(config).entryList({"serverconfig.dat.not-saved*"}, QDir::Files).size(), 1);
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(waitUntil([&] { return find(app.log(), "ReadCfgValue", "they are kept in " + copy + "-") != nullptr; },
                        kWaitMs, 20))
      << "the next start did not name the copy";
  ASSERT_TRUE(answerTheOneBox(service.pid()));
  const QStringList names = QDir(config).entryList({"serverconfig.dat.not-saved*"}, QDir::Files);
  ASSERT_EQ(names.size(), 1);
  EXPECT_NE(find(app.log(), "ReadCfgValue", "they are kept in " + config + "/" + names.first()), nullptr);
  service.signal(SIGKILL);
  service.waitForExit();
}

// Copies of the settings beside the settings file and in the home folder
// (two quits that could not save, each keeping them where it could): the
// next start names both, each in its box.
TEST_F(SettingsFileServiceTest, CopiesBesideTheSettingsAndInTheHomeFolderAreBothNamed) {
  AppFolder app;
  prepareWithKeysToKeep(app);
  app.set("COMMON/debuglevel", 0);
  const QStringList copies = {app.root() + "/Config/serverconfig.dat.not-saved", app.home() + "/serverconfig.dat.not-saved"};
  for (const QString& copy : copies) {
    ASSERT_TRUE(QFile::copy(app.settingsPath(), copy));
    // A value the settings file lacks: a copy holding only what the file
    // holds would tell the user nothing.
    QSettings(copy, QSettings::IniFormat).setValue("PSPARAM/threshold", 321);
  }
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  for (const QString& copy : copies) {
    SCOPED_TRACE(copy.toStdString());
    EXPECT_TRUE(waitUntil([&] { return find(app.log(), "ReadCfgValue", "they are kept in " + copy + "-") != nullptr; },
                          kWaitMs, 20))
        << "not named";
    EXPECT_TRUE(closeBox(service.pid()));
  }
  EXPECT_TRUE(waitUntil([&] { return visibleWindows(service.pid()) == 0; }, kWaitMs, 20)) << "a box more";
  // Each copy takes its dated name once its box was answered, a moment after
  // the box went.
  for (const QString& copy : copies)
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(copy); }, kWaitMs, 20)) << copy.toStdString() << " kept its name";
  service.signal(SIGKILL);
  service.waitForExit();
}

// The index of the first line of function in the GUI log that holds text,
// or -1.
int guiLineIndex(const AppFolder& app, const QString& function, const QString& text) {
  for (const LogLine& l : app.log()) {
    if (l.file == "debug_gui.txt" && l.function == function && l.text.contains(text)) return l.index;
  }
  return -1;
}

// The settings file's name taken by a folder while the service runs, under
// a language the user chose (not the desktop's): the next start, its file
// missing, takes the copy the quit kept, and with it everything it holds:
// the language, which its box already speaks, the debug level, the
// portable switch. Its quit writes them back.
TEST_F(SettingsFileServiceTest, ACopyTakenBackBringsItsLanguageAndItsStartUpKeys) {
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  // The desktop's locale speaks English.
  const std::map<QString, QString> plainLocale = {{"LANG", "C"}, {"LC_ALL", "C"}, {"LC_MESSAGES", "C"}};
  for (const auto& [langtype, code] : {std::pair<int, QString>{10, "GER"}, std::pair<int, QString>{5, "TAI"}}) {
    SCOPED_TRACE(code.toStdString());
    AppFolder app;
    prepareWithKeysToKeep(app);  // debug level 8: the start logs its language
    app.set("LANGUAGE/Langtype", langtype);
    app.set("COMMON/portable", 1);
    const QString kept = app.root() + "/Config/serverconfig.dat.not-saved";
    {
      RuntimeDir runtime;
      Service service(app, *x_, runtime, plainLocale);
      ASSERT_TRUE(startToTheEventLoop(service, app));
      ASSERT_TRUE(QFile::remove(app.settingsPath()) && QDir().mkdir(app.settingsPath()));
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
      ASSERT_TRUE(QFileInfo(kept).isFile()) << "no copy kept beside the settings file";
    }
    ASSERT_TRUE(QDir().rmdir(app.settingsPath()));
    RuntimeDir runtime;
    Service service(app, *x_, runtime, plainLocale);
    service.start();
    ASSERT_TRUE(waitUntil([&] {
      return find(app.log(), "ReadCfgValue", "the settings the last run could not save are used") != nullptr;
    }, kWaitMs, 20)) << "the start did not take the copy";
    // The copy's language was in use before its box was shown.
    const int language = guiLineIndex(app, "GetLangInfo", "current language:[" + code + "]");
    const int taken = guiLineIndex(app, "ReadCfgValue", "the settings the last run could not save are used");
    EXPECT_GE(language, 0) << "the copy's language was not taken";
    EXPECT_LT(language, taken) << "the box was shown before the copy's language was taken";
    // The copy's box, then the notice of the copy's debug level.
    EXPECT_TRUE(closeBox(service.pid())) << "no box about the settings taken";
    EXPECT_TRUE(closeBox(service.pid())) << "no debug notice: the copy's debug level is not in use";
    ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), langtype);
    EXPECT_EQ(app.get("COMMON/debuglevel").toInt(), 8);
    EXPECT_EQ(app.get("COMMON/portable").toInt(), 1);
    EXPECT_EQ(app.get("LAN/discoveryaddr").toString(), "127.0.0.9");
  }
}

// Another version's settings file put in the settings file's place while
// the service runs (its version changed in place, an editor's new file, a
// newer version's own file dropped in, garbage in its version): the quit
// exits 0 and writes a file this build's next start takes, its own version
// with the settings it held; the next start runs.
TEST_F(SettingsFileServiceTest, AnotherVersionsFilePutInPlaceWhileRunningLeavesAFileTheNextStartTakes) {
  struct Case {
    const char* what;
    std::function<bool(const AppFolder& app, const QByteArray& before, const QByteArray& mine)> damage;
  };
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  };
  const QByteArray other = "version=99.12.31";
  const std::vector<Case> cases = {
      {"its version changed in place",
       [&](const AppFolder& app, QByteArray before, const QByteArray& mine) {
         return write(app.settingsPath(), before.replace(mine, other));
       }},
      {"an editor's new file",
       [&](const AppFolder& app, QByteArray before, const QByteArray& mine) {
         const QString edited = app.settingsPath() + ".new";
         return write(edited, before.replace(mine, other)) &&
                ::rename(edited.toLocal8Bit().constData(), app.settingsPath().toLocal8Bit().constData()) == 0;
       }},
      {"a newer version's file dropped in",
       [&](const AppFolder& app, QByteArray before, const QByteArray& mine) {
         const QString dropped = app.root() + "/newer.dat";
         before.replace(mine, other).replace("discoveryaddr=127.0.0.9", "discoveryaddr=127.0.0.77");
         return write(dropped, before) &&
                ::rename(dropped.toLocal8Bit().constData(), app.settingsPath().toLocal8Bit().constData()) == 0;
       }},
      {"garbage in its version",
       [&](const AppFolder& app, QByteArray before, const QByteArray& mine) {
         return write(app.settingsPath(), before.replace(mine, "version=\x01\x7f garbage"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepareWithKeysToKeep(app);
    const QString version = app.get("COMMON/version").toString();
    ASSERT_FALSE(version.isEmpty());
    RuntimeDir runtime;
    {
      Service service(app, *x_, runtime);
      ASSERT_TRUE(startToTheEventLoop(service, app));
      const QByteArray before = app.bytes("Config/serverconfig.dat");
      const QByteArray mine = "version=" + version.toLatin1();
      ASSERT_TRUE(before.contains(mine));
      ASSERT_TRUE(c.damage(app, before, mine));
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
    }
    EXPECT_EQ(app.get("COMMON/version").toString(), version);
    EXPECT_EQ(app.get("LAN/discoveryaddr").toString(), "127.0.0.9");
    EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1);
    EXPECT_NE(find(app.log(), "IniFile", "holds the settings of version"), nullptr)
        << "the other version was not logged";
    Service next(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(next, app));
    EXPECT_EQ(find(app.log(), "ReadCfgValue", "Fatal Error"), nullptr);
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitForExit(), 0);
  }
}

// A copy the last quit kept that is not whole (cut in half) beside a
// missing settings file is not taken: the start runs on the defaults and
// names the copy. A settings file written after a whole copy was kept that
// holds almost nothing (its version line alone, half its groups) is the
// user's word whatever its shape: it keeps its place, nothing is set aside,
// and the one box names the copy with the earlier values.
TEST_F(SettingsFileServiceTest, ACopyThatIsNotWholeIsNamedAndAFileThatHoldsAlmostNothingKeepsItsPlace) {
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  struct Case {
    const char* what;
    std::function<QByteArray(const QByteArray& whole)> file;  // null: missing
    std::function<QByteArray(const QByteArray& whole)> copy;
  };
  const auto versionLine = [](const QByteArray& whole) {
    const int at = whole.indexOf("\nversion=") + 1;
    return "[COMMON]\n" + whole.mid(at, whole.indexOf('\n', at) + 1 - at);
  };
  const std::vector<Case> cases = {
      {"a copy cut in half beside a missing file", nullptr,
       [](const QByteArray& whole) { return whole.left(whole.size() / 2); }},
      {"a file of its version line alone beside a whole copy", versionLine,
       [](const QByteArray& whole) { return whole; }},
      {"a file of half its groups beside a whole copy",
       [](const QByteArray& whole) { return whole.left(whole.indexOf("\n[", whole.size() / 2) + 1); },
       [](const QByteArray& whole) { return whole; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    writtenByAQuit(app);
    if (HasFatalFailure()) return;
    app.set("COMMON/debuglevel", 0);  // the one box is the settings'
    const QByteArray whole = app.bytes("Config/serverconfig.dat");
    const QString copy = app.root() + "/Config/serverconfig.dat.not-saved";
    {
      QFile f(copy);
      const QByteArray bytes = c.copy(whole);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    ASSERT_TRUE(QFile::remove(app.settingsPath()));
    if (c.file) {
      QFile f(app.settingsPath());
      const QByteArray bytes = c.file(whole);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "ReadCfgValue", copy + "-") != nullptr; }, kWaitMs, 20))
        << "the copy was neither named nor taken";
    EXPECT_EQ(find(app.log(), "ReadCfgValue", "the settings the last run could not save are used"), nullptr);
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box about the copy, or more";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    // What the file held is what the quit wrote back; the defaults where
    // there was none.
    const bool held = c.file && c.file(whole).contains("\ndiscoveryaddr=127.0.0.9\n");
    EXPECT_EQ(app.get("LAN/discoveryaddr").toString(), held ? "127.0.0.9" : "");
    const QStringList setAside = QDir(app.root() + "/Config").entryList({"serverconfig.dat.unreadable-*"}, QDir::Files);
    EXPECT_TRUE(setAside.isEmpty());
  }
}

// The user edits the settings file while the service is stopped: a key line
// taken out (to return it to its default), or a whole group; an older copy
// of the settings, kept by a quit that could not save, lies beside it. The
// file keeps its place with every other value the user chose in it (the
// threshold 7, not the copy's 11): what it lacks takes its default, one box
// says so and names the copy, renamed with the date and still holding the
// earlier values; nothing is set aside as unreadable, and the quit leaves
// the edit as it stands.
TEST_F(SettingsFileServiceTest, AHandEditThatLeavesOutAKeyOrAGroupKeepsItsPlaceBesideAnOlderCopy) {
  if (!networkNamespaceAvailable()) TESSALY_SKIP_OUTSIDE_CI("the default settings need a network of their own");
  struct Case {
    const char* what;
    std::function<QByteArray(QByteArray whole)> edit;
    const char* leftOut;  // as the log names it
    const char* key;      // a key the edit took out
  };
  const auto withoutGroup = [](const QByteArray& whole, const QByteArray& group) {
    const int at = whole.indexOf("[" + group + "]\n");
    const int next = whole.indexOf("\n[", at);
    return whole.left(at) + whole.mid(next + 1);
  };
  const std::vector<Case> cases = {
      {"a key line taken out",
       [](QByteArray whole) {
         const int at = whole.indexOf("\ndoubleclick=") + 1;
         return whole.left(at) + whole.mid(whole.indexOf('\n', at) + 1);
       },
       "COMMON/doubleclick", "COMMON/doubleclick"},
      {"a group taken out", [&](const QByteArray& whole) { return withoutGroup(whole, "PSPARAM"); }, "[PSPARAM]",
       "PSPARAM/threshold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    writtenByAQuit(app);
    if (HasFatalFailure()) return;
    app.set("COMMON/debuglevel", 0);  // the one box is the settings'
    app.set("COMMON/doubleclick", 0);
    app.set("PSPARAM/threshold", 555);
    app.set("COMMON/threshold", 11);
    const QString copy = app.root() + "/Config/serverconfig.dat.not-saved";
    {
      // As a quit keeps it: with its record of the settings file it could
      // not replace, which the user's edit changes after.
      QFile f(copy);
      const QByteArray bytes = CopyWithRecord(RecordOfSettingsFile(app.settingsPath(), 1), app.bytes("Config/serverconfig.dat"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
      const qint64 when = QDateTime::currentSecsSinceEpoch() - 600;
      const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
    }
    // The user's edit, after the copy was kept.
    app.set("COMMON/threshold", 7);
    {
      const QByteArray whole = app.bytes("Config/serverconfig.dat");
      const QByteArray edited = c.edit(whole);
      ASSERT_LT(edited.size(), whole.size()) << "the edit took nothing out";
      QFile f(app.settingsPath());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(edited) == edited.size());
    }
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "ReadCfgValue", "the settings file keeps its place") != nullptr; },
                          kWaitMs, 20))
        << "the start did not keep the edited file";
    const std::vector<LogLine> log = app.log();
    const LogLine* told = find(log, "ReadCfgValue", "the settings file keeps its place");
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->text.contains(QString("; ") + c.leftOut + " take their defaults; the earlier values are kept in " +
                                    copy + "-"))
        << told->text.toStdString();
    EXPECT_EQ(find(log, "ReadCfgValue", "the settings the last run could not save are used"), nullptr);
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box about the settings left out, or more";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_EQ(app.get("COMMON/threshold").toInt(), 7);
    EXPECT_EQ(app.get("LAN/discoveryaddr").toString(), "127.0.0.9");
    EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1);
    // The edit stands (the quit writes neither key): the key is read as its
    // default, and never as the copy's value.
    EXPECT_FALSE(app.get(c.key).isValid()) << app.get(c.key).toString().toStdString();
    const QDir config(app.root() + "/Config");
    EXPECT_TRUE(config.entryList({"serverconfig.dat.unreadable-*"}, QDir::Files).isEmpty());
    const QStringList kept = config.entryList({"serverconfig.dat.not-saved*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().startsWith("serverconfig.dat.not-saved-")) << kept.first().toStdString();
    QSettings earlier(config.filePath(kept.first()), QSettings::IniFormat);
    EXPECT_EQ(earlier.value("COMMON/threshold").toInt(), 11);
    EXPECT_EQ(earlier.value(c.key).toInt(), c.key == QByteArray("COMMON/doubleclick") ? 0 : 555);
  }
}

}  // namespace
