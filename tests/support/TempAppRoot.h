#pragma once
// A temporary application root for tests: g_szRootDir points at a fresh folder
// with a Config/ sub-folder, and the debug level is set for the test. The log
// files are closed and the globals restored on destruction. HOME points at
// a "home" folder below the root meanwhile.

#include <QTemporaryDir>
#include <QString>

#include "support/ScopedEnvironment.h"

namespace tessaly::test {

class TempAppRoot {
 public:
  explicit TempAppRoot(int debugLevel = 8);
  ~TempAppRoot();
  TempAppRoot(const TempAppRoot&) = delete;
  TempAppRoot& operator=(const TempAppRoot&) = delete;

  QString path() const { return dir_.path(); }
  QString configDir() const { return dir_.path() + "/Config"; }
  QString logDir() const { return dir_.path() + "/log"; }
  QString homeDir() const { return dir_.path() + "/home"; }
  // Writes a file below the root (relative path), creating folders.
  void writeFile(const QString& relativePath, const QByteArray& contents) const;
  // Reads a file below the root; empty when missing.
  QByteArray readFile(const QString& relativePath) const;

 private:
  QTemporaryDir dir_;
  int savedDebugLevel_;
  int savedLanMode_ = 0;
  QByteArray savedRoot_;
  ScopedEnvironment home_;
};

}  // namespace tessaly::test
