#pragma once
// Every file and folder of the service that another user may reach is
// opened, made, replaced, renamed, removed or given a mode here, and only
// here.
//
// A name in the service's folders may hold something other than a file: a
// pipe (whose open waits for a writer, or a reader, for ever, with every
// signal held off), a device, a folder, a socket, or a link to one of them.
// An open here never waits: what the name holds is looked at first and only
// a regular file (or a link to one) is opened, without following anything a
// second time (O_NONBLOCK, then fstat of what was opened). Anything else is
// refused, with a text naming what it is for the caller's log line. Every
// check is made again on what was opened (its kind, its names).
//
// A configuration folder may be shared: its group, or everyone, may write
// it. A link there leads where its maker chose, and followed by a service
// run as root, or by another member, it would let one user have the
// service read, write, move or remove any file the service may. So every
// name is reached one folder at a time, and a link is followed only where
// this user can trust it, known by its owner: a link of this user's own or
// of root's, with one name (a hard link to a link may have been made by
// anyone) or in a folder that no one but this user and root may write,
// reached through folders where no one else can have put another folder in
// the way. Another user's link is never followed, whatever its folder is at
// the moment of the look; nor a link of a sticky folder's owner: whoever
// writes through it would hand the owner the saver's rights. Any other link
// on the way is refused like a link to a device. Where another user may put
// another link in a followed link's place, the way to where it leads counts
// as one others may change.
//
// Every entry is judged once, on what was opened or is held (never on the
// name looked at), by one rule for every operation, and trusted by who owns
// it, never because its folder is one no one else may write at the moment
// of the look (what was made may have been open for a moment; a folder's
// owner may open it at any time):
// - in a folder others may write, an entry with a second name (a hard
//   link) is never read, written, replaced, renamed, removed, given a mode
//   or copied: anyone may have made that name for someone else's file.
//   Only this user's own such file is replaced: a replace renames a new
//   file over the name and never reads or writes the old one, which its
//   other names keep; the new file gives no one but its owner more than
//   the old one gave everyone but its owner (whoever made the other names
//   chose which file it is);
// - an entry of this user's (the effective user) or root's may be used in
//   every way;
// - another user's folder in a folder no one else may write is walked
//   through and worked in: what it holds is judged there;
// - any other entry of another user's is read, copied, replaced by a file
//   of this user's or worked in only where its owner may replace this
//   user's files there anyway: the owner of the folder, and where the
//   folder is not sticky anyone it lets write (the members of its group,
//   the users and groups its ACL lets write, everyone where everyone may).
//   Then what it holds is as good as what this user placed; members of a
//   shared folder save in turn and read each other's settings. In a folder
//   others may write it is never written in place, renamed, removed or
//   given a mode. A member of a group is known by the system's lists of
//   users and groups, never by the group an entry carries (a setgid folder
//   gives that group to whatever anyone makes in it); only a user those
//   lists do not know at all is taken for a member of the group of their
//   entry.
// Folders on the way to a name are judged as entries taken.
//
// A file is replaced by writing a new one beside it (under a name no one
// can foresee, from the kernel's random source), syncing it and renaming it
// over the old one, so that a crash or a full disk leaves the old file
// whole. Only a regular file is replaced (through a trusted link, the
// regular file it leads to, the link kept); a name that holds anything
// else, or a link to nothing, is refused and left as it is.
//
// What is made or replaced takes its permissions from the folder, never
// from a file another user placed: write for exactly those who may write
// the folder, so that each may save after any other and no one else may
// write it. Its owner; its group where the folder's group entry itself may
// write (that group's then, whatever the umask; with an ACL, the group's
// own entry, not the mask the mode's group bits show), else the first group
// the folder's ACL lets write that this process is in; the folder's owner
// and the users and groups its ACL lets write, named in the file's ACL.
// In a sticky folder no one else may replace this user's entries, and no
// one else gets write; nothing is ever writable by every user. What others
// may read comes from the user's own file replaced, or else from what the
// kernel would make (the umask, or the folder's default ACL); where the
// file replaced has other names (it may be any file another user gave
// that name, and what it held may be written again), no one but its owner
// gets more than it gave everyone but its owner, its writers neither.
// Everything
// the gate makes (a file, a replace's new file, a folder) is made for this
// user alone, with no bits for anyone else (so a default ACL gives no one
// anything under its mask), and only then opened up through its
// descriptor: never made open and narrowed after.

#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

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

