#include "Gui/AboutFile.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstdarg>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"

const char* const kAboutModelNumber = "TS-8100";
FILE* g_pLogFile = nullptr;

namespace {

// CopyFile copies the service's own small files.
constexpr qint64 kMaxCopiedFileBytes = qint64(64) << 20;

QString AboutPath() { return QString::fromLocal8Bit(g_szConfigPath) + "/about.dat"; }

// Reads the one serialised string of about.dat; false (logged) when the file
// is missing or unreadable.
bool ReadAbout(const char* function, QString& text) {
  const QString path = AboutPath();
  if (!QFileInfo::exists(path)) {
    LogToDebugFile(DBG_GUI, function, 6, "file:%s not exists", path.toLocal8Bit().constData());
    return false;
  }
  // Through the checked open: a pipe or a device in its place is refused
  // (and named), never waited on.
  QByteArray bytes;
  QString why;
  const tessaly::files::Found found = tessaly::files::readWhole(path, bytes, kMaxAboutFileBytes, &why);
  if (found != tessaly::files::Found::Regular) {
    LogToDebugFile(DBG_GUI, function, 6, "aboutInfoFile open error !");
    if (found == tessaly::files::Found::Refused)
      LogToDebugFile(DBG_GUI, function, 3, "%s %s, not read", path.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
    return false;
  }
  // The file is one length (big-endian bytes, all ones for a null text) and
  // the UTF-16 text. A length the file cannot hold is a cut or corrupt file,
  // which the stream reads as a null text, but only after making room for up
  // to 2 MB of it: it is taken as such here, before any room is made.
  if (bytes.size() >= 4) {
    const quint32 declared = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()));
    if (declared != 0xFFFFFFFFu && declared > static_cast<quint64>(bytes.size()) - 4) {
      text = QString();
      return true;
    }
  }
  QDataStream in(bytes);
  in >> text;
  return true;
}

}  // namespace

QString BuildAboutText(const QList<AboutBoard>& boards) {
  const int maker = g_nManufacture;
  char driver[50] = {0};
  Pub_GetDriverVersion(driver);

  QString text = "<p>" + GetLocalStr(maker + 30);
  text += "<p>" + GetLocalStr(93) + GetLocalStr(maker + 60) + QString::fromLocal8Bit(driver);
  if (!boards.isEmpty() && g_stOtherBoardInfo.supportotherbrd == 1 && g_stOtherBoardInfo.otherboardtype == 1) {
    text += "<p>" + GetLocalStr(713) + "<p>" + "</p>";
  } else {
    for (const AboutBoard& board : boards) {
      LogToDebugFile(DBG_GUI, "SaveAboutInfoToFile", 6,
                     "dversion(gui_seqNo=%d, dversion=%s, hardVersion=%s,boardType=%s,SN=%s)!!!!", gui_seqNo,
                     board.driverVersion.toLocal8Bit().constData(), board.firmwareVersion.toLocal8Bit().constData(),
                     board.description.toLocal8Bit().constData(), board.serial.toLocal8Bit().constData());
      // The about box shows this text as rich text: board texts stay literal.
      text += "<p>" + board.description.toHtmlEscaped() + board.firmwareVersion.toHtmlEscaped() + "<p>";
      if (maker == 17) {
        text += QString("Model: Norvale  ") + kAboutModelNumber;
      } else {
        text += " SN: " + board.serial.toHtmlEscaped();
      }
      text += "</p>";
    }
  }
  text += "<p>" + (maker == 17 ? GetLocalStr(654) : GetLocalStr(90));
  if (maker == 17) text += "<p>" + GetLocalStr(655) + "<p>" + GetLocalStr(656);
  return text;
}

void SaveAboutInfoToFile() {
  const QString path = AboutPath();
  const QByteArray name = path.toLocal8Bit();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "File:about.dat full path: %s", name.constData());
  const QString text = BuildAboutText(ConnectedBoardsForAbout());
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "szFileName == %s", name.constData());
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "drstr == %s", text.toLocal8Bit().constData());
  if (!QFileInfo::exists(path)) LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "file:%s not exists", "about.dat");
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << text;
  }
  // A new file replaces the old one whole; only a regular file is replaced.
  QString why;
  if (!tessaly::files::replaceFile(path, bytes, &why)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "aboutInfoFile open error !");
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s %s, not written", name.constData(), why.toLocal8Bit().constData());
  }
}

QString GetAboutData() {
  QString text;
  if (!ReadAbout(__FUNCTION__, text)) return QString();
  return text;
}

int AboutDatToLog() {
  QString text;
  if (!ReadAbout(__FUNCTION__, text)) return 0;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  about.dat:%s", text.toLocal8Bit().constData());
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "    ");
  return 1;
}

int CopyFile(QString targetFolder, QString sourceFolder, QString fileName) {
  if (!tessaly::files::Folder::open(sourceFolder).ok()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "dir:%s does not exist", sourceFolder.toLocal8Bit().constData());
    return -1;
  }
  tessaly::files::makeFolder(targetFolder);
  const QString to = targetFolder + "/" + fileName;
  struct stat existing;
  if (tessaly::files::lookAt(to, existing)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s already exists, will remove it\n",
                   fileName.toLocal8Bit().constData());
    if (!tessaly::files::removeFile(to)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "remove %s  Error", fileName.toLocal8Bit().constData());
      return -2;
    }
  }
  QString why;
  if (!tessaly::files::copyFile(sourceFolder + "/" + fileName, to, kMaxCopiedFileBytes, &why)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "copy error!!!\n");
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s", why.toLocal8Bit().constData());
    return -3;
  }
  return 0;
}

void LogToFile(const char* format, ...) {
  if (g_pLogFile == nullptr) {
    char path[400] = {0};
    snprintf(path, sizeof path, "%s/lighttestdata.txt", g_szConfigPath);
    tessaly::files::OpenFile file = tessaly::files::openForWriting(path, tessaly::files::Write::Empty);
    g_pLogFile = file.toStream("w");
    if (g_pLogFile == nullptr) {
      if (file.found() == tessaly::files::Found::Refused)
        LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s %s, not written", path, file.why().c_str());
      return;
    }
  }
  va_list args;
  va_start(args, format);
  vfprintf(g_pLogFile, format, args);
  va_end(args);
  fputc(' ', g_pLogFile);
  fflush(g_pLogFile);
}

QList<AboutBoard> ConnectedBoardsForAbout() {
  QList<AboutBoard> boards;
  const int total = g_cPool.m_nTotalNum;
  for (int n = 0; n < total; ++n) {
    const int seq = g_cPool.GetValidSeq(n);
    if (seq < 0) break;  // a board left while the list was made
    char driver[BOARDINFO_VERSION_LEN] = {0};
    char firmware[BOARDINFO_FIRMWARE_LEN] = {0};
    char code[BOARDINFO_CODE_LEN] = {0};
    char serial[BOARDINFO_SERIAL_LEN] = {0};
    if (g_cPool.GetBoardInfo(seq, driver, firmware, code, serial) != 0) continue;
    boards.append({QString::fromLocal8Bit(driver), QString::fromLocal8Bit(firmware), QString::fromLocal8Bit(code),
                   QString::fromLocal8Bit(serial)});
  }
  return boards;
}
