// What the user chose while the settings file could not be saved: every
// writer of the service (the settings window's Apply on every page, the
// client port a board came on, the calibration's threshold, the quit's own
// keys) against every way the file fails while the service runs. One
// oracle: what the quit leaves for the next start (the file it wrote, or
// the one copy it kept aside and names) holds every value as the same run
// with a healthy file leaves it.

#include <QAbstractButton>
#include <QCheckBox>
#include <QDirIterator>
#include <QSlider>
#include <QTemporaryFile>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Settings/SettingsFile.h"
#include "Settings/SingleKeySettings.h"
#include "SettingsDialogFixture.h"
#include "support/CiSkip.h"
#include "support/ReadOnlyMount.h"
#include "support/SmallDisk.h"

using tessaly::test::ModalCloser;
using tessaly::test::SettingsDialogTest;

namespace {

using Values = std::map<QString, QString>;

Values valuesOf(const QByteArray& bytes) {
  QTemporaryFile file;
  if (!file.open() || file.write(bytes) != bytes.size()) return {};
  file.close();
  QSettings s(file.fileName(), QSettings::IniFormat);
  Values values;
  for (const QString& key : s.allKeys()) values[key] = s.value(key).toStringList().join(",");
  return values;
}

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every copy of the settings a quit kept aside below folder.
QStringList copiesBelow(const QString& folder) {
  QStringList found;
  QDirIterator it(folder, {"*not-saved*"}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  return found;
}

class SettingsHeldThroughFailedSavesTest : public SettingsDialogTest {
 public:
  // The window opened on the settings the service holds, every check box
  // of every page but TUIO's switch turned over (that one would start a
  // server) and every slider moved, then Apply; a box is closed.
  void applyEveryPage() {
    ModalCloser closer;
    open();
    for (QCheckBox* box : window_->findChildren<QCheckBox*>()) {
      if (box->objectName().contains("tuio", Qt::CaseInsensitive) || !box->isEnabled()) continue;
      box->click();
    }
    for (QSlider* slider : window_->findChildren<QSlider*>()) {
      const int middle = (slider->minimum() + slider->maximum()) / 2;
      slider->setValue(slider->value() == middle ? slider->minimum() : middle);
    }
    w<QAbstractButton>("applyBtn")->click();
    delete window_.data();
    drain();
  }
};

// The settings window's Apply on every page, the client port, the
// calibration's threshold and the quit's own keys, each with the file
// removed, a folder in its place, its folder read-only, its disk full, or
// cut in half while the service runs: what the quit leaves (the file, or
// the one copy it keeps aside) holds every value the healthy run's quit
// writes; a quit that saved keeps no copy.
TEST_F(SettingsHeldThroughFailedSavesTest, EveryValueTheUserChoseOutlivesEveryFailedSave) {
  struct Writer {
    const char* what;
    std::function<void(SettingsHeldThroughFailedSavesTest&)> write;
  };
  const std::vector<Writer> writers = {
      {"the settings window's Apply on every page", [](SettingsHeldThroughFailedSavesTest& t) { t.applyEveryPage(); }},
      {"the client port a board came on", [](SettingsHeldThroughFailedSavesTest&) { g_stPreConInfo.port = 7; }},
      {"the calibration's threshold",
       [](SettingsHeldThroughFailedSavesTest&) {
         g_nThreshold = 23;
         char path[SERVERCONFIG_PATH_LEN];
         FormatServerConfigPath(path, g_szConfigPath);
         ChangeConfigInfo("COMMON/threshold", QVariant(g_nThreshold), path);
       }},
      {"the quit's own keys", [](SettingsHeldThroughFailedSavesTest&) { g_nDualMode = 2; }},
  };
  // Where the settings folder is while the service runs, and what happens
  // to its file after the start read it.
  struct Way {
    const char* what;
    bool smallDisk;
    std::function<void(const QString& folder, std::unique_ptr<tessaly::test::ReadOnlyMount>&,
                       tessaly::test::SmallDisk*)>
        fail;
  };
  const QString file = "/serverconfig.dat";
  const std::vector<Way> ways = {
      {"a healthy file (the oracle)", false, [](const QString&, auto&, auto*) {}},
      {"the file removed", false, [&](const QString& folder, auto&, auto*) { ASSERT_TRUE(QFile::remove(folder + file)); }},
      {"a folder in its place", false,
       [&](const QString& folder, auto&, auto*) {
         ASSERT_TRUE(QFile::remove(folder + file) && QDir().mkdir(folder + file));
       }},
      {"its folder read-only", false,
       [](const QString& folder, std::unique_ptr<tessaly::test::ReadOnlyMount>& mount, auto*) {
         mount = std::make_unique<tessaly::test::ReadOnlyMount>(folder, folder);
         ASSERT_TRUE(mount->bound() && mount->readOnly()) << "no read-only mount";
       }},
      {"its disk full", true, [](const QString&, auto&, tessaly::test::SmallDisk* disk) { ASSERT_TRUE(disk->fill()); }},
      {"cut in half", false,
       [&](const QString& folder, auto&, auto*) {
         const QByteArray bytes = bytesOf(folder + file);
         QFile f(folder + file);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         ASSERT_EQ(f.write(bytes.left(bytes.size() / 2)), bytes.size() / 2);
       }},
  };
  {
    // Mounting needs the right to.
    tessaly::test::SmallDisk probe(1 << 20);
    if (!probe.ok()) TESSALY_SKIP_OUTSIDE_CI("no file system of its own can be mounted: " << probe.error().toStdString());
  }
  const QByteArray start = fileBytes();
  const QByteArray shippedConfig = g_szConfigPath;
  ASSERT_TRUE(QDir().mkpath(root_.homeDir()));
  for (const Writer& writer : writers) {
    Values oracle;
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(writer.what) + ", " + way.what);
      std::unique_ptr<tessaly::test::SmallDisk> disk;
      std::unique_ptr<tessaly::test::ReadOnlyMount> mount;
      QString folder = root_.configDir();
      if (way.smallDisk) {
        disk = std::make_unique<tessaly::test::SmallDisk>(2 << 20);
        ASSERT_TRUE(disk->ok()) << disk->error().toStdString();
        folder = disk->path();
      }
      tessaly::test::initialSettings().restore();
      root_.writeFile("Config/serverconfig.dat", start);
      if (way.smallDisk) {
        QFile f(folder + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(start) == start.size());
      }
      snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", QFile::encodeName(folder).constData());
      reload();
      way.fail(folder, mount, disk.get());
      if (HasFatalFailure()) return;
      writer.write(*this);
      const bool saved = SaveQuitSettings(QFile::encodeName(folder + file).constData());
      mount.reset();
      if (disk) disk->clear();
      const QStringList copies = copiesBelow(root_.path()) + (disk ? copiesBelow(folder) : QStringList());
      Values left;
      if (saved) {
        EXPECT_TRUE(copies.isEmpty()) << "a copy kept beside a saved file: " << copies.join(", ").toStdString();
        left = valuesOf(bytesOf(folder + file));
      } else {
        ASSERT_EQ(copies.size(), 1) << "not one copy: " << copies.join(", ").toStdString();
        left = valuesOf(bytesOf(copies[0]));
      }
      if (oracle.empty()) {
        ASSERT_TRUE(saved);
        oracle = left;
        // What the writer changed is there to be lost.
        ASSERT_NE(oracle, valuesOf(start));
        if (std::string(writer.what).find("Apply") != std::string::npos) {
          for (const char* key : {"COMMON/doubleclick", "COMMON/debuglevel"})
            ASSERT_NE(oracle[key], valuesOf(start)[key]) << key << " not changed by the window";
        }
      }
      QStringList differ;
      for (const auto& value : oracle) {
        const auto found = left.find(value.first);
        if (found == left.end() || found->second != value.second)
          differ << value.first + "=" + value.second + " (" + (found == left.end() ? "missing" : found->second) + ")";
      }
      EXPECT_TRUE(differ.isEmpty()) << "values the quit lost: " << differ.join("; ").toStdString();
      for (const QString& copy : copies) QFile::remove(copy);
      QDir(root_.configDir() + file).removeRecursively();
      snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", shippedConfig.constData());
    }
  }
}

}  // namespace