// Opens path for reading as openForReading does, and also where it holds
// this user's own regular file with other names in a folder others may
// write, which openForReading refuses (another user may have given that
// name to any file of this user's): then otherNames is set. Only for a
// file that is replaced at once (which gives the name one name again), by
// a caller that takes what it holds only where that shows it is the very
// file it stands for.
OpenFile openOwnWithOtherNames(const char* path, bool& otherNames);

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
// one name (a hard link) or another user's.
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

// Replaces the file at path by bytes: a new file beside it, synced, renamed
// over it, its folder synced. Where nothing is, the file is made. Its
// permissions come from the folder (above); where the old file was this
// user's own with one name, what others may read of it and its group are
// kept; where it has other names, the new file gives no one more than it
// did (above). Root keeps
// the old owner (and what that owner had) only in a folder no one but that
// owner and root may write: elsewhere whoever placed the old file may not
// have been its owner's choice. Refused (false, why set, nothing changed)
// where the name holds anything but a regular file or a link to one, a
// file the rule above does not let be taken, a regular file this process
// may not write, or a name that changed while it was replaced; false too
// when the new file cannot be written whole (a full disk), the old one
// kept.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* why = nullptr);

// What a name held when a caller took it: nothing, or one entry known by
// its device and inode. A rename or a replace given it acts only while the
// name still holds that very entry (or still nothing): whatever took the
// name meanwhile (another user's entry, a link, a pipe, another file of the
// user's own) is left as it is, and the caller told why.
struct EntrySeen {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t kind = 0;  // its S_IFMT bits
  // A descriptor of the entry, where one was taken: while it is held, no
  // other entry can be given its inode number.
  std::shared_ptr<const int> held;
  static EntrySeen of(const struct stat& st);
  // The entry seen, held through fd (taken over).
  static EntrySeen heldBy(int fd, const struct stat& st);
  // Whether st is the entry seen.
  bool is(const struct stat& st) const;
};

// Why an act given what was seen found something else at the name.
extern const char kNoLongerWhatWasSeen[];

// A file taken once at a name, to be judged and read from what was taken,
// never from the name again: what the name held (nothing; the regular file
// read whole; something refused, a link to nothing among them; a file that
// could not be read), its bytes, the entry at the name itself (a link not
// followed) and the regular file read (through a link, what it leads to).
// The entry and the file are one look's: a name whose entry changed while
// it was taken is taken again.
struct TakenFile {
  Found found = Found::Missing;
  std::string why;
  QByteArray bytes;
  EntrySeen entry;
  EntrySeen file;
};
TakenFile takeFile(const QString& path, qint64 maxBytes);

// Renames from to to (both in one folder) as renameFile does, only while
// from still holds the entry seen (checked through the folder's descriptor
// just before the rename); refused (why: kNoLongerWhatWasSeen) otherwise.
bool renameFileIfStill(const QString& from, const EntrySeen& seen, const QString& to, QString* why = nullptr);
// Replaces the file at path as replaceFile does, only while the name still
// holds the regular file seen (through a link, the file it leads to), or
// still nothing where nothing was seen; refused (why: kNoLongerWhatWasSeen)
// otherwise. made, where given, is the new file now at the name.
bool replaceFileIfStill(const QString& path, const EntrySeen& seen, const QByteArray& bytes, QString* why = nullptr,
                        EntrySeen* made = nullptr);

// For tests: called with the name between the look at it and its use (its
// open; a replace's rename; a rename or a removal; a mode given; a checked
// program's start), where another process may put something else in its
// place; null calls nothing.
void setBetweenLookAndUse(void (*hook)(const char* path));
// For tests: called with the folder (a descriptor) and the name of what
// the gate has just made (a file, a folder, a replace's new file), made
// closed, and again once it has been opened up, before it is used: the
// steps between which another user may try to put something in it or open
// it. Null calls nothing.
void setBetweenMakeAndUse(void (*hook)(int folder, const char* name));

// Copies the regular file from to the name to, through readWhole and
// replaceFile (a Qt resource may be the source); why names the side that
// failed.
bool copyFile(const QString& from, const QString& to, qint64 maxBytes, QString* why = nullptr);

// What the gate makes under a name no one can foresee (a replace's new
// file, a unique file, a private folder) is held with an advisory lock
// (flock) by the run that made it, from before it is used until it is
// done with (a replace's new file until its rename, a unique file while it
// is open, a private folder while its holder lives). A run killed before it
// removed one leaves it behind, with no lock held.
struct Leftover {
  std::string name;
  bool removed = false;
  std::string why;  // why it was left, for a log line; empty when removed
};

