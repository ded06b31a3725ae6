#pragma once
// A whole-binary test's application folder (a copy of bin/Tessaly and
// bin/Config, a home beside it) and the service's debug logs read back from
// it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <iostream>
#include <vector>

#include "Settings/DefaultSettings.h"
#include "support/SmallDisk.h"

namespace tessaly::test::service {

// One line of a debug log: "[date time clock][function()]text".
struct LogLine {
  int clock = 0;
  int index = 0;  // position in its file
  QString file;
  QString function;
  QString text;
};

inline std::vector<LogLine> readLog(const QString& path, const QString& name) {
  std::vector<LogLine> out;
  QFile f(path);
  if (!f.open(QFile::ReadOnly)) return out;
  int index = 0;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QString line = QString::fromLocal8Bit(raw);
    if (!line.startsWith('[')) continue;
    const int close1 = line.indexOf(']');
    const int open2 = line.indexOf('[', close1);
    const int close2 = line.indexOf("()]", open2);
    if (close1 < 0 || open2 != close1 + 1 || close2 < 0) continue;
    LogLine l;
    l.clock = line.mid(1, close1 - 1).section(' ', -1).toInt();
    l.index = index++;
    l.file = name;
    l.function = line.mid(open2 + 1, close2 - open2 - 1);
    l.text = line.mid(close2 + 3);
    out.push_back(l);
  }
  return out;
}

// A fresh application folder: the binary, the shipped Config folder with a
// default settings file of this build, a runtime folder and a home.
class AppFolder {
 public:
  AppFolder() {
    root_ = dir_.path() + "/app";
    QDir().mkpath(root_ + "/Config");
    QDir().mkpath(dir_.path() + "/home");
    const QString bin = QStringLiteral(TESSALY_BIN_DIR);
    ok_ = QFile::copy(bin + "/Tessaly", root_ + "/Tessaly");
    QDir config(bin + "/Config");
    for (const QString& name : config.entryList(QDir::Files)) {
      if (name == "serverconfig.dat") continue;  // every test starts from the defaults
      ok_ = ok_ && QFile::copy(config.filePath(name), root_ + "/Config/" + name);
    }
    QFile::setPermissions(root_ + "/Tessaly", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray settings = settingsPath().toLocal8Bit();
    SetConfigInfo(settings.constData());
    ok_ = ok_ && QFileInfo::exists(settingsPath());
    // LAN boards off unless a test turns them on (and then with a loopback
    // destination): discovery never leaves the machine.
    set("LAN/enableLan", 0);
  }

  bool ok() const { return ok_; }
  QString root() const { return root_; }
  QString home() const { return dir_.path() + "/home"; }
  QString settingsPath() const { return root_ + "/Config/serverconfig.dat"; }

  void set(const QString& key, const QVariant& value) const {
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
  }
  void remove(const QString& key) const {
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.remove(key);
    s.sync();
  }
  QVariant get(const QString& key) const {
    QSettings s(settingsPath(), QSettings::IniFormat);
    return s.value(key);
  }

  QByteArray bytes(const QString& relativePath) const {
    QFile f(root_ + "/" + relativePath);
    return f.open(QFile::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The three debug logs, each in its own order.
  std::vector<LogLine> log() const {
    std::vector<LogLine> all;
    for (const char* name : {"debug_gui.txt", "debug_pub.txt", "debug_com.txt"}) {
      std::vector<LogLine> part = readLog(root_ + "/log/" + name, name);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  // A failed test keeps what tells why: the service's debug logs outlive
  // the folder, their last lines printed with the failure.
  ~AppFolder() {
    if (::testing::Test::HasFailure()) keepLogsOfTheFailure();
  }

 private:
  static constexpr int kLastLinesShown = 40;

  // Copies the regular files of the log folder (a test may have put a pipe
  // or a link there) to failed-service-logs/<test>/<n> in the test
  // program's working folder, and prints their last lines.
  void keepLogsOfTheFailure() const {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = test != nullptr ? QString("%1.%2").arg(test->test_suite_name(), test->name()) : "no test";
    name.replace('/', '_');
    const QString base = QDir::current().absoluteFilePath("failed-service-logs/" + name);
    QString kept;
    for (int n = 1; kept.isEmpty() || QFileInfo::exists(kept); ++n) kept = QString("%1/%2").arg(base).arg(n);
    QDir().mkpath(kept);
    std::cout << "The service's logs of this failure: " << kept.toStdString() << "\n";
    const QDir logs(root_ + "/log");
    for (const QFileInfo& file : logs.entryInfoList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name)) {
      if (file.isSymLink() || !file.isFile()) continue;
      QFile::copy(file.filePath(), kept + "/" + file.fileName());
      QFile in(file.filePath());
      if (!in.open(QFile::ReadOnly)) continue;
      const QList<QByteArray> lines = in.readAll().split('\n');
      std::cout << "---- the last lines of " << file.fileName().toStdString() << "\n";
      for (int i = std::max(0, static_cast<int>(lines.size()) - kLastLinesShown); i < lines.size(); ++i)
        std::cout << lines.at(i).toStdString() << "\n";
    }
    std::cout << std::flush;
  }

  QTemporaryDir dir_;
  QString root_;
  bool ok_ = false;
};

// Moves app's configuration folder onto disk: its files copied there, its
// name a link to the disk's folder.
inline void moveConfigurationFolderOnto(const AppFolder& app, const tessaly::test::SmallDisk& disk) {
  const QString config = app.root() + "/Config";
  for (const QString& name : QDir(config).entryList(QDir::Files)) {
    ASSERT_TRUE(QFile::copy(config + "/" + name, disk.path() + "/" + name)) << name.toStdString();
  }
  ASSERT_TRUE(QDir(config).removeRecursively());
  ASSERT_TRUE(QFile::link(disk.path(), config));
}

inline const LogLine* find(const std::vector<LogLine>& log, const QString& function, const QString& text = {}) {
  for (const LogLine& l : log) {
    if (l.function == function && l.text.contains(text)) return &l;
  }
  return nullptr;
}

}  // namespace tessaly::test::service
