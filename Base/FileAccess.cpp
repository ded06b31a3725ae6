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

namespace tessaly::files {

namespace {

std::string errorText(int error) { return std::strerror(error); }

// "is a FIFO", or "is a link to a FIFO" when path itself is a link: what
// the log line says the name holds.
std::string refusal(const char* path, const struct stat& target) {
  struct stat own;
  const bool link = lstat(path, &own) == 0 && S_ISLNK(own.st_mode);
  return std::string(link ? "is a link to " : "is ") + kindOf(target.st_mode);
}

// Regular files ignore O_NONBLOCK; it is cleared all the same, so that the
// descriptor behaves like any other once it has been checked.
void blockingAgain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

OpenFile checkedOpen(int fd) {
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    // Something else took the name between the look and the open.
    close(fd);
    return OpenFile(Found::Refused, std::string("is ") + kindOf(opened.st_mode));
  }
  blockingAgain(fd);
  return OpenFile(fd, opened);
}

bool failWith(QString* why, const std::string& text) {
  if (why != nullptr) *why = QString::fromLocal8Bit(text.c_str());
  return false;
}

// A name for the new file beside target that no one else picks.
std::string newFileName(const std::string& folder, const std::string& base) {
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".new-%d-%u-%lx", static_cast<int>(getpid()), counter.fetch_add(1),
           static_cast<unsigned long>(random()));
  return folder + "/." + base + suffix;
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
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return OpenFile(Found::Missing, "does not exist");
    return OpenFile(Found::Failed, "cannot be looked at (" + errorText(errno) + ")");
  }
  // A device is never opened: an open alone may act (a tape rewinds, a
  // terminal becomes the controlling one), and a pipe's open would wait.
  if (!S_ISREG(st.st_mode)) return OpenFile(Found::Refused, refusal(path, st));
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return OpenFile(Found::Missing, "does not exist");
    return OpenFile(Found::Failed, "cannot be opened (" + errorText(errno) + ")");
  }
  return checkedOpen(fd);
}

OpenFile openForWriting(const char* path, Write how, mode_t mode, Links links) {
  const int append = how == Write::Append ? O_APPEND : 0;
  const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
  // Twice at most: a name made or removed by someone else between the look
  // and the open is looked at again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    if (lstat(path, &st) != 0) {
      if (errno != ENOENT) return OpenFile(Found::Failed, "cannot be looked at (" + errorText(errno) + ")");
      // O_EXCL makes the file here, never at the end of a link.
      const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | append,
                          mode);
      if (fd >= 0) return checkedOpen(fd);
      if (errno == EEXIST) continue;
      return OpenFile(Found::Failed, "cannot be made (" + errorText(errno) + ")");
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == Links::Refuse) return OpenFile(Found::Refused, "is a link");
      struct stat target;
      if (stat(path, &target) != 0) return OpenFile(Found::Refused, "is a link to nothing");
      if (!S_ISREG(target.st_mode)) return OpenFile(Found::Refused, std::string("is a link to ") + kindOf(target.st_mode));
    } else if (!S_ISREG(st.st_mode)) {
      return OpenFile(Found::Refused, std::string("is ") + kindOf(st.st_mode));
    }
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | append | noFollow);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      // A link put in the file's place since the look.
      if (errno == ELOOP && noFollow != 0) return OpenFile(Found::Refused, "is a link");
      // A pipe without a reader, put in the file's place since the look.
      if (errno == ENXIO) return OpenFile(Found::Refused, "is a FIFO");
      return OpenFile(Found::Failed, "cannot be opened (" + errorText(errno) + ")");
    }
    OpenFile file = checkedOpen(fd);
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
  std::string target = name.constData();
  struct stat st;
  bool existed = true;
  if (lstat(name.constData(), &st) != 0) {
    if (errno != ENOENT) return failWith(why, "cannot be looked at (" + errorText(errno) + ")");
    existed = false;
  } else if (S_ISLNK(st.st_mode)) {
    // Through a link the file it leads to is replaced, and the link kept;
    // a link to anything else is left alone.
    struct stat to;
    if (stat(name.constData(), &to) != 0) return failWith(why, "is a link to nothing");
    if (!S_ISREG(to.st_mode)) return failWith(why, std::string("is a link to ") + kindOf(to.st_mode));
    char* real = realpath(name.constData(), nullptr);
    if (real == nullptr) return failWith(why, "is a link that cannot be followed (" + errorText(errno) + ")");
    target = real;
    free(real);
    st = to;
  } else if (!S_ISREG(st.st_mode)) {
    return failWith(why, std::string("is ") + kindOf(st.st_mode));
  }
  // A file its owner made read-only stays as it is, as it would for a write
  // in place.
  if (existed && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return failWith(why, "cannot be written (" + errorText(errno) + ")");

  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string fresh;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fresh = newFileName(folder, base);
    fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, existed ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failWith(why, "cannot be replaced: no new file can be made beside it (" + errorText(errno) + ")");
  if (existed) {
    fchmod(fd, st.st_mode & 07777);
    // Root writing a user's file gives it back to that user; others cannot
    // and need not.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) (void)!fchown(fd, st.st_uid, st.st_gid);
  }
  const bool written = writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    const int error = written ? errno : writeError;
    unlink(fresh.c_str());
    return failWith(why, "cannot be written whole (" + errorText(error) + "), the old file is kept");
  }
  // Looked at again just before the rename: a name that took something
  // else meanwhile is not replaced.
  struct stat now;
  const bool present = lstat(target.c_str(), &now) == 0;
  if ((present && !S_ISREG(now.st_mode)) || (!present && errno != ENOENT)) {
    unlink(fresh.c_str());
    return failWith(why, std::string("is ") + (present ? kindOf(now.st_mode) : "not to be looked at"));
  }
  int renamed = -1;
  if (!present) {
    // Nothing there: nothing that comes meanwhile is replaced either.
    renamed = renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) renamed = rename(fresh.c_str(), target.c_str());
  } else {
    renamed = rename(fresh.c_str(), target.c_str());
  }
  if (renamed != 0) {
    const int error = errno;
    unlink(fresh.c_str());
    return failWith(why, "cannot be replaced (" + errorText(error) + ")");
  }
  // The rename itself reaches the disk with its folder.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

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
