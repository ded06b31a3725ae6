#include "Gui/Update/FileCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Gui/AboutFile.h"
#include "Platform/Launcher.h"

const char* const kInstallerEntry = "Velmora Whiteboard Driver Update.deb";

namespace {

constexpr int kTarWaitMs = 30000;

QByteArray local(const QString& text) { return text.toLocal8Bit(); }

// tar takes member out of folder/archive into folder (held open at
// folderFd), never through a shell; owner and mode bits of the archive are
// not taken over. Started as every program is (checked, from what was
// checked, with the trusted PATH its gzip is found on).
bool untar(const QDir& dir, int folderFd, const QString& archive, const QString& member) {
  const tessaly::platform::ProgramOutput tar = tessaly::platform::runInFolder(
      "tar",
      {"-xzf", dir.absoluteFilePath(archive), "-C", dir.absolutePath(), "--no-same-owner", "--no-same-permissions",
       "--", member},
      folderFd, kTarWaitMs, kTarWaitMs);
  return tar.result == 0;
}

}  // namespace

int compareFileMD5(QString filePath, QString expected) {
  static const QRegularExpression digest(QStringLiteral("^[0-9A-F]{32}$"));
  const QString want = expected.trimmed().toUpper();
  if (!digest.match(want).hasMatch()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "expected digest is not 32 hexadecimal digits");
    return 1;
  }
  // Through the checked open: only a regular file is read.
  tessaly::files::OpenFile opened = tessaly::files::openForReading(QFile::encodeName(filePath).constData());
  QFile file;
  if (!opened.ok() || !file.open(opened.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "cannot open %s: %s", local(filePath).constData(),
                   opened.ok() ? local(file.errorString()).constData() : opened.why().c_str());
    return 1;
  }
  QCryptographicHash hash(QCryptographicHash::Md5);
  // addData reads the device in chunks; false on a read error.
  if (!hash.addData(&file)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "cannot read %s: %s", local(filePath).constData(),
                   local(file.errorString()).constData());
    return 1;
  }
  const QString got = QString::fromLatin1(hash.result().toHex()).toUpper();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "md5 of %s == %s", local(filePath).constData(), local(got).constData());
  return QString::compare(got, want, Qt::CaseSensitive);
}

int ReplaceFile_New(QString folder, QString archive) {
  const QDir dir(folder);
  const tessaly::files::Folder opened = folder.isEmpty() ? tessaly::files::Folder() : tessaly::files::Folder::open(folder);
  if (!opened.ok()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "chdir to %s error!!!!!!", local(folder).constData());
    return 1;
  }
  // Only the installer entry is taken out of the archive: nothing else of it
  // reaches the disk, whatever names it holds. Archives made of a folder's
  // "." name it "./<entry>".
  const QString entry = QString::fromUtf8(kInstallerEntry);
  if (!untar(dir, opened.fd(), archive, entry) && !untar(dir, opened.fd(), archive, "./" + entry)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "system compress error!!!!!!");
    return 1;
  }
  const QString installer = dir.absoluteFilePath(QString::fromUtf8(kInstallerEntry));
  const QFileInfo info(installer);
  if (info.isSymLink() || !info.isFile()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "system compress error!!!!!!");
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s is not a regular file; nothing opened", kInstallerEntry);
    return 1;
  }
  if (tessaly::platform::launcher().openDocument(installer) != 0) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "cannot open %s", local(installer).constData());
    return 1;
  }
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "opened %s", local(installer).constData());
  return 0;
}

int moveFile(QString destFolder, QString sourceFolder, QString fileName) {
  const QString source = sourceFolder + "/" + fileName;
  struct stat st;
  if (tessaly::files::Folder::open(sourceFolder).ok()) {
    if (tessaly::files::lookAt(source, st)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "szCopySource: %s exists", local(source).constData());
    } else {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "szCopySource: %s not exists", local(source).constData());
    }
  }
  // The copy logs and answers the missing folder (-1), an old file in the
  // way (-2) and a failed copy (-3) itself.
  const int copied = CopyFile(destFolder, sourceFolder, fileName);
  if (copied == -3) LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "copy File: %s error!!!", local(fileName).constData());
  if (copied != 0) return copied;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "copy File: %s OK", local(fileName).constData());
  if (!tessaly::files::removeFile(source)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "remove %s Error", local(fileName).constData());
    return -4;
  }
  return 0;
}
