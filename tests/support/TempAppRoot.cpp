#include "support/TempAppRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Base/SettingsGlobals.h"

namespace tessaly::test {

TempAppRoot::TempAppRoot(int debugLevel) : savedDebugLevel_(g_nDebugLevel), savedRoot_(g_szRootDir) {
  CloseDebugFile();
  QDir(dir_.path()).mkpath("Config");
  snprintf(g_szRootDir, sizeof g_szRootDir, "%s", dir_.path().toLocal8Bit().constData());
  g_nDebugLevel = debugLevel;
}

TempAppRoot::~TempAppRoot() {
  CloseDebugFile();
  g_nDebugLevel = savedDebugLevel_;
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
