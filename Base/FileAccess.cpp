#include "Base/FileAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <climits>
#include <deque>
#include <utility>

namespace tessaly::files {

namespace {

std::string errorText(int error) { return std::strerror(error); }

// Regular files ignore O_NONBLOCK; it is cleared all the same, so that the
// descriptor behaves like any other once it has been checked.
void blockingAgain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// What a name that is not a regular file holds, for the log line: "is a
// FIFO", or "is a link to a FIFO" where the name given is a link.
std::string refusal(const struct stat& st, bool throughLink) {
  return std::string(throughLink ? "is a link to " : "is ") + kindOf(st.st_mode);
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

std::atomic<void (*)(const char*)> g_betweenLookAndOpen{nullptr};

void betweenLookAndOpen(const char* path) {
  if (void (*hook)(const char*) = g_betweenLookAndOpen.load()) hook(path);
}

// A descriptor, closed with its holder.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Links followed on one walk at most, as the kernel's own walk.
constexpr int kMaxLinks = 40;

// Whether anyone but this user and root may write in folder.
bool othersMayWrite(const struct stat& folder) {
  const uid_t self = geteuid();
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != self && folder.st_uid != 0);
}

// Whether this process may follow the link that folder holds: only where
// no one but this user (or root, who may write anything anyway) can have
// chosen where it leads.
bool mayFollow(const struct stat& folder, const struct stat& link) {
  const uid_t self = geteuid();
  if (!othersMayWrite(folder)) return true;
  // Where others write, a link leads where its maker chose. One with a
  // second name may have been put here by anyone, as a hard link to
  // someone else's link.
  if (link.st_nlink != 1) return false;
  if (link.st_uid == self || link.st_uid == 0) return true;
  // In a sticky folder the folder's owner's links too, as the kernel's own
  // rule for such folders has it.
  return (folder.st_mode & S_ISVTX) != 0 && link.st_uid == folder.st_uid;
}

// Puts the names of path, in order, in front of names.
void pushNames(std::deque<std::string>& names, const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // "/", or a link to it: the folder itself.
  if (parts.empty()) parts.push_back(".");
  names.insert(names.begin(), parts.begin(), parts.end());
}

// Where a name leads: the folder that holds its last name, held open so
// that the open or rename that follows the look happens in the folder that
// was looked at, and what that name holds.
struct Place {
  enum Reached {
    Name,           // st says what the name holds
    Nothing,        // no such name in the folder
    LinkToNothing,  // the name is a link, its chain ends at nothing
    LinkOfOthers,   // the name is a link another user may have placed
    FolderOfOthers, // a folder on the way is such a link
    Error,          // error says why
  };
  Reached reached = Error;
  Descriptor folder;
  std::string name;
  struct stat st = {};
  bool throughLink = false;  // the name given is a link that leads here
  int error = 0;
};

// Walks path one name at a time, from the root or the working folder. Every
// link on the way is looked at through a descriptor of its own: followed
// only where mayFollow allows, its target read from that very link. A link
// as the last name is followed with followLast, and otherwise is what st
// describes.
Place walk(const char* path, bool followLast) {
  Place place;
  const auto stop = [&place](Place::Reached how, int error) {
    place.reached = how;
    place.error = error;
    return std::move(place);
  };
  if (path == nullptr || *path == 0) return stop(Place::Error, ENOENT);
  std::deque<std::string> names;
  pushNames(names, path);
  Descriptor folder(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return stop(Place::Error, errno);
  bool inLastName = false;  // the names left are where the last name's link leads
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    const bool last = names.empty();
    Descriptor here(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (here.get() < 0 || fstat(here.get(), &st) != 0) {
      const int error = errno;
      if (error == ENOENT && inLastName) return stop(Place::LinkToNothing, error);
      if (error != ENOENT || !last) return stop(Place::Error, error);
      place.reached = Place::Nothing;
      place.folder = std::move(folder);
      place.name = name;
      return place;
    }
    if (S_ISLNK(st.st_mode) && (followLast || !last)) {
      struct stat holder;
      if (fstat(folder.get(), &holder) != 0) return stop(Place::Error, errno);
      if (!mayFollow(holder, st)) return stop(last || inLastName ? Place::LinkOfOthers : Place::FolderOfOthers, 0);
      if (++links > kMaxLinks) return stop(Place::Error, ELOOP);
      char target[PATH_MAX];
      const ssize_t length = readlinkat(here.get(), "", target, sizeof target);
      if (length < 0) return stop(Place::Error, errno);
      if (length == 0) return stop(last || inLastName ? Place::LinkToNothing : Place::Error, ENOENT);
      if (static_cast<size_t>(length) == sizeof target) return stop(Place::Error, ENAMETOOLONG);
      inLastName = inLastName || last;
      if (target[0] == '/') {
        folder = Descriptor(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return stop(Place::Error, errno);
      }
      pushNames(names, std::string(target, static_cast<size_t>(length)));
      continue;
    }
    if (last) {
      place.reached = Place::Name;
      place.folder = std::move(folder);
      place.name = name;
      place.st = st;
      place.throughLink = inLastName;
      return place;
    }
    if (!S_ISDIR(st.st_mode)) return stop(Place::Error, ENOTDIR);
    folder = std::move(here);
  }
  return stop(Place::Error, ENOENT);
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

// The refusal of a link that another user may have placed.
std::string linkOfOthers(const Place& place) {
  return place.reached == Place::LinkOfOthers ? "is a link that another user may have placed"
                                              : "lies behind a link that another user may have placed";
}

bool failWith(QString* why, const std::string& text) {
  if (why != nullptr) *why = QString::fromLocal8Bit(text.c_str());
  return false;
}

// A name for the new file beside base, in its folder, that no one else
// picks.
std::string newFileName(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".new-%d-%u-%lx", static_cast<int>(getpid()), counter.fetch_add(1),
           static_cast<unsigned long>(random()));
  return "." + base + suffix;
}

// The new file fd, about to replace old, takes its group and mode, and its
// owner, where this process may give them. Root gives all three. Anyone
// else owns what they make, and gives the group where they belong to it:
// in a folder its group shares, every member's save leaves the file to the
// group, so that the next member may save in turn. The group goes first,
// as a change of group may clear set-id bits; those are never passed on
// (a name hard-linked to a set-id program is no reason for one).
void keepOwnerAndMode(int fd, const struct stat& old) {
  struct stat made;
  if (fstat(fd, &made) == 0) {
    const uid_t owner = geteuid() == 0 && made.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
    const gid_t group = made.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
    if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) (void)!fchown(fd, owner, group);
  }
  fchmod(fd, old.st_mode & 0777);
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
  // Twice at most: a name taken by something else between the look and the
  // open is looked at again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Place place = walk(path, true);
    switch (place.reached) {
      case Place::Name:
        break;
      case Place::Nothing:
      case Place::LinkToNothing:
        return OpenFile(Found::Missing, "does not exist");
      case Place::LinkOfOthers:
      case Place::FolderOfOthers:
        return OpenFile(Found::Refused, linkOfOthers(place));
      case Place::Error:
        if (place.error == ENOENT || place.error == ENOTDIR) return OpenFile(Found::Missing, "does not exist");
        return OpenFile(Found::Failed, "cannot be looked at (" + errorText(place.error) + ")");
    }
    // A device is never opened: an open alone may act (a tape rewinds, a
    // terminal becomes the controlling one), and a pipe's open would wait.
    if (!S_ISREG(place.st.st_mode)) return OpenFile(Found::Refused, refusal(place.st, place.throughLink));
    betweenLookAndOpen(path);
    const int fd = openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return failedOpen(place, errno);
    }
    return checkedOpen(fd, place.throughLink);
  }
  return OpenFile(Found::Failed, "keeps changing while it is opened");
}

OpenFile openForWriting(const char* path, Write how, mode_t mode, Links links) {
  const int append = how == Write::Append ? O_APPEND : 0;
  // Twice at most: a name made, removed or taken by something else between
  // the look and the open is looked at again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Place place = walk(path, links == Links::Follow);
    switch (place.reached) {
      case Place::Name:
        break;
      case Place::Nothing: {
        // O_EXCL makes the file here, never at the end of a link.
        const int fd = openat(place.folder.get(), place.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | append, mode);
        if (fd >= 0) return checkedOpen(fd, false);
        if (errno == EEXIST) continue;
        return OpenFile(Found::Failed, "cannot be made (" + errorText(errno) + ")");
      }
      case Place::LinkToNothing:
        // Followed, it would make a file elsewhere.
        return OpenFile(Found::Refused, "is a link to nothing");
      case Place::LinkOfOthers:
      case Place::FolderOfOthers:
        return OpenFile(Found::Refused, linkOfOthers(place));
      case Place::Error:
        if (place.error == ENOENT) return OpenFile(Found::Failed, "cannot be made (" + errorText(place.error) + ")");
        return OpenFile(Found::Failed, "cannot be looked at (" + errorText(place.error) + ")");
    }
    if (S_ISLNK(place.st.st_mode)) return OpenFile(Found::Refused, "is a link");
    if (!S_ISREG(place.st.st_mode)) return OpenFile(Found::Refused, refusal(place.st, place.throughLink));
    // A hard link is a link too: written in place, the file behind a second
    // name that another user made would be written.
    struct stat holder;
    if (place.st.st_nlink > 1 && (fstat(place.folder.get(), &holder) != 0 || othersMayWrite(holder)))
      return OpenFile(Found::Refused, "has other names, in a folder that others may write");
    betweenLookAndOpen(path);
    const int fd = openat(place.folder.get(), place.name.c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | append);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return failedOpen(place, errno);
    }
    OpenFile file = checkedOpen(fd, place.throughLink);
    if (file.ok() && how == Write::Empty && ftruncate(file.fd(), 0) != 0)
      return OpenFile(Found::Failed, "cannot be emptied (" + errorText(errno) + ")");
    return file;
  }
  return OpenFile(Found::Failed, "keeps changing while it is opened");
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
  // Through a link that this user may trust, the file it leads to is
  // replaced and the link kept; a link to anything else is left alone.
  const Place place = walk(name.constData(), true);
  switch (place.reached) {
    case Place::Name:
    case Place::Nothing:
      break;
    case Place::LinkToNothing:
      return failWith(why, "is a link to nothing");
    case Place::LinkOfOthers:
    case Place::FolderOfOthers:
      return failWith(why, linkOfOthers(place));
    case Place::Error:
      if (place.error == ENOENT)
        return failWith(why, "cannot be replaced: no new file can be made beside it (" + errorText(place.error) + ")");
      return failWith(why, "cannot be looked at (" + errorText(place.error) + ")");
  }
  const bool existed = place.reached == Place::Name;
  const struct stat& st = place.st;
  if (existed && !S_ISREG(st.st_mode)) return failWith(why, refusal(st, place.throughLink));
  const int folder = place.folder.get();
  const char* target = place.name.c_str();
  // A file its owner made read-only stays as it is, as it would for a write
  // in place.
  if (existed && faccessat(folder, target, W_OK, AT_EACCESS) != 0)
    return failWith(why, "cannot be written (" + errorText(errno) + ")");

  std::string fresh;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fresh = newFileName(place.name);
    fd = openat(folder, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, existed ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failWith(why, "cannot be replaced: no new file can be made beside it (" + errorText(errno) + ")");
  if (existed) keepOwnerAndMode(fd, st);
  const bool written = writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    const int error = written ? errno : writeError;
    unlinkat(folder, fresh.c_str(), 0);
    return failWith(why, "cannot be written whole (" + errorText(error) + "), the old file is kept");
  }
  // Looked at again just before the rename: a name that took something
  // else meanwhile is not replaced.
  struct stat now;
  const bool present = fstatat(folder, target, &now, AT_SYMLINK_NOFOLLOW) == 0;
  if ((present && !S_ISREG(now.st_mode)) || (!present && errno != ENOENT)) {
    unlinkat(folder, fresh.c_str(), 0);
    return failWith(why, std::string("is ") + (present ? kindOf(now.st_mode) : "not to be looked at"));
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

void setBetweenLookAndOpen(void (*hook)(const char* path)) { g_betweenLookAndOpen.store(hook); }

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

}  // namespace tessaly::files
