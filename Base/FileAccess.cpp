// The gate's operations: open, read, write in place, replace, rename,
// remove, folders opened and made, modes given. What they decide from (the
// rule, the walk, permissions, the ACL form) lives in the other
// FileAccess*.cpp files, through Base/FileAccessInternal.h.

#include "Base/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <utility>

#include "Base/FileAccessInternal.h"
#include "Base/ProcessStart.h"

namespace tessaly::files {

namespace detail {

std::string errorText(int error) { return std::strerror(error); }

bool failWith(QString* why, const std::string& text) {
  if (why != nullptr) *why = QString::fromLocal8Bit(text.c_str());
  return false;
}

namespace {

std::atomic<void (*)(const char*)> g_betweenLookAndUse{nullptr};
std::atomic<void (*)(int, const char*)> g_betweenMakeAndUse{nullptr};

}  // namespace

void betweenLookAndUse(const char* path) {
  if (void (*hook)(const char*) = g_betweenLookAndUse.load()) hook(path);
}

void betweenMakeAndUse(int folder, const std::string& name) {
  if (void (*hook)(int, const char*) = g_betweenMakeAndUse.load()) hook(folder, name.c_str());
}

// count bytes of the kernel's random source as hexadecimal digits after
// prefix, in name: a name no one can foresee and so take first. False where
// that source gives nothing.
bool unforeseeableName(const std::string& prefix, size_t count, std::string& name) {
  unsigned char bytes[16];
  count = std::min(count, sizeof bytes);
  size_t have = 0;
  while (have < count) {
    const ssize_t n = getrandom(bytes + have, count - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    have += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  name = prefix;
  for (size_t i = 0; i < count; ++i) {
    name += kHex[bytes[i] >> 4];
    name += kHex[bytes[i] & 15];
  }
  return true;
}

bool holdMade(int folder, const std::string& name, int fd) {
  struct stat made;
  struct stat now;
  return flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &made) == 0 &&
         fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
         now.st_ino == made.st_ino;
}

}  // namespace detail

using namespace detail;

namespace {

// Regular files ignore O_NONBLOCK; it is cleared all the same, so that the
// descriptor behaves like any other once it has been checked.
void blockingAgain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

OpenFile checkedOpen(int fd, bool throughLink) {
  struct stat opened = {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    // Something else took the name between the look and the open.
    close(fd);
    return OpenFile(Found::Refused, refusal(opened, throughLink));
  }
  blockingAgain(fd);
  return OpenFile(fd, opened);
}

// Why the open of the regular file found at place failed with error: a
// socket, a folder or a pipe without a reader may have taken its place
// since the look.
OpenFile failedOpen(const Place& place, int error) {
  struct stat now;
  if (fstatat(place.folder.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode))
    return OpenFile(Found::Refused, refusal(now, place.throughLink));
  return OpenFile(Found::Failed, "cannot be opened (" + errorText(error) + ")");
}

// A name for a new file beside base, in its folder, that no one else can
// foresee: 64 random bits. Empty where the random source gives nothing.
std::string newFileName(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  char prefix[64];
  snprintf(prefix, sizeof prefix, ".new-%d-%u-", static_cast<int>(getpid()), counter.fetch_add(1));
  std::string name;
  if (!unforeseeableName("." + base + prefix, 8, name)) return {};
  return name;
}

using Walker = std::function<Place(bool followLast)>;

// use: Use::Take, or Use::Replace for a file read to be replaced at once
// (this user's own with other names is opened too).
OpenFile openForReadingAt(const Walker& walkTo, const char* what, Use use = Use::Take) {
  // Twice at most: a name taken by something else between the look and the
  // open is looked at again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Place place = walkTo(true);
    switch (place.reached) {
      case Place::Name:
        break;
      case Place::Nothing:
      case Place::LinkToNothing:
        return OpenFile(Found::Missing, "does not exist");
      case Place::LinkOfOthers:
      case Place::FolderOfOthers:
      case Place::FolderRefused:
        return OpenFile(Found::Refused, stoppedShort(place));
      case Place::Error:
        if (place.error == ENOENT || place.error == ENOTDIR) return OpenFile(Found::Missing, "does not exist");
        return OpenFile(Found::Failed, "cannot be looked at (" + errorText(place.error) + ")");
    }
    // A device is never opened: an open alone may act (a tape rewinds, a
    // terminal becomes the controlling one), and a pipe's open would wait.
    if (!S_ISREG(place.st.st_mode)) return OpenFile(Found::Refused, refusal(place.st, place.throughLink));
    betweenLookAndUse(what);
    const int fd = openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return failedOpen(place, errno);
    }
    OpenFile file = checkedOpen(fd, place.throughLink);
    // Judged on what was opened, whatever the name held at the look.
    const std::string why = file.ok() ? judged(sharingOf(place.folder.get()), file.status(), use) : std::string();
    if (!why.empty()) return OpenFile(Found::Refused, why);
    return file;
  }
  return OpenFile(Found::Failed, "keeps changing while it is opened");
}

OpenFile openForWritingAt(const Walker& walkTo, const char* what, Write how, mode_t mode, Links links) {
  const int append = how == Write::Append ? O_APPEND : 0;
  // Twice at most: a name made, removed or taken by something else between
  // the look and the open is looked at again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Place place = walkTo(links == Links::Follow);
    switch (place.reached) {
      case Place::Name:
        break;
      case Place::Nothing: {
        // O_EXCL makes the file here, never at the end of a link.
        const int fd = makeFileClosed(place.folder.get(), place.name, O_WRONLY | O_NONBLOCK | append);
        if (fd < 0) {
          if (errno == EEXIST) continue;
          return OpenFile(Found::Failed, "cannot be made (" + errorText(errno) + ")");
        }
        betweenMakeAndUse(place.folder.get(), place.name);
        openUpMade(fd, place.folder.get(), mode);
        betweenMakeAndUse(place.folder.get(), place.name);
        return checkedOpen(fd, false);
      }
      case Place::LinkToNothing:
        // Followed, it would make a file elsewhere.
        return OpenFile(Found::Refused, "is a link to nothing");
      case Place::LinkOfOthers:
      case Place::FolderOfOthers:
      case Place::FolderRefused:
        return OpenFile(Found::Refused, stoppedShort(place));
      case Place::Error:
        if (place.error == ENOENT) return OpenFile(Found::Failed, "cannot be made (" + errorText(place.error) + ")");
        return OpenFile(Found::Failed, "cannot be looked at (" + errorText(place.error) + ")");
    }
    if (S_ISLNK(place.st.st_mode)) return OpenFile(Found::Refused, "is a link");
    if (!S_ISREG(place.st.st_mode)) return OpenFile(Found::Refused, refusal(place.st, place.throughLink));
    betweenLookAndUse(what);
    const int fd = openat(place.folder.get(), place.name.c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | append);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return failedOpen(place, errno);
    }
    OpenFile file = checkedOpen(fd, place.throughLink);
    // Judged on what was opened, whatever the name held at the look, before
    // anything is written or emptied: a second name that another user made
    // for someone else's file, or another user's file, is not written.
    const std::string why = file.ok() ? judged(sharingOf(place.folder.get()), file.status(), Use::Change) : std::string();
    if (!why.empty()) return OpenFile(Found::Refused, why);
    if (file.ok() && how == Write::Empty && ftruncate(file.fd(), 0) != 0)
      return OpenFile(Found::Failed, "cannot be emptied (" + errorText(errno) + ")");
    return file;
  }
  return OpenFile(Found::Failed, "keeps changing while it is opened");
}