// Removes from the folder at path what a killed run of this user left
// there, and only that: an entry of one of those names' shapes (a private
// folder's: one of privateFolderPrefixes and 32 hexadecimal digits), this
// user's own (root's for root), of the kind that was made (a regular file
// with one name; a folder no one else may read or enter), never through a
// link, judged by the rule above for a removal, and held by no run (its
// lock can be taken). A folder goes with the files in it, removed through
// its own descriptor. Every entry of those shapes, removed or left with
// why; empty where the folder cannot be reached.
std::vector<Leftover> removeLeftovers(const QString& path, const std::vector<std::string>& privateFolderPrefixes = {});

// A folder reached through the walk, held open: every operation below acts
// on an entry of the very folder that was looked at, never on a name the
// walk did not reach. Closes what it holds.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The folder at path, its links followed where they may be trusted.
  static Folder open(const QString& path);
  // The folder at path, made where nothing is (the folder that holds it must
  // exist): with mode less the umask, writable by those who may write the
  // folder that holds it (above). A folder that is there is taken as an
  // entry (above): another user's may be refused.
  static Folder make(const QString& path, mode_t mode = 0777);
  // The folder that holds path's last name, and that name (empty when there
  // is no such name, as for "/").
  static Folder holding(const QString& path, std::string& name);

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Why there is no folder: "lies behind a link that another user may have
  // placed", "is another user's, placed where ...", "is a regular file",
  // "cannot be looked at (...)".
  const std::string& why() const { return why_; }
  // Where open() refused the folder: whether for another user (a link of
  // theirs or a folder of theirs on the way, or the folder itself theirs
  // where it may not be taken), not for what it is or an error.
  bool refusedForAnotherUser() const { return refusedForAnotherUser_; }
  const struct stat& status() const { return st_; }
  // Whether anyone but this user and root may write this folder.
  bool othersMayWrite() const;

  // Entries of this folder: name is one name, without a slash.
  // What the entry itself holds (a link is not followed); false where
  // nothing is or it cannot be looked at.
  bool lookAt(const std::string& name, struct stat& st) const;
  // The names this folder holds, but "." and "..", in no order.
  std::vector<std::string> names() const;
  OpenFile openForReading(const std::string& name) const;
  OpenFile openForWriting(const std::string& name, Write how, mode_t mode = 0644, Links links = Links::Follow) const;
  bool replace(const std::string& name, const QByteArray& bytes, QString* why = nullptr) const;
  // Renames the entry from to to in this folder, never over something that
  // is there (refused "is taken"), nor an entry the rule above keeps.
  bool rename(const std::string& from, const std::string& to, QString* why = nullptr) const;
  // Removes the entry: a file, or a link itself; never a folder, nor an
  // entry the rule above keeps.
  bool remove(const std::string& name, QString* why = nullptr) const;
  // Removes the entry, an empty folder.
  bool removeFolder(const std::string& name, QString* why = nullptr) const;
  // The sub-folder name, made as make() makes one where nothing is.
  Folder sub(const std::string& name) const;
  Folder makeSub(const std::string& name, mode_t mode = 0777) const;
  // Gives the entry's owner and group write, through the entry itself
  // (a link, and what it leads to, keep their modes; refused "is a link");
  // only a regular file or a folder.
  bool addGroupWrite(const std::string& name, QString* why = nullptr) const;
  // Makes a new regular file of a name no one can foresee, starting with
  // prefix; name says which. Held (below) for as long as the file returned
  // is open.
  OpenFile makeUnique(const std::string& prefix, std::string& name, mode_t mode = 0600) const;

 private:
  friend Folder makePrivateFolder(const QString&, const std::string&, std::string&, QString*);
  Folder(int fd, bool wayChangeable);
  static Folder refused(std::string why);
  int fd_ = -1;
  // A private folder's own descriptor (one that takes a lock), held locked
  // for as long as this holder lives; -1 for any other folder.
  int held_ = -1;
  // Whether another user could have put another folder in the way to this
  // one (a folder above it that others may write).
  bool wayChangeable_ = false;
  bool refusedForAnotherUser_ = false;
  struct stat st_ = {};
  std::string why_;
};

