#pragma once
// Every file of the service is opened here, to read or to write, and every
// file it replaces is replaced here.
//
// A name in the service's folders may hold something other than a file: a
// pipe (whose open waits for a writer, or a reader, for ever, with every
// signal held off), a device, a folder, a socket, or a link to one of them.
// An open here never waits: what the name holds is looked at first and only
// a regular file (or a link to one) is opened, without following anything a
// second time (O_NONBLOCK, then fstat of what was opened). Anything else is
// refused, with a text naming what it is for the caller's log line.
//
// A configuration folder may be shared: its group, or everyone, may write
// it. A link there leads where its maker chose, and followed by a service
// run as root, or by another member, it would let one user have the
// service read or write any file the service may. So every name is reached
// one folder at a time, and a link is followed only where this user can
// trust it: in a folder no one else may write, or a link of this user's own
// or of root's (in a sticky folder also one of the folder's owner, as the
// kernel's own rule for such folders has it), and then only a link with one
// name (a hard link to a link may have been made by anyone). Any other link
// on the way is refused like a link to a device.
//
// A file is replaced by writing a new one beside it, syncing it and renaming
// it over the old one, so that a crash or a full disk leaves the old file
// whole. Only a regular file is replaced (through a trusted link, the regular
// file it leads to, the link kept); a name that holds anything else, or a
// link to nothing, is refused and left as it is.

#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <string>

namespace tessaly::files {

// What tells one version of a file from another: a rewrite, a replacement,
// a removal or a change of its mode or owner changes it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
FileIdentity identityOf(const struct stat& st);

// What an open or a read found at a name.
enum class Found {
  Regular,  // a regular file, opened or read
  Missing,  // nothing there (a link to nothing, for a reader)
  Refused,  // something that is not a regular file: never opened
  Failed,   // a regular file that could not be opened or read (permissions)
};

// A descriptor of a regular file, or why there is none. Closes what it holds.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(Found found, std::string why) : found_(found), why_(std::move(why)) {}
  OpenFile(int fd, const struct stat& st);
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  bool ok() const { return fd_ >= 0; }
  Found found() const { return found_; }
  int fd() const { return fd_; }
  // What was opened (valid when ok()).
  const struct stat& status() const { return st_; }
  // Why nothing was opened: "is a FIFO", "is a link to a character device",
  // "cannot be opened (Permission denied)"; empty when ok().
  const std::string& why() const { return why_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();
  // A C stream on the descriptor (taken over), or null.
  FILE* toStream(const char* mode);

 private:
  int fd_ = -1;
  Found found_ = Found::Missing;
  struct stat st_ = {};
  std::string why_;
};

// Opens path for reading. A missing name (or a link to nothing) is Missing;
// anything but a regular file is Refused without being opened.
OpenFile openForReading(const char* path);

enum class Write {
  Append,  // written at its end
  Empty,   // emptied first
};
enum class Links {
  Follow,  // a link to a regular file opens that file, where it may be trusted
  Refuse,  // any link is refused ("is a link"): a name in a folder others share
};
// Opens path for writing in place (a log that grows line by line), made with
// mode (less the umask) where nothing is. A regular file or, with
// Links::Follow, a link to one opens; a link to nothing is refused rather
// than followed to make a file elsewhere, and so is anything that is not a
// regular file, and, in a folder others may write, a file with more than
// one name (a hard link).
OpenFile openForWriting(const char* path, Write how, mode_t mode = 0644, Links links = Links::Follow);

// Writes all length bytes of data at fd, again where a signal cut a write
// short; false (errno set) on an error.
bool writeAll(int fd, const char* data, size_t length);

// What a name of this kind is, for a log line: "a FIFO", "a directory",
// "a character device", "a block device", "a socket", "a link", "a regular
// file".
const char* kindOf(mode_t mode);

// Reads the whole regular file at path into bytes: Regular, or Missing,
// Refused (not a regular file, or more than maxBytes), Failed, with the
// reason in why. A Qt resource (":/...") is read as it is.
Found readWhole(const QString& path, QByteArray& bytes, qint64 maxBytes, QString* why = nullptr);

// Reads the rest of an open file into bytes, as readWhole does.
Found readAll(OpenFile& file, QByteArray& bytes, qint64 maxBytes, QString* why = nullptr);

// Replaces the file at path by bytes: a new file beside it (the old one's
// permissions, its group where the process may give it, and for root its
// owner), synced, renamed over it, its folder synced. Where nothing is, the file is made. Refused (false,
// why set, nothing changed) where the name holds anything but a regular file
// or a link to one, or a regular file this process may not write; false too
// when the new file cannot be written whole (a full disk), the old one kept.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* why = nullptr);

// For tests: called with the name between the look at it and its open,
// where another process may put something else in its place; null calls
// nothing.
void setBetweenLookAndOpen(void (*hook)(const char* path));

// Copies the regular file from to the name to, through readWhole and
// replaceFile (a Qt resource may be the source); why names the side that
// failed.
bool copyFile(const QString& from, const QString& to, qint64 maxBytes, QString* why = nullptr);

}  // namespace tessaly::files
