#pragma once
// The gate's own parts, shared between its files and seen by no one else:
// the rule (who may write a folder, the judgement of an entry, which links
// may be followed), the walk, the ACL form, and the permissions of what is
// made. The operations in FileAccess.cpp and the programs' and private
// folders' checks in FileAccessPrograms.cpp are built from them.

#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::files::detail {

std::string errorText(int error);

// Sets *why (where given) to text; false, for a refusal's return.
bool failWith(QString* why, const std::string& text);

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
  // The descriptor, no longer closed here.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

inline bool isSelfOrRoot(uid_t uid) { return uid == geteuid() || uid == 0; }

template <typename T>
bool contains(const std::vector<T>& all, T one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// For tests: the hook set by setBetweenLookAndUse, called with path.
void betweenLookAndUse(const char* path);
// For tests: the hook set by setBetweenMakeAndUse, called with the folder
// and the name of what was made.
void betweenMakeAndUse(int folder, const std::string& name);

// count bytes of the kernel's random source as hexadecimal digits after
// prefix, in name. False where that source gives nothing.
bool unforeseeableName(const std::string& prefix, size_t count, std::string& name);

// Holds fd (a file or folder just made at name in folder under a name no
// one can foresee, opened so that it takes a lock) for this run: its lock
// taken, then the name looked at again. False where a start that removed
// a killed run's leftovers took it between its making and its lock (the
// name no longer holds it, or that start holds its lock): the caller makes
// another, never uses this one.
bool holdMade(int folder, const std::string& name, int fd);

// ---------------------------------------------------------------------------
// The ACL form (FileAccessAcl.cpp).

enum AclTag : uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};
constexpr uint16_t kWrite = 2;

struct AclEntry {
  uint16_t tag = 0;
  uint16_t perm = 0;
  uint32_t id = 0;
};

// The path through which the ACL of any descriptor (an O_PATH one too) is
// read: the calls on a descriptor take no O_PATH one.
std::string throughDescriptor(int fd);
// The entries of the access ACL of the file fd; empty where it has none,
// or one that is not in the kernel's form.
std::vector<AclEntry> accessAclOf(int fd);
// The same of the default ACL of the folder fd: what the kernel gives to
// what is made in it.
std::vector<AclEntry> defaultAclOf(int fd);
// Sets the access ACL of fd: the owner's, the group's and everyone's
// entries, the users and groups named and their mask.
bool setAccessAcl(int fd, uint16_t user, uint16_t group, std::vector<AclEntry> named, uint16_t other);
// Removes the access ACL of fd, where it has one.
void removeAccessAcl(int fd);

// ---------------------------------------------------------------------------
// The rule (FileAccessRule.cpp): who may write a folder, the judgement of
// an entry, the links that may be followed and the way to a folder.

// Who may write a folder: who may put an entry in it, and so change or
// replace what it holds.
struct Sharing {
  struct stat st = {};
  // Sticky: an entry is changed by its owner, the folder's owner and root
  // only, whoever may write the folder.
  bool sticky = false;
  bool ownerWrites = false;
  // Its group entry itself (with an ACL, the group's own entry under the
  // mask, not the mask that the mode's group bits show).
  bool groupWrites = false;
  bool everyoneWrites = false;
  // Named in its ACL with write, under the mask.
  std::vector<uid_t> users;
  std::vector<gid_t> groups;
};

Sharing sharingOf(int fd, const struct stat& st);
Sharing sharingOf(int fd);
bool othersMayWrite(const Sharing& folder);
bool mayReplaceOthersEntries(const Sharing& folder, uid_t uid, gid_t gid);
bool onlyWritableBy(const Sharing& folder, uid_t uid);

// What this process does with an entry of a folder: takes what it holds
// (reads it, copies it, works in the folder it is), puts a file of its own
// in its place (a replace: the old file is neither read nor written), or
// changes the entry itself (writes it in place, renames or removes it,
// gives it a mode).
enum class Use { Take, Replace, Change };