// seen, where given, is what the caller saw at the name: the replace acts
// only while the name still holds it; made, where given, is the new file.
bool replaceAt(const Walker& walkTo, const QByteArray& bytes, QString* why, bool forThisUserAlone = false,
               const EntrySeen* seen = nullptr, EntrySeen* made = nullptr) {
  // Through a link that this user may trust, the file it leads to is
  // replaced and the link kept; a link to anything else is left alone.
  const Place place = walkTo(true);
  switch (place.reached) {
    case Place::Name:
    case Place::Nothing:
      break;
    case Place::LinkToNothing:
      return failWith(why, "is a link to nothing");
    case Place::LinkOfOthers:
    case Place::FolderOfOthers:
    case Place::FolderRefused:
      return failWith(why, stoppedShort(place));
    case Place::Error:
      if (place.error == ENOENT)
        return failWith(why, "cannot be replaced: no new file can be made beside it (" + errorText(place.error) + ")");
      return failWith(why, "cannot be looked at (" + errorText(place.error) + ")");
  }
  const bool existed = place.reached == Place::Name;
  if (seen != nullptr && (seen->present != existed || (existed && !seen->is(place.st))))
    return failWith(why, kNoLongerWhatWasSeen);
  if (existed && !S_ISREG(place.st.st_mode)) return failWith(why, refusal(place.st, place.throughLink));
  const int folder = place.folder.get();
  const char* target = place.name.c_str();
  const Sharing sharing = sharingOf(folder);
  // The old file, held: every judgement of it is made on what is held, and
  // it is replaced only while the name still holds it.
  Descriptor old;
  struct stat st = {};
  // Where the old file is the user's own (or root keeps its owner's), the
  // new one starts from its permissions; else from none of another user's.
  bool keepOld = false;
  uid_t owner = static_cast<uid_t>(-1);
  if (existed) {
    old = Descriptor(openat(folder, target, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (old.get() < 0 || fstat(old.get(), &st) != 0) return failWith(why, "keeps changing while it is replaced");
    if (!S_ISREG(st.st_mode)) return failWith(why, refusal(st, place.throughLink));
    if (seen != nullptr && !seen->is(st)) return failWith(why, kNoLongerWhatWasSeen);
    const std::string refused = judged(sharing, st, Use::Replace);
    if (!refused.empty()) return failWith(why, refused);
    // A file its owner made read-only stays as it is, as it would for a
    // write in place.
    const int access = faccessat(AT_FDCWD, throughDescriptor(old.get()).c_str(), W_OK, AT_EACCESS);
    if (access != 0) return failWith(why, "cannot be written (" + errorText(errno) + ")");
    // Root keeps the old owner only where no one else may write the folder:
    // elsewhere the old file may be one another user placed.
    if (geteuid() == 0 && st.st_uid != 0 && onlyWritableBy(sharing, st.st_uid)) owner = st.st_uid;
    // One with other names may be any file of its owner's: its permissions
    // were no choice for this one.
    keepOld = (st.st_uid == geteuid() || owner != static_cast<uid_t>(-1)) && st.st_nlink == 1;
  }

  std::string fresh;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fresh = newFileName(place.name);
    if (fresh.empty()) {
      errno = EAGAIN;
      break;
    }
    fd = makeFileClosed(folder, fresh, O_WRONLY);
    if (fd < 0 && errno != EEXIST) break;
    if (fd >= 0 && !holdMade(folder, fresh, fd)) {
      close(fd);
      fd = -1;
      errno = EEXIST;
    }
  }
  if (fd < 0) return failWith(why, "cannot be replaced: no new file can be made beside it (" + errorText(errno) + ")");
  betweenMakeAndUse(folder, fresh);
  if (forThisUserAlone) {
    // Left as made: for this user alone.
  } else if (keepOld) {
    if (owner != static_cast<uid_t>(-1)) (void)!fchown(fd, owner, static_cast<gid_t>(-1));
    takeFolderGroup(fd, sharing, st.st_gid);
    leaveToWriters(fd, sharing, permissionsOf(old.get(), st));
  } else if (existed && st.st_nlink > 1) {
    // A file with other names given this one name again: whoever made its
    // other names chose which file it is, so what it gave is the most the
    // new one may give.
    openUpInPlaceOf(fd, folder, old.get(), st);
  } else {
    openUpMade(fd, folder, 0666);
  }
  betweenMakeAndUse(folder, fresh);
  const bool written = writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) && fsync(fd) == 0;
  const int writeError = errno;
  struct stat madeSt = {};
  if (made != nullptr) *made = fstat(fd, &madeSt) == 0 ? EntrySeen::of(madeSt) : EntrySeen();
  // Its lock stays held through a second descriptor until the rename is
  // done: a start beside this run never takes it for a killed run's.
  const Descriptor held(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (close(fd) != 0 || !written) {
    const int error = written ? errno : writeError;
    unlinkat(folder, fresh.c_str(), 0);
    return failWith(why, "cannot be written whole (" + errorText(error) + "), the old file is kept");
  }
  // A test may stop the process here, its new file made, held and written,
  // the rename not yet done, to kill it there.
  tessaly::process::HoldForTestAt(("replace " + place.name).c_str());
  betweenLookAndUse(target);
  // Looked at again just before the rename: a name that took something
  // else meanwhile is not replaced.
  struct stat now;
  const bool present = fstatat(folder, target, &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (seen != nullptr && (present ? !seen->present || !seen->is(now) : seen->present)) {
    unlinkat(folder, fresh.c_str(), 0);
    return failWith(why, kNoLongerWhatWasSeen);
  }
  if ((present && !S_ISREG(now.st_mode)) || (!present && errno != ENOENT)) {
    unlinkat(folder, fresh.c_str(), 0);
    return failWith(why, std::string("is ") + (present ? kindOf(now.st_mode) : "not to be looked at"));
  }
  if (present && (!existed || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
    unlinkat(folder, fresh.c_str(), 0);
    return failWith(why, "keeps changing while it is replaced");
  }
  int renamed = -1;
  if (!present) {
    // Nothing there: nothing that comes meanwhile is replaced either.
    renamed = renameat2(folder, fresh.c_str(), folder, target, RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) renamed = renameat(folder, fresh.c_str(), folder, target);
  } else {
    renamed = renameat(folder, fresh.c_str(), folder, target);
  }
  if (renamed != 0) {
    const int error = errno;
    unlinkat(folder, fresh.c_str(), 0);
    return failWith(why, "cannot be replaced (" + errorText(error) + ")");
  }
  // The rename itself reaches the disk with its folder.
  const int dir = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

OpenFile::OpenFile(int fd, const struct stat& st) : fd_(fd), found_(Found::Regular), st_(st) {}

OpenFile::OpenFile(OpenFile&& other) noexcept { *this = std::move(other); }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    found_ = other.found_;
    st_ = other.st_;
    why_ = std::move(other.why_);
    other.fd_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) close(fd_);
}

int OpenFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

FILE* OpenFile::toStream(const char* mode) {
  if (fd_ < 0) return nullptr;
  FILE* stream = fdopen(fd_, mode);
  if (stream != nullptr) fd_ = -1;
  return stream;
}

const char* kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a link";
  return "an unknown kind of file";
}

OpenFile openForReading(const char* path) {
  return openForReadingAt([path](bool followLast) { return walk(path, followLast); }, path);
}

OpenFile openOwnWithOtherNames(const char* path, bool& otherNames) {
  OpenFile file = openForReadingAt([path](bool followLast) { return walk(path, followLast); }, path, Use::Replace);
  otherNames = false;
  if (!file.ok()) return file;
  // The rule refuses it for any other use: it has other names in a
  // folder others may write.
  std::string name;
  const Folder folder = Folder::holding(QFile::decodeName(path), name);
  otherNames = file.status().st_nlink > 1 && (!folder.ok() || folder.othersMayWrite());
  return file;
}

OpenFile openForWriting(const char* path, Write how, mode_t mode, Links links) {
  return openForWritingAt([path](bool followLast) { return walk(path, followLast); }, path, how, mode, links);
}

Found readWhole(const QString& path, QByteArray& bytes, qint64 maxBytes, QString* why) {
  bytes.clear();
  // A QByteArray holds less than 2 GB.
  maxBytes = std::min<qint64>(std::max<qint64>(maxBytes, 0), (qint64(1) << 30));
  if (path.startsWith(QLatin1String(":/"))) {
    QFile resource(path);
    if (!resource.exists()) return Found::Missing;
    if (!resource.open(QIODevice::ReadOnly)) {
      failWith(why, "cannot be opened");
      return Found::Failed;
    }
    bytes = resource.read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
      bytes.clear();
      failWith(why, "is larger than " + std::to_string(maxBytes) + " bytes");
      return Found::Refused;
    }
    return Found::Regular;
  }
  OpenFile file = openForReading(QFile::encodeName(path).constData());
  if (!file.ok()) {
    failWith(why, file.why());
    return file.found();
  }
  return readAll(file, bytes, maxBytes, why);
}

