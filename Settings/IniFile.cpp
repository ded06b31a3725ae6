#include "Settings/IniFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <map>
#include <unordered_map>

#include "Base/DebugLog.h"
#include "Settings/ConfigFolders.h"

namespace tessaly::settings {

namespace {

std::mutex g_folderMutex;
pid_t g_folderOwner = 0;
QString g_folder;
// Why no private folder could be made, where none was.
QString g_folderWhy;
// The folder's owner mark, locked for as long as this process runs.
int g_ownerMarkFd = -1;

const char kFolderPrefix[] = "tessaly-settings-";
// The longest name the private folder holds: a copy ("<count>.ini", its
// count up to ten digits) with what its settings object makes beside it
// (a lock file, the new file a save renames over it), and room to spare.
// A base whose names in the folder could be longer than the system takes
// (PATH_MAX) is passed over: a copy that cannot be made there would leave
// its file unread.
constexpr int kLongestCopyName = 64;
// The folder's own name: the prefix and the 32 hexadecimal digits the gate
// gives a private folder.
constexpr int kFolderNameLength = static_cast<int>(sizeof kFolderPrefix - 1) + 32;
// The folder made, held for as long as the process runs.
files::Folder g_heldFolder;
// A file in every private folder, locked by the process that made it for
// as long as that process runs and holding its process id once the lock is
// taken. A mark that another process can lock, with an id in it, belongs to
// a run that ended without removing its folder (it was killed).
const char kOwnerMark[] = "owner";

// Marks folder (just made) as this process's; false when it cannot.
bool markOwner(const QByteArray& folder) {
  files::OpenFile mark = files::Folder::open(QFile::decodeName(folder))
                             .openForWriting(kOwnerMark, files::Write::Append, 0600, files::Links::Refuse);
  const int fd = mark.release();
  if (fd < 0) return false;
  // Waits only while another start looks at the mark, empty as it is.
  const QByteArray pid = QByteArray::number(static_cast<qlonglong>(getpid())) + "\n";
  if (flock(fd, LOCK_EX) != 0 || !files::writeAll(fd, pid.constData(), static_cast<size_t>(pid.size()))) {
    close(fd);
    return false;
  }
  if (g_ownerMarkFd >= 0) close(g_ownerMarkFd);
  g_ownerMarkFd = fd;
  return true;
}

// The private folder name in base (a descriptor of it) when it belongs to
// an ended run of this user: its mark is then locked through the returned
// descriptor, else -1. Links are never followed: a folder is opened as
// itself, and only this user's.
int lockMarkOfEndedRun(int base, const char* name) {
  const int folder = openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat st;
  const bool own = fstat(folder, &st) == 0 && st.st_uid == geteuid();
  const int mark = own ? openat(folder, kOwnerMark, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
  close(folder);
  if (mark < 0) return -1;
  // An empty mark is one being made now; a live owner holds its lock.
  if (flock(mark, LOCK_EX | LOCK_NB) == 0 && fstat(mark, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      st.st_size > 0)
    return mark;
  close(mark);
  return -1;
}

// Removes the folder name in base with the files in it; one that holds
// anything else (a folder) is left.
void removeFolderOfFiles(int base, const char* name) {
  const int folder = openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  DIR* entries = fdopendir(folder);
  if (entries == nullptr) {
    close(folder);
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) unlinkat(folder, entry->d_name, 0);
  }
  closedir(entries);
  unlinkat(base, name, AT_REMOVEDIR);
}

// Removes the folder at path with the files in it, reached through the gate.
void removeFolderOfFiles(const QString& path) {
  std::string name;
  const files::Folder base = files::Folder::holding(path, name);
  if (base.ok() && !name.empty()) removeFolderOfFiles(base.fd(), name.c_str());
}

// The private folders that runs killed before their end left in base (one
// of this process's own is never taken: its mark is locked).
void removeFoldersOfEndedRuns(const QString& base) {
  const files::Folder baseFolder = files::Folder::open(base);
  const int baseFd = baseFolder.ok() ? openat(baseFolder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (baseFd < 0) return;
  const int listFd = dup(baseFd);
  DIR* entries = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (entries == nullptr) {
    if (listFd >= 0) close(listFd);
    close(baseFd);
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    if (strncmp(entry->d_name, kFolderPrefix, sizeof kFolderPrefix - 1) != 0) continue;
    const int mark = lockMarkOfEndedRun(baseFd, entry->d_name);
    if (mark < 0) continue;
    removeFolderOfFiles(baseFd, entry->d_name);
    close(mark);
    LogToDebugFile(DBG_GUI, "IniFile", 6, "removed %s/%s, left by a run that was killed",
                   QFile::encodeName(base).constData(), entry->d_name);
  }
  closedir(entries);
  close(baseFd);
}

// At the process's end the copies go with their folder (a child that
// forked without exec leaves its parent's folder alone).
void removePrivateFolder() {
  if (getpid() == g_folderOwner && !g_folder.isEmpty()) removeFolderOfFiles(g_folder);
}

std::atomic<unsigned> g_copyCount{0};

std::atomic<void (*)(const QString&)> g_betweenReadAndSave{nullptr};

}  // namespace

void setBetweenReadAndSave(void (*hook)(const QString& path)) { g_betweenReadAndSave.store(hook); }

// One private copy; removed with its last user.
struct IniFile::Copy {
  QString path;
  explicit Copy(QString p) : path(std::move(p)) {}
  ~Copy() {
    files::removeFile(path);
    files::removeFile(path + ".lock");
  }
};

namespace {

struct CachedCopy {
  files::FileIdentity identity;
  std::shared_ptr<IniFile::Copy> copy;
  QByteArray bytes;           // what the copy holds
  struct timespec checkedAt;  // when the file last held them
};

// File times come from a coarse clock (a tick of up to 10 ms) and inode
// numbers are used again: a file rewritten within a tick of the last look
// at it may show the same identity with other bytes. Only a file whose
// times lie well before the last look is trusted by its identity alone;
// any other is compared byte for byte.
constexpr long long kTimeGrainNs = 50LL * 1000 * 1000;

long long nanoseconds(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

struct timespec wallNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool trusted(const CachedCopy& entry) {
  const long long changed = std::max(nanoseconds(entry.identity.modified), nanoseconds(entry.identity.changed));
  return nanoseconds(entry.checkedAt) - changed > kTimeGrainNs;
}
std::mutex g_cacheMutex;
std::unordered_map<QString, CachedCopy> g_cache;
// Files read in a run: the settings, their factory copy, a few
// data files. Past this the cache starts again.
constexpr size_t kMaxCachedCopies = 32;

QString newCopyPath() {
  const QString folder = privateCopyFolder();
  if (folder.isEmpty()) return QString();
  return folder + QString("/%1.ini").arg(g_copyCount.fetch_add(1));
}

// A copy is written in place: the folder is this process's own. False,
// with why, when it cannot be written whole.
bool writeNew(const QString& path, const QByteArray& bytes, QString* why = nullptr) {
  const files::OpenFile file = files::openForWriting(QFile::encodeName(path).constData(), files::Write::Empty, 0600);
  if (!file.ok()) {
    if (why != nullptr) *why = QString::fromLocal8Bit(file.why().c_str());
    return false;
  }
  if (files::writeAll(file.fd(), bytes.constData(), static_cast<size_t>(bytes.size()))) return true;
  if (why != nullptr) *why = QString::fromLocal8Bit(strerror(errno));
  return false;
}

// Why the file could not be read, though it is there: no private copy of
// it could be written at copyPath (empty: no private folder could be made).
QString noCopy(const QString& copyPath, const QString& whyNotWritten) {
  if (copyPath.isEmpty()) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return "cannot be read: no folder for its private copy can be made (" + g_folderWhy + ")";
  }
  return "cannot be read: its private copy " + copyPath + " cannot be written (it " + whyNotWritten + ")";
}

void logNoCopy(const QByteArray& name, const QString& why) {
  LogToDebugFile(DBG_GUI, "IniFile", 3, "%s %s: it is not read", name.constData(), why.toLocal8Bit().constData());
}

// Where no private copy can be made the settings object is given a name
// under which nothing can be made: it reads nothing and writes nothing.
const QString kNoCopy = QStringLiteral("/dev/null/no-private-copy.ini");

// A character that shows blank, which a reader of the file may not even
// see: a blank, every Unicode separator (a no-break space, a line or
// paragraph separator), control character (a next-line mark, an escape)
// or format character (a byte-order mark, a zero-width space or joiner, a
// direction mark), an unassigned or private one, a mark that only changes
// the character before it (a variation selector), and the letters and
// symbols drawn as a blank: the Hangul fillers, the blank Braille
// pattern and the musical null notehead (no category tells these; they
// are letters and symbols with no ink). The one set the copy drops at the
// start of a line, before a key and a group header alike.
bool showsBlank(uint codePoint) {
  switch (codePoint) {
    case 0x115F:   // HANGUL CHOSEONG FILLER
    case 0x1160:   // HANGUL JUNGSEONG FILLER
    case 0x3164:   // HANGUL FILLER
    case 0xFFA0:   // HALFWIDTH HANGUL FILLER
    case 0x2800:   // BRAILLE PATTERN BLANK
    case 0x1D159:  // MUSICAL SYMBOL NULL NOTEHEAD
      return true;
    default: break;
  }
  switch (QChar::category(codePoint)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing: return true;
    default: return false;
  }
}

// The UTF-8 character at p (before end): its length, with its code point;
// 0 where the bytes at p begin no UTF-8 character (a no-break space saved
// as Latin-1, a sequence cut short, an overlong form, a surrogate).
int utf8At(const char* p, const char* end, uint& codePoint) {
  const auto byte = [](char c) { return static_cast<unsigned char>(c); };
  const unsigned lead = byte(*p);
  int length = 1;
  codePoint = lead;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (end - p < length) return 0;
  for (int i = 1; i < length; ++i) {
    if ((byte(p[i]) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(p[i]) & 0x3F);
  }
  const uint least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

// The bytes at p (before end) that show blank: one character of
// showsBlank in UTF-8, or one byte that begins no UTF-8 character; 0 for
// printable text and for a line end, which is never skipped.
int blankAt(const char* p, const char* end) {
  if (*p == '\n' || *p == '\r') return 0;
  uint codePoint = 0;
  const int length = utf8At(p, end, codePoint);
  if (length == 0) return 1;
  return showsBlank(codePoint) ? length : 0;
}

// Bytes as a log line shows them: printable ASCII as it is, every other
// character as U+XXXX, a byte that begins no UTF-8 character as \xHH.
QByteArray shownBytes(const QByteArray& bytes) {
  QByteArray shown;
  const char* p = bytes.constData();
  const char* const end = p + bytes.size();
  while (p < end) {
    uint codePoint = 0;
    const int length = utf8At(p, end, codePoint);
    if (length == 0) {
      shown += "\\x" + QByteArray::number(static_cast<unsigned char>(*p), 16).rightJustified(2, '0');
      ++p;
      continue;
    }
    if (codePoint >= 0x20 && codePoint < 0x7F) {
      shown += static_cast<char>(codePoint);
    } else {
      shown += "U+" + QByteArray::number(codePoint, 16).toUpper().rightJustified(4, '0');
    }
    p += length;
  }
  return shown;
}

// How the INI reader leaves a line: whether it takes the next line into it
// (a backslash that escapes the line end, or a quote left open: the line
// end is then part of the value), and what ends it where it must not.
// A backslash escapes the byte after it, so "\\" at the end is an escaped
// backslash and the line ends there; a semicolon outside quotes begins a
// comment.
struct LineEnd {
  bool escaped = false;
  bool inQuotes = false;
  bool continues() const { return escaped || inQuotes; }
  // What makes the line end where it stands, its value read as far as it
  // goes: the escape escaped, the quote closed.
  QByteArray closing() const { return QByteArray(escaped ? "\\" : "") + (inQuotes ? "\"" : ""); }
};

LineEnd lineEndOf(const char* p, const char* lineEnd, LineEnd carried) {
  LineEnd state{false, carried.inQuotes};
  for (; p < lineEnd; ++p) {
    if (*p == '\\') {
      if (p + 1 == lineEnd) {
        state.escaped = true;
        break;
      }
      ++p;
    } else if (*p == '"') {
      state.inQuotes = !state.inQuotes;
    } else if (*p == ';' && !state.inQuotes) {
      break;
    }
  }
  return state;
}

// Where the line at p (before end) begins its text, past what shows blank.
const char* textStart(const char* p, const char* end) {
  while (p < end) {
    const int skip = blankAt(p, end);
    if (skip == 0) break;
    p += skip;
  }
  return p;
}

// Where the text that begins at text ends on its line (before lineEnd):
// before its comment (";") and what shows blank after its last printable
// character.
const char* textEnd(const char* text, const char* lineEnd) {
  const char* end = text;
  for (const char* p = text; p < lineEnd && *p != ';';) {
    const int skip = blankAt(p, lineEnd);
    if (skip > 0) {
      p += skip;
      continue;
    }
    uint codePoint = 0;
    p += utf8At(p, lineEnd, codePoint);
    end = p;
  }
  return end;
}

// Where the group header whose line holds the text [text, end) opens (its
// "["), or null when the line is none. A header is known by its shape
// alone: its text ends in "]" after a "[" with no "=" before it (a key's
// value may hold one), and the line is no comment (";", or "#" at its
// start, as the INI reader takes them). Whatever stands before the "[" (a
// letter that shows blank, a pasted symbol) is no part of it. A line whose
// text begins with "[" and goes on past its "]" is no header.
const char* headerStart(const char* text, const char* end) {
  if (text == end || *text == '#') return nullptr;
  const char* open = text;
  while (open < end && *open != '[') {
    if (*open == '=') return nullptr;
    ++open;
  }
  return end - open > 1 && end[-1] == ']' ? open : nullptr;
}

// What the copy left out of a line of a file (counted from 1).
struct Dropped {
  enum Where {
    BeforeHeader,  // what stood before a group header's "["
    BeforeKey,     // what showed blank before a key
    NoHeader,      // a line that begins as a header and is none
  };
  Where where;
  int line;
  QByteArray bytes;
};
// Lines of one reading told in the log; the rest are counted.
constexpr int kDroppedLinesTold = 8;

// The file as the INI reader is to read it: what shows blank at the start
// of each line dropped, before a key as before a group header, and
// whatever stands before a group header's "[", so that a header is a
// header whatever stands before it and a key is named by its own letters
// alone; a line whose text begins with "[" but has not a header's shape,
// which the INI reader would take for one, dropped whole (what was dropped
// goes into dropped, when given). A line that continues the one before is
// left as it is (its blanks belong to a value), unless it is a header: the
// line before then ends where it stands, so that a group is never read
// into the one before it.
QByteArray readableLines(const QByteArray& bytes, QList<Dropped>* dropped = nullptr) {
  QByteArray out;
  out.reserve(bytes.size());
  const char* p = bytes.constData();
  const char* const end = p + bytes.size();
  LineEnd before;
  int line = 0;
  while (p < end) {
    ++line;
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
    const char* text = textStart(p, lineEnd);
    const char* header = headerStart(text, textEnd(text, lineEnd));
    const bool continued = before.continues() && header == nullptr;
    if (before.continues() && header != nullptr) {
      // The line before was written without its line end: it goes back.
      out.chop(out.endsWith("\r\n") ? 2 : 1);
      out.append(before.closing());
      out.append('\n');
      before = LineEnd();
    }
    const auto drop = [&](Dropped::Where where, const char* from, const char* to) {
      if (dropped != nullptr) dropped->append({where, line, QByteArray(from, static_cast<int>(to - from))});
    };
    bool whole = true;
    if (continued) {
      text = p;
    } else if (header != nullptr) {
      if (header > p) drop(Dropped::BeforeHeader, p, header);
      text = header;
    } else if (text < lineEnd && *text == '[') {
      drop(Dropped::NoHeader, text, lineEnd);
      whole = false;
    } else if (text > p && *text != ';' && *text != '#' && std::find(text, lineEnd, '=') != lineEnd) {
      drop(Dropped::BeforeKey, p, text);
    }
    if (whole) before = lineEndOf(text, lineEnd, before);
    if (lineEnd < end) ++lineEnd;
    if (lineEnd < end && lineEnd[-1] == '\r' && *lineEnd == '\n') ++lineEnd;
    if (whole) out.append(text, static_cast<int>(lineEnd - text));
    p = lineEnd;
  }
  return out;
}

// The settings file, which the start-up takes only with a version.
const QString kVersionKey = QStringLiteral("COMMON/version");
bool isSettingsFile(const QString& path) { return path.section('/', -1) == QLatin1String("serverconfig.dat"); }
const QString kNoVersion = QStringLiteral("has no readable version (empty or damaged)");

// The last settings file read or saved whole with its version, per name.
std::mutex g_heldMutex;
std::unordered_map<QString, QByteArray> g_heldSettings;

void holdSettings(const QString& path, const QByteArray& bytes) {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  g_heldSettings[path] = bytes;
}

// What the user chose that no save has written into the settings file yet
// (its save failed: the file gone, a folder in its place, a folder or disk
// that cannot be written), per name, with the count of its changes: laid
// over the file by every later reader and writer, until a save writes it.
struct Unsaved {
  std::map<QString, QVariant> values;
  unsigned long long generation = 0;
};
std::unordered_map<QString, Unsaved> g_unsaved;  // under g_heldMutex
unsigned long long g_unsavedChanges = 0;          // under g_heldMutex

Unsaved unsavedOf(const QString& path) {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  auto it = g_unsaved.find(path);
  return it == g_unsaved.end() ? Unsaved() : it->second;
}

}  // namespace

void holdNextRead(const QString& path) {
  {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    g_heldSettings.erase(path);
  }
  // Read afresh, not through a shared copy, so that the read is held.
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  g_cache.erase(path);
}

void forgetHeldSettings() {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  g_heldSettings.clear();
  g_unsaved.clear();
}

namespace {

QByteArray heldSettings(const QString& path) {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  auto it = g_heldSettings.find(path);
  return it == g_heldSettings.end() ? QByteArray() : it->second;
}

// A shared copy that is no longer to be handed out: the next reader reads
// the file again.
void dropCachedCopy(const QString& path, const std::shared_ptr<IniFile::Copy>& copy) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  auto it = g_cache.find(path);
  if (it != g_cache.end() && it->second.copy == copy) g_cache.erase(it);
}

bool isLinkToNothing(const QByteArray& name) {
  struct stat st;
  return lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

QString privateCopyFolder() {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  struct stat st;
  if (!g_folder.isEmpty() && getpid() == g_folderOwner &&
      lstat(QFile::encodeName(g_folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
    return g_folder;
  // Made on first use, and again when it has gone (a cleaner of the
  // temporary folder, a runtime folder removed at logout).
  g_folder.clear();
  QStringList bases;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) bases << QFile::decodeName(runtime);
  bases << "/dev/shm" << QDir::tempPath();
  QStringList passedOver;
  for (const QString& base : bases) {
    if (QFile::encodeName(base).size() + 1 + kFolderNameLength + 1 + kLongestCopyName >= PATH_MAX) {
      passedOver << base.left(64) + "... (" + QString::number(QFile::encodeName(base).size()) +
                        " bytes) is too long a name to hold copies";
      continue;
    }
    // Only where no other user can move the folder away and put one of
    // theirs at its name (a runtime folder that is a link another user may
    // change, another user's folder): the gate judges the place and makes
    // the folder there.
    std::string made;
    QString why;
    files::Folder folder = files::makePrivateFolder(base, kFolderPrefix, made, &why);
    if (!folder.ok()) {
      passedOver << base + ": it " + why;
      continue;
    }
    const QByteArray name = QFile::encodeName(base) + "/" + QByteArray(made.c_str());
    if (!markOwner(name)) {
      removeFolderOfFiles(QFile::decodeName(name));
      passedOver << base + ": its owner mark cannot be made";
      continue;
    }
    g_heldFolder = std::move(folder);
    g_folder = QFile::decodeName(name);
    g_folderOwner = getpid();
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(removePrivateFolder); });
    // The first copies of a start: those of killed runs go now, as no
    // atexit of theirs removed them.
    removeFoldersOfEndedRuns(base);
    break;
  }
  g_folderWhy = passedOver.join("; ");
  if (!passedOver.isEmpty())
    LogToDebugFile(DBG_GUI, "IniFile", 3, "private copies: passed over %s", g_folderWhy.toLocal8Bit().constData());
  return g_folder;
}

IniFile::IniFile(const QString& path, Codec codec, Access access) : path_(path), codec_(codec), access_(access) {
  const QByteArray name = QFile::encodeName(path);
  files::OpenFile file = files::openForReading(name.constData());
  found_ = file.found();
  why_ = QString::fromLocal8Bit(file.why().c_str());
  // A link to nothing is no missing file: a file cannot be made in its place.
  if (found_ == files::Found::Missing && isLinkToNothing(name)) {
    found_ = files::Found::Refused;
    why_ = QStringLiteral("is a link to nothing");
  }
  if (file.ok() && file.status().st_size > kMaxConfigFileBytes) {
    found_ = files::Found::Refused;
    why_ = QString("is larger than %1 bytes").arg(kMaxConfigFileBytes);
  }
  files::FileIdentity identity;
  if (found_ == files::Found::Regular) {
    identity = files::identityOf(file.status());
    const struct timespec lookedAt = wallNow();
    std::shared_ptr<Copy> cached;
    QByteArray cachedBytes;
    if (access_ == ReadOnly) {
      std::lock_guard<std::mutex> lock(g_cacheMutex);
      auto it = g_cache.find(path);
      // A copy whose folder has gone is made again.
      if (it != g_cache.end() && ::access(QFile::encodeName(it->second.copy->path).constData(), F_OK) != 0) {
        g_cache.erase(it);
        it = g_cache.end();
      }
      if (it != g_cache.end() && it->second.identity == identity) {
        if (trusted(it->second)) {
          copy_ = it->second.copy;
        } else {
          cached = it->second.copy;
          cachedBytes = it->second.bytes;
        }
      }
    }
    if (copy_ == nullptr) {
      QString reason;
      found_ = files::readAll(file, read_, kMaxConfigFileBytes, &reason);
      if (found_ != files::Found::Regular) why_ = reason;
      if (found_ == files::Found::Regular && cached != nullptr && read_ == cachedBytes) {
        copy_ = cached;
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(path);
        if (it != g_cache.end() && it->second.copy == cached) it->second.checkedAt = lookedAt;
      }
    }
    if (copy_ == nullptr && access_ == ReadOnly && found_ == files::Found::Regular) {
      copy_ = std::make_shared<Copy>(newCopyPath());
      QString whyNot;
      if (!copy_->path.isEmpty() && writeNew(copy_->path, readableRead(), &whyNot)) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        if (g_cache.size() >= kMaxCachedCopies) g_cache.clear();
        g_cache[path] = CachedCopy{identity, copy_, read_, lookedAt};
      } else {
        notRead_ = noCopy(copy_->path, whyNot);
        logNoCopy(name, notRead_);
      }
    }
  }
  settleOnWhatWasRead();
}

IniFile::IniFile(const QString& path, const files::TakenFile& taken, Codec codec)
    : path_(path), codec_(codec), access_(ReadOnly) {
  found_ = taken.found;
  why_ = QString::fromLocal8Bit(taken.why.c_str());
  if (found_ == files::Found::Regular) read_ = taken.bytes;
  // The copy of a reader of the same bytes is shared; else one of its own.
  if (found_ == files::Found::Regular) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    const auto it = g_cache.find(path);
    if (it != g_cache.end() && it->second.bytes == read_ &&
        ::access(QFile::encodeName(it->second.copy->path).constData(), F_OK) == 0)
      copy_ = it->second.copy;
  }
  settleOnWhatWasRead();
}

// What the read found, told where it failed; a copy of its own where none
// is shared, and the settings object on it.
void IniFile::settleOnWhatWasRead() {
  const QByteArray name = QFile::encodeName(path_);
  if (found_ == files::Found::Refused || found_ == files::Found::Failed)
    LogToDebugFile(DBG_GUI, "IniFile", 3, "%s %s, read as empty", name.constData(), why_.toLocal8Bit().constData());
  if (copy_ == nullptr) {
    copy_ = std::make_shared<Copy>(newCopyPath());
    // Where nothing was read the copy is not made: the settings object reads
    // nothing, and a save makes it.
    QString whyNot;
    if (found_ == files::Found::Regular && (copy_->path.isEmpty() || !writeNew(copy_->path, readableRead(), &whyNot))) {
      notRead_ = noCopy(copy_->path, whyNot);
      logNoCopy(name, notRead_);
    }
  }
  useSettings();
}

// The settings object on the copy; a settings file judged against the
// settings held.
void IniFile::useSettings() {
  settings_ = std::make_unique<QSettings>(copy_->path.isEmpty() ? kNoCopy : copy_->path, QSettings::IniFormat);
  applyCodec(*settings_, codec_);
  settingsFile_ = isSettingsFile(path_);
  if (settingsFile_) {
    judgeSettingsFile(!read_.isEmpty());
    layUnsaved();
  }
}

// The copy the settings object reads, made from what was read: what it
// left out is told when the copy is made (blanks and tabs before a line's
// text, an indent, are not).
QByteArray IniFile::readableRead() const {
  const QByteArray name = QFile::encodeName(path_);
  QList<Dropped> dropped;
  const QByteArray bytes = readableLines(read_, &dropped);
  int told = 0;
  for (const Dropped& d : dropped) {
    if (d.where != Dropped::NoHeader && d.bytes.count(' ') + d.bytes.count('\t') == d.bytes.size()) continue;
    if (++told > kDroppedLinesTold) continue;
    const QByteArray shown = shownBytes(d.bytes);
    switch (d.where) {
      case Dropped::BeforeHeader:
        LogToDebugFile(DBG_GUI, "IniFile", 3, "%s, line %d: %s before a group header, dropped", name.constData(),
                       d.line, shown.constData());
        break;
      case Dropped::BeforeKey:
        LogToDebugFile(DBG_GUI, "IniFile", 3, "%s, line %d: %s before a key, dropped", name.constData(), d.line,
                       shown.constData());
        break;
      case Dropped::NoHeader:
        LogToDebugFile(DBG_GUI, "IniFile", 3, "%s, line %d: \"%s\" is no group header (its text does not end in \"]\"), dropped",
                       name.constData(), d.line, shown.constData());
        break;
    }
  }
  if (told > kDroppedLinesTold)
    LogToDebugFile(DBG_GUI, "IniFile", 3, "%s: %d more lines with something dropped", name.constData(),
                   told - kDroppedLinesTold);
  return bytes;
}

// A reader's copy may be shared: it gets one of its own, holding readable,
// and the next reader judges the file again.
void IniFile::useOwnCopy(const QByteArray& readable) {
  settings_.reset();
  dropCachedCopy(path_, copy_);
  copy_ = std::make_shared<Copy>(newCopyPath());
  QString whyNot;
  if (copy_->path.isEmpty() || !writeNew(copy_->path, readable, &whyNot))
    logNoCopy(QFile::encodeName(path_), noCopy(copy_->path, whyNot));
  settings_ = std::make_unique<QSettings>(copy_->path.isEmpty() ? kNoCopy : copy_->path, QSettings::IniFormat);
  applyCodec(*settings_, codec_);
}

// What the user chose and no save has written yet is part of the settings
// the service holds: laid over what this one read, for a reader and a
// writer alike. A writer remembers what its copy held before, so that a
// save that fails can tell what it was to write.
void IniFile::layUnsaved() {
  const Unsaved unsaved = unsavedOf(path_);
  unsavedGeneration_ = unsaved.generation;
  if (access_ == ReadWrite) {
    settings_->sync();
    if (!copy_->path.isEmpty()) files::readWhole(copy_->path, before_, kMaxConfigFileBytes);
  }
  if (unsaved.values.empty()) return;
  if (access_ == ReadOnly) {
    QByteArray bytes;
    if (!copy_->path.isEmpty()) files::readWhole(copy_->path, bytes, kMaxConfigFileBytes);
    useOwnCopy(bytes);
  }
  for (const auto& value : unsaved.values) settings_->setValue(value.first, value.second);
  settings_->sync();
}

bool IniFile::copyHoldsVersion() const { return !settings_->value(kVersionKey).toString().isEmpty(); }

// A settings file read with its version is held, unless it has lost what
// the held one holds (cut while the service ran). One that has lost its
// version or keys since (emptied, cut, removed, a name that holds no file
// any more) is the held one, for a writer and a reader alike: what the
// service runs on is what it holds, never a damaged file as it is. What
// refusal() says is the file's own.
void IniFile::judgeSettingsFile(bool freshlyRead) {
  const QByteArray held = heldSettings(path_);
  QString loss;
  if (copyHoldsVersion()) {
    if (!freshlyRead) return;
    loss = held.isEmpty() ? QString() : lossSince(held, read_);
    if (loss.isEmpty()) {
      holdSettings(path_, read_);
      return;
    }
  } else {
    // A file that could not be read here has lost nothing.
    lostVersion_ = found_ == files::Found::Regular && notRead_.isEmpty();
    loss = !notRead_.isEmpty()                 ? notRead_
           : found_ == files::Found::Regular   ? kNoVersion
           : found_ == files::Found::Missing ? QStringLiteral("has gone")
                                             : why_;
  }
  if (held.isEmpty()) return;
  LogToDebugFile(DBG_GUI, "IniFile", 3, "%s %s since it was read: the settings held stand in its place",
                 QFile::encodeName(path_).constData(), loss.toLocal8Bit().constData());
  if (access_ == ReadWrite) {
    writeCopy(readableLines(held), true);
    settings_->sync();
    return;
  }
  useOwnCopy(readableLines(held));
}

QString IniFile::refusal() const {
  if (found_ == files::Found::Refused || found_ == files::Found::Failed) return why_;
  return lostVersion_ ? kNoVersion : QString();
}

IniFile::~IniFile() {
  // The settings object first: its copy may go with it.
  settings_.reset();
}

void IniFile::writeCopy(const QByteArray& bytes, bool newTime) {
  if (copy_->path.isEmpty()) return;
  struct stat before;
  const QByteArray name = QFile::encodeName(copy_->path);
  const bool had = stat(name.constData(), &before) == 0;
  writeNew(copy_->path, bytes);
  if (newTime && had) {
    // The settings object reads its file again before a sync only when the
    // file's size or time changed: a file of the same size rewritten within
    // the same millisecond must show a new time.
    struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    times[1].tv_sec += 1;
    utimensat(AT_FDCWD, name.constData(), times, 0);
  }
}

QByteArray IniFile::contents() {
  settings_->sync();
  QByteArray bytes;
  if (!copy_->path.isEmpty()) files::readWhole(copy_->path, bytes, kMaxConfigFileBytes);
  return bytes;
}

bool IniFile::save(QString* why) {
  const auto fail = [&](const QString& text) {
    if (why != nullptr) *why = text;
    holdUnsaved();
    return false;
  };
  if (access_ != ReadWrite) {
    if (why != nullptr) *why = "was opened for reading only";
    return false;
  }
  if (void (*hook)(const QString&) = g_betweenReadAndSave.load()) hook(path_);
  // A file that could not be read would be replaced by the keys set here
  // alone.
  if (found_ == files::Found::Refused || found_ == files::Found::Failed) return fail(why_);
  // Nor one that was there and could not be read here.
  if (!notRead_.isEmpty()) return fail(notRead_);
  if (copy_->path.isEmpty()) return fail("has no private copy to be saved from");
  QByteArray now;
  QString reason;
  const files::Found foundNow = files::readWhole(path_, now, kMaxConfigFileBytes, &reason);
  if (foundNow == files::Found::Refused || foundNow == files::Found::Failed) return fail(reason);
  const QByteArray readableNow = readableLines(now);
  if (now != read_) {
    // Saved by another writer since it was read: the keys set here are laid
    // over what it holds now, but only over a file that still holds
    // whole what the copy holds (for a settings file, the settings held):
    // one that has lost its version, a group, a key or the end of its last
    // line since (emptied, cut, removed) is written whole from the copy.
    const QByteArray held = settingsFile_ ? heldSettings(path_) : QByteArray();
    const QByteArray whole = held.isEmpty() ? read_ : held;
    // A version lost is a key lost: the whole copy holds it.
    QString loss;
    if (foundNow != files::Found::Regular) {
      loss = "has gone";
    } else if (!whole.isEmpty()) {
      loss = lossSince(whole, now);
    }
    const bool keep = !loss.isEmpty() && (settingsFile_ ? copyHoldsVersion() : !read_.isEmpty());
    if (keep) {
      LogToDebugFile(DBG_GUI, "IniFile", 3, "%s %s since it was read: written whole from the settings held",
                     QFile::encodeName(path_).constData(), loss.toLocal8Bit().constData());
    } else {
      writeCopy(readableNow, true);
      read_ = now;
      before_ = readableNow;
    }
  }
  settings_->sync();
  if (settings_->status() == QSettings::AccessError) return fail("has a private copy that cannot be written");
  QByteArray bytes;
  const files::Found copied = files::readWhole(copy_->path, bytes, kMaxConfigFileBytes, &reason);
  if (copied != files::Found::Regular && copied != files::Found::Missing)
    return fail("has a private copy that cannot be read (" + reason + ")");
  if (bytes == readableNow && (foundNow == files::Found::Regular || bytes.isEmpty())) {
    unsavedWritten();
    return true;
  }
  if (!files::replaceFile(path_, bytes, &reason)) return fail(reason);
  read_ = bytes;
  if (settingsFile_ && copyHoldsVersion()) holdSettings(path_, bytes);
  unsavedWritten();
  return true;
}

// The file holds now what was laid over it: nothing is left unsaved, unless
// another writer's save failed meanwhile.
void IniFile::unsavedWritten() {
  if (!settingsFile_) return;
  std::lock_guard<std::mutex> lock(g_heldMutex);
  auto it = g_unsaved.find(path_);
  if (it != g_unsaved.end() && it->second.generation == unsavedGeneration_) g_unsaved.erase(it);
}

namespace {

// What look finds in readable bytes (as readableLines makes them), read by
// a settings object of their own from a scratch copy; empty where none can
// be made.
template <typename Result, typename Look>
Result readScratch(const QByteArray& readable, Codec codec, Look look) {
  const QString scratch = newCopyPath();
  if (scratch.isEmpty() || !writeNew(scratch, readable)) return Result();
  Result result;
  {
    QSettings settings(scratch, QSettings::IniFormat);
    applyCodec(settings, codec);
    result = look(settings);
  }
  files::removeFile(scratch);
  return result;
}

using Values = std::map<QString, QVariant>;

// The values of now (readable bytes, as readableLines makes them) that
// before lacks or holds with another value.
Values valuesChanged(const QByteArray& before, const QByteArray& now, Codec codec) {
  const auto valuesIn = [codec](const QByteArray& readable) {
    return readScratch<Values>(readable, codec, [](QSettings& s) {
      Values values;
      for (const QString& key : s.allKeys()) values[key] = s.value(key);
      return values;
    });
  };
  const Values was = valuesIn(before);
  Values changed;
  for (const auto& value : valuesIn(now)) {
    const auto found = was.find(value.first);
    if (found == was.end() || found->second != value.second) changed.insert(value);
  }
  return changed;
}

}  // namespace

QStringList IniFile::keysIn(const QByteArray& readable) const {
  return readScratch<QStringList>(readable, codec_, [](QSettings& s) { return s.allKeys(); });
}

void IniFile::holdUnsaved() {
  if (!settingsFile_ || access_ != ReadWrite) return;
  // Every key whose value differs from what the copy held before: what was
  // laid over it and not changed since, and what was set here.
  Values chosen = valuesChanged(before_, contents(), codec_);
  std::lock_guard<std::mutex> lock(g_heldMutex);
  Unsaved& unsaved = g_unsaved[path_];
  // What this one laid over its copy is what it holds now; where another
  // writer's save failed since, what that one held stays beside it.
  if (unsaved.generation == unsavedGeneration_) {
    unsaved.values = std::move(chosen);
  } else {
    for (auto& value : chosen) unsaved.values[value.first] = value.second;
  }
  unsaved.generation = ++g_unsavedChanges;
  unsavedGeneration_ = unsaved.generation;
  if (unsaved.values.empty()) g_unsaved.erase(path_);
}

void holdChoicesOf(const QString& path, const QByteArray& bytes) {
  QByteArray file;
  files::readWhole(path, file, kMaxConfigFileBytes);
  const Values chosen = valuesChanged(readableLines(file), readableLines(bytes), Codec::System);
  std::lock_guard<std::mutex> lock(g_heldMutex);
  if (chosen.empty()) return;
  Unsaved& unsaved = g_unsaved[path];
  for (auto& value : chosen) unsaved.values[value.first] = value.second;
  unsaved.generation = ++g_unsavedChanges;
}

QString settingsVersionIn(const QByteArray& bytes) {
  return readScratch<QString>(readableLines(bytes), Codec::System,
                              [](QSettings& s) { return s.value(kVersionKey).toString(); });
}

QStringList settingsKeysIn(const QByteArray& bytes) {
  return readScratch<QStringList>(readableLines(bytes), Codec::System, [](QSettings& s) { return s.allKeys(); });
}

void forEachKeyLine(const QByteArray& bytes,
                    const std::function<void(const QString& group, const QString& key, const QByteArray& line)>& visit) {
  QString group;
  for (const QByteArray& line : bytes.split('\n')) {
    const QByteArray text = line.trimmed();
    if (text.startsWith('[') && text.endsWith(']')) {
      group = QString::fromUtf8(text.mid(1, text.size() - 2));
      continue;
    }
    const int equals = text.indexOf('=');
    if (equals <= 0 || text.startsWith(';') || text.startsWith('#')) continue;
    const QString name = QString::fromUtf8(text.left(equals).trimmed());
    visit(group, group.isEmpty() || group == QLatin1String("General") ? name : group + "/" + name, text);
  }
}

QStringList settingsKeysInOrder(const QByteArray& bytes) {
  const QByteArray readable = readableLines(bytes);
  const QStringList read = readScratch<QStringList>(readable, Codec::System, [](QSettings& s) { return s.allKeys(); });
  const QSet<QString> known(read.begin(), read.end());
  QStringList ordered;
  QSet<QString> placed;
  forEachKeyLine(readable, [&](const QString&, const QString& key, const QByteArray&) {
    // A name the INI reader spells otherwise (escaped letters) has no place.
    if (known.contains(key) && !placed.contains(key)) {
      ordered << key;
      placed.insert(key);
    }
  });
  return ordered;
}

// What the file's bytes now have lost of whole (both as read from the
// file): the keys whole holds that now lacks, the line end of its last
// line (a file cut inside a value, which the INI reader would take as it
// is), or, for the settings file, the version whole holds (another
// version's file, which this build's next start would refuse); empty when
// now holds them all.
QString IniFile::lossSince(const QByteArray& whole, const QByteArray& now) const {
  if (now == whole) return QString();
  if (!now.isEmpty() && !now.endsWith('\n') && !now.endsWith('\r')) return "was cut inside its last line";
  if (settingsFile_) {
    const QString held = settingsVersionIn(whole);
    const QString present = settingsVersionIn(now);
    if (!held.isEmpty() && !present.isEmpty() && present != held)
      return QString("holds the settings of version %1, not %2").arg(present, held);
  }
  const QString lost = keysLacking(keysIn(readableLines(now)), keysIn(readableLines(whole)));
  return lost.isEmpty() ? QString() : "has lost " + lost + " it held";
}

QString keysLacking(const QStringList& held, const QStringList& expected) {
  const QSet<QString> present(held.begin(), held.end());
  QStringList lacking;
  for (const QString& key : expected) {
    if (!present.contains(key)) lacking << key;
  }
  if (lacking.isEmpty()) return QString();
  return QString("%1 of the %2 keys (%3%4)")
      .arg(lacking.size())
      .arg(expected.size())
      .arg(lacking.mid(0, 3).join(", "), lacking.size() > 3 ? ", ..." : "");
}

}  // namespace tessaly::settings