std::string judged(const Sharing& folder, const struct stat& st, Use use);
bool entryChangeable(const Sharing& folder, const struct stat& entry);
bool mayFollow(const Sharing& folder, bool wayChangeable, const struct stat& link);

// ---------------------------------------------------------------------------
// The walk (FileAccessWalk.cpp).

// Where a name leads: the folder that holds its last name, held open so
// that the open or rename that follows the look happens in the folder that
// was looked at, and what that name holds.
struct Place {
  enum Reached {
    Name,            // st says what the name holds
    Nothing,         // no such name in the folder
    LinkToNothing,   // the name is a link, its chain ends at nothing
    LinkOfOthers,    // the name is a link another user may have placed
    FolderOfOthers,  // a folder on the way is such a link
    FolderRefused,   // a folder on the way is another user's, not to be taken
    Error,           // error says why
  };
  Reached reached = Error;
  Descriptor folder;
  bool wayChangeable = false;  // another user may have put another folder in the way
  std::string name;
  struct stat st = {};
  bool throughLink = false;  // the name given is a link that leads here
  int error = 0;
};

// Walks path from the root (a relative one from the working folder's own
// name).
Place walk(const char* path, bool followLast);
// Walks name from folder fd.
Place walkIn(int fd, bool wayChangeable, const std::string& name, bool followLast);

// What a name that is not a regular file holds, for the log line.
std::string refusal(const struct stat& st, bool throughLink);
// Why the walk stopped short of place's last name.
std::string stoppedShort(const Place& place);
// Why no folder is at place.
std::string noFolder(const Place& place);
// Opens the folder place reached, checked and judged on what was opened;
// -1 and why set where there is none to take.
int openFolderAt(const Place& place, std::string& why);
// Whether another user may have put another folder in the way to the
// folder place reached.
bool wayChangeableBelow(const Place& place);

// ---------------------------------------------------------------------------
// Permissions of what is made or replaced (FileAccessPermissions.cpp).

// Permissions a file or folder starts from: its mode's bits, its group's
// own entry and the users and groups its access ACL names.
struct Permissions {
  mode_t mode = 0;
  uint16_t groupEntry = 0;
  std::vector<AclEntry> named;
  // What those who may write the folder get of a file: read and write (so
  // that each may save after the others, and read what they saved); less
  // where the old file replaced gave less (below).
  uint16_t forWriters = 6;
};

Permissions permissionsOf(int fd, const struct stat& st);
// Gives fd, made (or about to replace another) in folder, write for
// exactly those who may write the folder; what each may read from base.
void leaveToWriters(int fd, const Sharing& folder, const Permissions& base);
// The group of fd, made or replacing in folder: the folder's where its
// group may write it, else wanted (-1: as made).
void takeFolderGroup(int fd, const Sharing& folder, gid_t wanted);

// What the gate makes is made for the saver alone, no bits for anyone
// else (so a folder's default ACL gives no one anything either), and only
// then opened up, through its descriptor: never made open and narrowed
// after, when a user the umask or a default ACL let in could have put a
// link in it or opened it for writing.
constexpr mode_t kMadeClosed = 0600;
// Makes the regular file name in folder, opened with flags (O_WRONLY or
// O_RDWR, O_APPEND), for the saver alone; the descriptor, or -1 (errno).
int makeFileClosed(int folder, const std::string& name, int flags);
// Makes the folder name in folder for the saver alone; mkdirat's result.
int makeFolderClosed(int folder, const std::string& name);
// Opens fd, just made closed in folder, up to what mode would have given
// it (the umask or the folder's default ACL say what others may read) and
// leaves it to those who may write the folder, its group the folder's
// where that group may write it.
void openUpMade(int fd, int folder, mode_t mode);
// The same for a replace's new file in folder where the old file, old
// (held), has other names: it may be any file of its owner's that another
// user gave this name, and what it held may be written here again (given
// one name). It gives no one but its owner more than the old file gave
// everyone but its owner, nor more to read than the kernel gives one made
// open; those who may write the folder, too, get no more than that.
void openUpInPlaceOf(int fd, int folder, int old, const struct stat& st);

}  // namespace tessaly::files::detail