Found readAll(OpenFile& file, QByteArray& bytes, qint64 maxBytes, QString* why) {
  bytes.clear();
  maxBytes = std::min<qint64>(std::max<qint64>(maxBytes, 0), (qint64(1) << 30));
  const auto tooLarge = [&] {
    bytes.clear();
    failWith(why, "is larger than " + std::to_string(maxBytes) + " bytes");
    return Found::Refused;
  };
  if (!file.ok()) return file.found();
  if (file.status().st_size > maxBytes) return tooLarge();
  // The size said is only a hint: the file may grow while it is read.
  bytes.resize(static_cast<int>(std::max<qint64>(file.status().st_size, 0) + 1));
  qint64 have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > maxBytes) return tooLarge();
      bytes.resize(static_cast<int>(std::min<qint64>(maxBytes + 1, have * 2 + 4096)));
    }
    const ssize_t n = read(file.fd(), bytes.data() + have, static_cast<size_t>(bytes.size() - have));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      bytes.clear();
      failWith(why, "cannot be read (" + errorText(error) + ")");
      return Found::Failed;
    }
    if (n == 0) break;
    have += n;
  }
  if (have > maxBytes) return tooLarge();
  bytes.resize(static_cast<int>(have));
  return Found::Regular;
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString* why) {
  const QByteArray name = QFile::encodeName(path);
  return replaceAt([&name](bool followLast) { return walk(name.constData(), followLast); }, bytes, why);
}