// The same for one path: the folder that holds its last name is reached
// through the walk and the entry acted on there.
// What path's last name itself holds; false where nothing is, or the folder
// that holds it cannot be reached.
bool lookAt(const QString& path, struct stat& st);
// Renames the file at from to to, both in the same folder, never over
// something that is there.
bool renameFile(const QString& from, const QString& to, QString* why = nullptr);
// Removes the file (or the link itself) at path; never a folder.
bool removeFile(const QString& path, QString* why = nullptr);
// Makes the folder at path where nothing is (as Folder::make); true when a
// folder is there.
bool makeFolder(const QString& path, mode_t mode = 0777, QString* why = nullptr);
// Gives the owner and the group write on path's entry itself.
bool addGroupWrite(const QString& path, QString* why = nullptr);

// Why a program is not started with this process's rights.
enum class ProgramRefusal {
  None,
  Missing,           // nothing there, or not a regular file
  OthersProgram,     // another user's: it would run as this user
  OthersMayWrite,    // another user may write it
  OthersMayReplace,  // another user may put another program at its name
  Failed,            // it cannot be looked at or held (its folder, a link on the way)
};

// A program the gate checked for a start, held open: it is started from
// this descriptor (execveat with AT_EMPTY_PATH), never by the name it was
// given again, so that what runs is what was checked, whatever another user
// puts at any name on its way afterwards (a link in a folder they may
// write). A script (#!) cannot be started from a close-on-exec descriptor
// (its interpreter would read /dev/fd/N, gone with the exec), and one
// started from a copy without it would see /dev/fd/N as its own name: it is
// started by its fixed name instead, the name of the very file that was
// checked through the folders it lies in, with no link, where no other user
// may put anything else. Closes what it holds.
class CheckedProgram {
 public:
  CheckedProgram() = default;
  CheckedProgram(ProgramRefusal refusal, std::string why) : refusal_(refusal), why_(std::move(why)) {}
  CheckedProgram(int fd, std::string fixedName) : fd_(fd), refusal_(ProgramRefusal::None), fixedName_(std::move(fixedName)) {}
  CheckedProgram(CheckedProgram&& other) noexcept;
  CheckedProgram& operator=(CheckedProgram&& other) noexcept;
  CheckedProgram(const CheckedProgram&) = delete;
  CheckedProgram& operator=(const CheckedProgram&) = delete;
  ~CheckedProgram();

  bool ok() const { return fd_ >= 0; }
  // An O_PATH descriptor of the program file (close-on-exec).
  int fd() const { return fd_; }
  ProgramRefusal refusal() const { return refusal_; }
  // Why not, for a log line: "is a program another user may write".
  const std::string& why() const { return why_; }
  // Its name with no link on the way, at which no other user may put
  // anything else (empty where it cannot be told).
  const std::string& fixedName() const { return fixedName_; }

 private:
  int fd_ = -1;
  ProgramRefusal refusal_ = ProgramRefusal::Missing;
  std::string why_ = "was not looked at";
  std::string fixedName_;
};

// The program at path where it may be started with this process's rights:
// a regular file of this user's or root's that no one else may write, at a
// name no one else may change before it is opened (no other user may write
// a folder on the way, or the folder is sticky and the entry this user's or
// root's). Another user's program, or one that another user may replace,
// would run as this user. Refused (not ok(), the reason set) elsewhere.
CheckedProgram checkProgram(const QString& path);

// The folders a program the service starts may find its own helpers in
// (its PATH): of the usual system folders, those no other user may write
// and no other user may put another folder in the place of, in that order.
// Never a folder of the service's own PATH: another user's folder there
// would hand them every program looked up by name.
QStringList trustedProgramFolders();

// Whether the folder at base is a place for what the process makes for
// itself (its instance lock, a private folder, its copies): no other user
// can move away what is made there and put something of theirs at its name
// (base is written by no one else, or sticky and this user's or root's,
// and so is every folder on the way to it, links followed), and so none is
// given write to what is made there. False, why set, elsewhere.
bool placeOfOwnThings(const QString& base, QString* why = nullptr);

// A folder of this process's own, made in the folder at base under a name
// that starts with prefix and that no one can foresee (name says which):
// this user's, mode 0700, held (above) for as long as the folder returned
// lives. Only in a place of the process's own things (placeOfOwnThings),
// so that its path may be handed to a program the service starts. Refused
// (not ok(), why set) elsewhere.
Folder makePrivateFolder(const QString& base, const std::string& prefix, std::string& name, QString* why = nullptr);

// Replaces the file at path by bytes as replaceFile does, the new file for
// this user alone (mode 0600, no ACL, whatever the folder or the old file
// gave): what the process keeps for itself, never opened up to another
// user.
bool replaceOwnFile(const QString& path, const QByteArray& bytes, QString* why = nullptr);

}  // namespace tessaly::files
