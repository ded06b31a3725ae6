#include "Settings/LangFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"

namespace {

LangFileStamp StampOf(const struct stat& st) {
  LangFileStamp stamp;
  stamp.file = tessaly::files::identityOf(st);
  return stamp;
}

struct FileBytes {
  bool exists = false;
  QString refusal;
  QByteArray data;
  LangFileStamp stamp;
};

// The file's bytes, read once from one open descriptor, so that what is
// judged and parsed is one version of the file whatever happens to its name
// meanwhile. A pipe, a device or a link to one is never opened.
FileBytes ReadBytes(const QString& path) {
  FileBytes out;
  tessaly::files::OpenFile file = tessaly::files::openForReading(QFile::encodeName(path).constData());
  out.exists = file.found() != tessaly::files::Found::Missing;
  if (!file.ok()) {
    out.stamp = StampOfLangFile(path);
    if (out.exists) out.refusal = QString::fromStdString(file.why());
    return out;
  }
  out.stamp = StampOf(file.status());
  QString why;
  if (tessaly::files::readAll(file, out.data, kMaxConfigFileBytes, &why) != tessaly::files::Found::Regular)
    out.refusal = why;
  return out;
}

// Why bytes read whole are no text file of texts: text that is no UTF-8
// (saved as UTF-16, random bytes, cut inside a character), or no text group.
QString JudgeText(const QByteArray& bytes) {
  QTextCodec::ConverterState state;
  const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  if (state.invalidChars > 0 || state.remainingChars > 0) return "is not UTF-8 text";
  static const QRegularExpression group("^\\s*\\[STRID_\\d+\\]", QRegularExpression::MultilineOption);
  if (!text.contains(group)) return "holds no text group";
  return QString();
}

// The texts of bytes, parsed as QSettings parses an INI file with the UTF-8
// codec. QSettings parses only named files: the bytes go through a memory
// file of their own, so what is parsed is exactly what was read and judged,
// whatever is written to lang.dat meanwhile. Its time is new at every parse,
// since QSettings may keep what it parsed of a name while the file's size
// and time (to the millisecond) stay the same.
bool ParseTexts(const QByteArray& bytes, LangTexts* texts, QString* failure) {
  static std::atomic<long> parses{0};
  const int fd = memfd_create("tessaly-lang", MFD_CLOEXEC);
  if (fd < 0) {
    *failure = QString("cannot be parsed here (no memory file: %1)").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  if (!tessaly::files::writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()))) {
    *failure = QString("cannot be parsed here (memory file: %1)").arg(QString::fromLocal8Bit(strerror(errno)));
    close(fd);
    return false;
  }
  const timespec when{++parses, 0};
  const timespec times[2] = {when, when};
  futimens(fd, times);
  {
    QSettings settings(QString("/proc/self/fd/%1").arg(fd), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    for (const QString& key : settings.allKeys()) {
      const QVariant value = settings.value(key);
      if (value.type() != QVariant::String) continue;
      QString text = value.toString();
      if (text.trimmed().isEmpty() || text == "0") continue;
      if (text.size() > kMaxTextChars) {
        // A box or label far larger than the screen can break the window
        // system's request size, and no user reads it.
        LogToDebugFile(DBG_GUI, "GetLocalStr", 3, "text %s of %d characters cut to %d",
                       key.section('/', 0, 0).mid(6).toLocal8Bit().constData(), text.size(), kMaxTextChars);
        text.truncate(kMaxTextChars);
      }
      texts->insert(key, text);
    }
  }
  close(fd);
  return true;
}

}  // namespace

LangFileStamp StampOfLangFile(const QString& path) {
  struct stat st {};
  if (stat(QFile::encodeName(path).constData(), &st) != 0) {
    LangFileStamp stamp;
    stamp.statError = errno;
    return stamp;
  }
  return StampOf(st);
}

QString LangTextRefusal(const QByteArray& bytes) { return JudgeText(bytes); }

QString LangFileRefusal(const QString& path) {
  const FileBytes file = ReadBytes(path);
  if (!file.exists || !file.refusal.isEmpty()) return file.refusal;
  return JudgeText(file.data);
}

LangFileReading ReadLangFile(const QString& path) {
  FileBytes file = ReadBytes(path);
  LangFileReading reading;
  reading.exists = file.exists;
  reading.stamp = file.stamp;
  reading.refusal = file.refusal;
  if (!file.exists || !reading.refusal.isEmpty()) return reading;
  reading.refusal = JudgeText(file.data);
  if (reading.refusal.isEmpty()) ParseTexts(file.data, &reading.texts, &reading.refusal);
  return reading;
}

const LangTexts& ShippedLangTexts() {
  static const LangTexts texts = [] {
    LangTexts shipped;
    QFile file(BuiltInShippedFile("lang.dat"));
    QString failure;
    if (!file.open(QIODevice::ReadOnly) || !ParseTexts(file.readAll(), &shipped, &failure))
      LogToDebugFile(DBG_GUI, "GetLocalStr", 0, "the built-in lang.dat cannot be read %s",
                     failure.toLocal8Bit().constData());
    return shipped;
  }();
  return texts;
}

int TextsLackingFromShipped(const LangTexts& texts) {
  int lacking = 0;
  const LangTexts& shipped = ShippedLangTexts();
  for (auto it = shipped.constBegin(); it != shipped.constEnd(); ++it) {
    if (!texts.contains(it.key())) ++lacking;
  }
  return lacking;
}