bool replaceOwnFile(const QString& path, const QByteArray& bytes, QString* why) {
  const QByteArray name = QFile::encodeName(path);
  return replaceAt([&name](bool followLast) { return walk(name.constData(), followLast); }, bytes, why, true);
}

void setBetweenLookAndUse(void (*hook)(const char* path)) { g_betweenLookAndUse.store(hook); }

void setBetweenMakeAndUse(void (*hook)(int folder, const char* name)) { g_betweenMakeAndUse.store(hook); }

bool copyFile(const QString& from, const QString& to, qint64 maxBytes, QString* why) {
  QByteArray bytes;
  QString reason;
  if (readWhole(from, bytes, maxBytes, &reason) != Found::Regular) {
    if (why != nullptr) *why = from + " " + (reason.isEmpty() ? QString("cannot be read") : reason);
    return false;
  }
  if (!replaceFile(to, bytes, &reason)) {
    if (why != nullptr) *why = to + " " + reason;
    return false;
  }
  return true;
}

const char kNoLongerWhatWasSeen[] = "is no longer what was there when it was read";

EntrySeen EntrySeen::of(const struct stat& st) {
  EntrySeen seen;
  seen.present = true;
  seen.device = st.st_dev;
  seen.inode = st.st_ino;
  seen.kind = st.st_mode & S_IFMT;
  return seen;
}

