#include "support/TempAppRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"

namespace tessaly::test {

// What the service keeps in the home folder (settings a quit could not
// save) stays in the test's own.
TempAppRoot::TempAppRoot(int debugLevel)
    : savedDebugLevel_(g_nDebugLevel),
      savedRoot_(g_szRootDir),
      home_({{"HOME", QFile::encodeName(dir_.path() + "/home")}}) {
  CloseDebugFile();
  QDir(dir_.path()).mkpath("Config");
  snprintf(g_szRootDir, sizeof g_szRootDir, "%s", dir_.path().toLocal8Bit().constData());
  g_nDebugLevel = debugLevel;
  // LAN discovery never leaves the machine in tests: LAN boards off until a
  // test turns them on, and discovery aimed at loopback (left so after the
  // test too, whatever a settings file read later says about LAN/enableLan).
  savedLanMode_ = g_stLANParm.enableLan;
  g_stLANParm.enableLan = 0;
  snprintf(g_szLanDiscoveryAddr, sizeof g_szLanDiscoveryAddr, "127.0.0.1");
  // The access-point box likewise: a test that wants one starts ApBoxSim.
  snprintf(g_szApBoxAddr, sizeof g_szApBoxAddr, "127.0.0.1");
  QDir(dir_.path()).mkpath("home");
}

TempAppRoot::~TempAppRoot() {
  CloseDebugFile();
  g_nDebugLevel = savedDebugLevel_;
  g_stLANParm.enableLan = savedLanMode_;
  snprintf(g_szRootDir, sizeof g_szRootDir, "%s", savedRoot_.constData());
}

void TempAppRoot::writeFile(const QString& relativePath, const QByteArray& contents) const {
  const QString full = dir_.path() + "/" + relativePath;
  QDir().mkpath(QFileInfo(full).absolutePath());
  QFile f(full);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(contents);
}

QByteArray TempAppRoot::readFile(const QString& relativePath) const {
  QFile f(dir_.path() + "/" + relativePath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace tessaly::test