EntrySeen EntrySeen::heldBy(int fd, const struct stat& st) {
  EntrySeen seen = of(st);
  seen.held = std::shared_ptr<const int>(new int(fd), [](const int* held) {
    if (*held >= 0) close(*held);
    delete held;
  });
  return seen;
}

bool EntrySeen::is(const struct stat& st) const {
  return present && st.st_dev == device && st.st_ino == inode && (st.st_mode & S_IFMT) == kind;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
         same(changed, other.changed);
}

FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}

namespace {

bool oneName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string notOneName(const std::string& name) { return "\"" + name + "\" is no name of an entry"; }

// Holds the entry name of folder fd itself (a link is not followed) and
// judges it for a change; it is acted on by name only while the name still
// holds what was judged. Empty where it may be changed, else why not (done:
// "renamed", "removed", for the text of an entry that cannot be looked at).
// seen, where given, is what the caller saw at the name: anything else
// there is not changed.
std::string judgedForChange(int fd, const std::string& name, const char* done, const EntrySeen* seen = nullptr) {
  const Descriptor entry(openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (entry.get() < 0 || fstat(entry.get(), &st) != 0) {
    if (seen != nullptr && errno == ENOENT) return kNoLongerWhatWasSeen;
    return std::string("cannot be ") + done + " (" + errorText(errno) + ")";
  }
  if (seen != nullptr && !seen->is(st)) return kNoLongerWhatWasSeen;
  const std::string why = judged(sharingOf(fd), st, Use::Change);
  if (!why.empty()) return why;
  betweenLookAndUse(name.c_str());
  struct stat now;
  if (fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return seen != nullptr ? std::string(kNoLongerWhatWasSeen) : std::string("keeps changing while it is ") + done;
  return {};
}

}  // namespace

Folder::Folder(int fd, bool wayChangeable) : fd_(fd), wayChangeable_(wayChangeable) {
  if (fd_ >= 0 && fstat(fd_, &st_) != 0) {
    why_ = "cannot be looked at (" + errorText(errno) + ")";
    close(fd_);
    fd_ = -1;
  }
}

Folder Folder::refused(std::string why) {
  Folder folder;
  folder.why_ = std::move(why);
  return folder;
}

Folder::Folder(Folder&& other) noexcept { *this = std::move(other); }

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    if (held_ >= 0) close(held_);
    held_ = std::exchange(other.held_, -1);
    wayChangeable_ = other.wayChangeable_;
    refusedForAnotherUser_ = other.refusedForAnotherUser_;
    st_ = other.st_;
    why_ = std::move(other.why_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) close(fd_);
  if (held_ >= 0) close(held_);
}

Folder Folder::open(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const Place place = walk(name.constData(), true);
  std::string why;
  const int fd = openFolderAt(place, why);
  if (fd < 0) {
    Folder folder = refused(why);
    folder.refusedForAnotherUser_ =
        place.reached == Place::LinkOfOthers || place.reached == Place::FolderOfOthers ||
        place.reached == Place::FolderRefused ||
        (place.reached == Place::Name && S_ISDIR(place.st.st_mode) && place.st.st_uid != geteuid());
    return folder;
  }
  return Folder(fd, wayChangeableBelow(place));
}

Folder Folder::holding(const QString& path, std::string& name) {
  const QByteArray encoded = QFile::encodeName(path);
  Place place = walk(encoded.constData(), false);
  name.clear();
  if (place.reached != Place::Name && place.reached != Place::Nothing) return refused(noFolder(place));
  name = place.name == "." ? std::string() : place.name;
  Folder folder(place.folder.get() < 0 ? -1 : dup(place.folder.get()), place.wayChangeable);
  fcntl(folder.fd_, F_SETFD, FD_CLOEXEC);
  return folder;
}

Folder Folder::make(const QString& path, mode_t mode) {
  std::string name;
  Folder holder = holding(path, name);
  if (!holder.ok()) return holder;
  if (name.empty()) return open(path);
  return holder.makeSub(name, mode);
}

bool Folder::othersMayWrite() const { return ok() && detail::othersMayWrite(sharingOf(fd_)); }

bool Folder::lookAt(const std::string& name, struct stat& st) const {
  return ok() && oneName(name) && fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> Folder::names() const {
  std::vector<std::string> found;
  if (!ok()) return found;
  const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return found;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return found;
  }
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) found.emplace_back(entry->d_name);
  }
  closedir(dir);
  return found;
}

OpenFile Folder::openForReading(const std::string& name) const {
  if (!ok()) return OpenFile(Found::Failed, why_);
  if (!oneName(name)) return OpenFile(Found::Failed, notOneName(name));
  return openForReadingAt([this, &name](bool followLast) { return walkIn(fd_, wayChangeable_, name, followLast); },
                          name.c_str());
}

OpenFile Folder::openForWriting(const std::string& name, Write how, mode_t mode, Links links) const {
  if (!ok()) return OpenFile(Found::Failed, why_);
  if (!oneName(name)) return OpenFile(Found::Failed, notOneName(name));
  return openForWritingAt([this, &name](bool followLast) { return walkIn(fd_, wayChangeable_, name, followLast); },
                          name.c_str(), how, mode, links);
}

bool Folder::replace(const std::string& name, const QByteArray& bytes, QString* why) const {
  if (!ok()) return failWith(why, why_);
  if (!oneName(name)) return failWith(why, notOneName(name));
  return replaceAt([this, &name](bool followLast) { return walkIn(fd_, wayChangeable_, name, followLast); }, bytes,
                   why);
}

namespace {

// Renames the entry from of folder to to, never over something that is
// there; with seen, only while from still holds it.
bool renameIn(const Folder& folder, const std::string& from, const std::string& to, QString* why, const EntrySeen* seen) {
  if (!folder.ok()) return failWith(why, folder.why());
  if (!oneName(from)) return failWith(why, notOneName(from));
  if (!oneName(to)) return failWith(why, notOneName(to));
  const int fd = folder.fd();
  const std::string refused = judgedForChange(fd, from, "renamed", seen);
  if (!refused.empty()) return failWith(why, refused);
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return failWith(why, "cannot be renamed: " + to + " is taken");
  if (errno != EINVAL) return failWith(why, "cannot be renamed (" + errorText(errno) + ")");
  // A file system without the no-replace rename: looked at just before.
  struct stat st;
  if (fstatat(fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return failWith(why, "cannot be renamed: " + to + " is taken");
  if (renameat(fd, from.c_str(), fd, to.c_str()) != 0) return failWith(why, "cannot be renamed (" + errorText(errno) + ")");
  return true;
}

}  // namespace

bool Folder::rename(const std::string& from, const std::string& to, QString* why) const {
  return renameIn(*this, from, to, why, nullptr);
}

bool Folder::remove(const std::string& name, QString* why) const {
  if (!ok()) return failWith(why, why_);
  if (!oneName(name)) return failWith(why, notOneName(name));
  const std::string refused = judgedForChange(fd_, name, "removed");
  if (!refused.empty()) return failWith(why, refused);
  if (unlinkat(fd_, name.c_str(), 0) != 0) return failWith(why, "cannot be removed (" + errorText(errno) + ")");
  return true;
}

bool Folder::removeFolder(const std::string& name, QString* why) const {
  if (!ok()) return failWith(why, why_);
  if (!oneName(name)) return failWith(why, notOneName(name));
  const std::string refused = judgedForChange(fd_, name, "removed");
  if (!refused.empty()) return failWith(why, refused);
  if (unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) return failWith(why, "cannot be removed (" + errorText(errno) + ")");
  return true;
}

Folder Folder::sub(const std::string& name) const {
  if (!ok()) return refused(why_);
  if (!oneName(name)) return refused(notOneName(name));
  const Place place = walkIn(fd_, wayChangeable_, name, true);
  std::string why;
  const int fd = openFolderAt(place, why);
  if (fd < 0) return refused(why);
  return Folder(fd, wayChangeableBelow(place));
}

Folder Folder::makeSub(const std::string& name, mode_t mode) const {
  if (!ok()) return refused(why_);
  if (!oneName(name)) return refused(notOneName(name));
  if (makeFolderClosed(fd_, name) != 0) {
    if (errno == EEXIST) return sub(name);
    return refused("cannot be made (" + errorText(errno) + ")");
  }
  betweenMakeAndUse(fd_, name);
  // Made here and now, closed: opened up to those who may write this
  // folder through the folder itself.
  const int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat made;
  if (fd < 0 || fstat(fd, &made) != 0 || made.st_uid != geteuid()) {
    if (fd >= 0) close(fd);
    return refused("keeps changing while it is made");
  }
  openUpMade(fd, fd_, mode);
  betweenMakeAndUse(fd_, name);
  const Sharing sharing = sharingOf(fd_);
  struct stat entry;
  const bool changeable = fstat(fd, &entry) != 0 || wayChangeable_ || entryChangeable(sharing, entry);
  return Folder(fd, changeable);
}

bool Folder::addGroupWrite(const std::string& name, QString* why) const {
  if (!ok()) return failWith(why, why_);
  if (!oneName(name)) return failWith(why, notOneName(name));
  struct stat looked;
  if (fstatat(fd_, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0)
    return failWith(why, "cannot be looked at (" + errorText(errno) + ")");
  if (!S_ISREG(looked.st_mode) && !S_ISDIR(looked.st_mode)) return failWith(why, refusal(looked, false));
  betweenLookAndUse(name.c_str());
  // The name may have become something else since the look.
  const Descriptor entry(openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (entry.get() < 0)
    return failWith(why, errno == ELOOP ? std::string("is a link") : "cannot be opened (" + errorText(errno) + ")");
  struct stat opened;
  if (fstat(entry.get(), &opened) != 0 || opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino)
    return failWith(why, "keeps changing while it is opened");
  // Judged on what was opened.
  const std::string refused = judged(sharingOf(fd_), opened, Use::Change);
  if (!refused.empty()) return failWith(why, refused);
  if (fchmod(entry.get(), (opened.st_mode & 07777) | S_IWUSR | S_IWGRP) != 0)
    return failWith(why, "cannot be given group write (" + errorText(errno) + ")");
  return true;
}

OpenFile Folder::makeUnique(const std::string& prefix, std::string& name, mode_t mode) const {
  if (!ok()) return OpenFile(Found::Failed, why_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string fresh = newFileName(prefix);
    if (fresh.empty()) return OpenFile(Found::Failed, "cannot be made (no random name)");
    name = fresh.substr(1);
    const int fd = makeFileClosed(fd_, name, O_RDWR);
    if (fd >= 0 && !holdMade(fd_, name, fd)) {
      close(fd);
      continue;
    }
    if (fd >= 0) {
      betweenMakeAndUse(fd_, name);
      openUpMade(fd, fd_, mode);
      betweenMakeAndUse(fd_, name);
      return checkedOpen(fd, false);
    }
    if (errno != EEXIST) return OpenFile(Found::Failed, "cannot be made (" + errorText(errno) + ")");
  }
  return OpenFile(Found::Failed, "cannot be made (no free name)");
}

bool lookAt(const QString& path, struct stat& st) {
  std::string name;
  const Folder folder = Folder::holding(path, name);
  return folder.ok() && folder.lookAt(name, st);
}

namespace {

// The folder part of path, for telling whether two names share one.
QString folderPart(const QString& path) {
  const int slash = path.lastIndexOf('/');
  return slash < 0 ? QString() : path.left(slash);
}

}  // namespace

namespace {

bool renamePath(const QString& from, const QString& to, QString* why, const EntrySeen* seen) {
  if (folderPart(from) != folderPart(to)) return failWith(why, "cannot be renamed into another folder");
  std::string name;
  const Folder folder = Folder::holding(from, name);
  if (!folder.ok()) return failWith(why, folder.why());
  const int slash = to.lastIndexOf('/');
  return renameIn(folder, name, QFile::encodeName(to.mid(slash + 1)).toStdString(), why, seen);
}

}  // namespace

bool renameFile(const QString& from, const QString& to, QString* why) { return renamePath(from, to, why, nullptr); }

bool renameFileIfStill(const QString& from, const EntrySeen& seen, const QString& to, QString* why) {
  return renamePath(from, to, why, &seen);
}

bool replaceFileIfStill(const QString& path, const EntrySeen& seen, const QByteArray& bytes, QString* why,
                        EntrySeen* made) {
  const QByteArray name = QFile::encodeName(path);
  return replaceAt([&name](bool followLast) { return walk(name.constData(), followLast); }, bytes, why, false, &seen,
                   made);
}

TakenFile takeFile(const QString& path, qint64 maxBytes) {
  const QByteArray name = QFile::encodeName(path);
  // The entry looked at before and after the open is the one opened (a
  // regular file's own inode): else another took the name meanwhile, and
  // the name is taken again, three times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TakenFile taken;
    // The entry itself is held from the look on, the file read while it
    // is read: neither inode number can go to another entry meanwhile.
    std::string last;
    const Folder folder = Folder::holding(path, last);
    struct stat before;
    const int entry = folder.ok() && !last.empty() ? openat(folder.fd(), last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    const bool present = entry >= 0 && fstat(entry, &before) == 0;
    if (present) {
      taken.entry = EntrySeen::heldBy(entry, before);
    } else if (entry >= 0) {
      close(entry);
    }
    OpenFile file = openForReading(name.constData());
    taken.found = file.found();
    taken.why = file.why();
    if (file.ok()) {
      const struct stat opened = file.status();
      QString why;
      taken.found = readAll(file, taken.bytes, maxBytes, &why);
      if (taken.found != Found::Regular) taken.why = why.toStdString();
      taken.file = EntrySeen::heldBy(file.release(), opened);
    }
    struct stat after;
    const bool still = lookAt(path, after);
    if (present != still || (present && !taken.entry.is(after))) continue;
    if (taken.file.present && S_ISREG(before.st_mode) && !taken.file.is(before)) continue;
    if (!taken.file.present && file.found() == Found::Missing && present) {
      // A link to nothing is no missing file: nothing can be made in its place.
      if (!S_ISLNK(before.st_mode)) continue;
      taken.found = Found::Refused;
      taken.why = "is a link to nothing";
    }
    if (!present && taken.file.present) continue;
    return taken;
  }
  TakenFile changing;
  changing.found = Found::Failed;
  changing.why = "keeps changing while it is read";
  return changing;
}

bool removeFile(const QString& path, QString* why) {
  std::string name;
  const Folder folder = Folder::holding(path, name);
  if (!folder.ok()) return failWith(why, folder.why());
  return folder.remove(name, why);
}

bool makeFolder(const QString& path, mode_t mode, QString* why) {
  const Folder folder = Folder::make(path, mode);
  if (!folder.ok()) return failWith(why, folder.why());
  return true;
}

bool addGroupWrite(const QString& path, QString* why) {
  std::string name;
  const Folder folder = Folder::holding(path, name);
  if (!folder.ok()) return failWith(why, folder.why());
  return folder.addGroupWrite(name, why);
}

}  // namespace tessaly::files
