#include "Base/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <climits>
#include <deque>
#include <functional>
#include <tuple>
#include <vector>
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

std::atomic<void (*)(const char*)> g_betweenLookAndUse{nullptr};

void betweenLookAndUse(const char* path) {
  if (void (*hook)(const char*) = g_betweenLookAndUse.load()) hook(path);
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

bool isSelfOrRoot(uid_t uid) { return uid == geteuid() || uid == 0; }

// ---------------------------------------------------------------------------
// Access ACLs, in the kernel's own form (system.posix_acl_access): a
// version, then entries of a tag, permissions (r 4, w 2, x 1) and an id,
// little-endian. A folder's default ACL is the kernel's to give to what is
// made in it.

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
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

uint32_t littleEndian(const unsigned char* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void putLittleEndian(std::vector<char>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The path through which the ACL of any descriptor (an O_PATH one too) is
// read: the calls on a descriptor take no O_PATH one.
std::string throughDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The entries of the access ACL of the file fd; empty where it has none,
// or one that is not in the kernel's form.
std::vector<AclEntry> accessAclOf(int fd) {
  const std::string through = throughDescriptor(fd);
  std::vector<unsigned char> bytes;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = getxattr(through.c_str(), kAccessAcl, nullptr, 0);
    if (size <= 0) return {};
    bytes.resize(static_cast<size_t>(size));
    const ssize_t got = getxattr(through.c_str(), kAccessAcl, bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return {};
    bytes.clear();
  }
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || littleEndian(bytes.data(), 4) != kAclVersion) return {};
  std::vector<AclEntry> entries;
  for (size_t at = 4; at < bytes.size(); at += 8) {
    AclEntry entry;
    entry.tag = static_cast<uint16_t>(littleEndian(&bytes[at], 2));
    entry.perm = static_cast<uint16_t>(littleEndian(&bytes[at + 2], 2) & 7);
    entry.id = littleEndian(&bytes[at + 4], 4);
    entries.push_back(entry);
  }
  return entries;
}

// ---------------------------------------------------------------------------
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

template <typename T>
bool contains(const std::vector<T>& all, T one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// The sharing of the folder fd (any descriptor of it) that st describes.
// Without write in the mode's group bits neither its group nor anyone its
// ACL names may write it (those bits are the ACL's mask): the ACL is read
// only where they have it.
Sharing sharingOf(int fd, const struct stat& st) {
  Sharing sharing;
  sharing.st = st;
  sharing.sticky = (st.st_mode & S_ISVTX) != 0;
  sharing.ownerWrites = (st.st_mode & S_IWUSR) != 0;
  sharing.groupWrites = (st.st_mode & S_IWGRP) != 0;
  sharing.everyoneWrites = (st.st_mode & S_IWOTH) != 0;
  if (!sharing.groupWrites) return sharing;
  const std::vector<AclEntry> acl = accessAclOf(fd);
  uint16_t mask = 7;
  for (const AclEntry& entry : acl) {
    if (entry.tag == kMask) mask = entry.perm;
  }
  for (const AclEntry& entry : acl) {
    const bool writes = (entry.perm & mask & kWrite) != 0;
    if (entry.tag == kGroupObj) sharing.groupWrites = writes;
    if (entry.tag == kUser && writes) sharing.users.push_back(entry.id);
    if (entry.tag == kGroup && writes) sharing.groups.push_back(entry.id);
  }
  return sharing;
}

Sharing sharingOf(int fd) {
  struct stat st = {};
  if (fstat(fd, &st) != 0) {
    // Not to be looked at: taken as a folder anyone may write.
    st.st_mode = S_IFDIR | 0777;
    st.st_uid = static_cast<uid_t>(-1);
  }
  return sharingOf(fd, st);
}

// Whether anyone but this user and root may write the folder. Its owner
// may give itself write at any time, and a group may have other members.
bool othersMayWrite(const Sharing& folder) {
  if (!isSelfOrRoot(folder.st.st_uid) || folder.groupWrites || folder.everyoneWrites || !folder.groups.empty())
    return true;
  return std::any_of(folder.users.begin(), folder.users.end(), [](uid_t uid) { return !isSelfOrRoot(uid); });
}

// Whether user uid, with an entry of group gid, may put an entry in the
// folder in place of another user's: its owner, and in a folder that is
// not sticky whoever may write it. Only a member of a group gives an entry
// that group, or a folder of that group that the maker may write: the
// entry's group stands for its owner's.
bool mayReplaceOthersEntries(const Sharing& folder, uid_t uid, gid_t gid) {
  if (uid == folder.st.st_uid) return true;
  if (folder.sticky) return false;
  return folder.everyoneWrites || contains(folder.users, uid) || (folder.groupWrites && gid == folder.st.st_gid) ||
         contains(folder.groups, gid);
}

// Whether no one but user uid and root may write the folder.
bool onlyWritableBy(const Sharing& folder, uid_t uid) {
  const auto theirs = [uid](uid_t one) { return one == uid || one == 0; };
  return theirs(folder.st.st_uid) && !folder.groupWrites && !folder.everyoneWrites && folder.groups.empty() &&
         std::all_of(folder.users.begin(), folder.users.end(), theirs);
}

// What this process does with an entry of a folder: takes what it holds
// (reads it, copies it, replaces it by a file of its own, works in the
// folder it is), or changes the entry itself (writes it in place, renames
// or removes it, gives it a mode).
enum class Use { Take, Change };

const char* const kOtherNames = "has other names, in a folder that others may write";
const char* const kOthersEntry = "is another user's, in a folder that others may write";
const char* const kNotAWritersEntry = "is another user's, placed where they may not replace this user's files";
const char* const kInAFolderOfOthers =
    "lies in another user's folder, placed where they may not replace this user's files";

// The one judgement of an entry (st: what was opened, or is held) of a
// folder. In a folder that no one but this user and root may write, every
// entry is theirs. In a folder others may write:
// - an entry with a second name is never used: anyone may have made that
//   name for another user's file;
// - an entry of this user's or root's may be used in every way;
// - another user's is never changed; it is taken only where its owner may
//   replace this user's files there anyway (a member of the group that
//   shares the folder, the owner of a sticky folder): then what it holds is
//   as good as what this user placed.
// Empty where the entry may be used so, else why not.
std::string judged(const Sharing& folder, const struct stat& st, Use use) {
  if (!othersMayWrite(folder)) return {};
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) return kOtherNames;
  if (isSelfOrRoot(st.st_uid)) return {};
  if (use == Use::Change) return kOthersEntry;
  return mayReplaceOthersEntries(folder, st.st_uid, st.st_gid) ? std::string() : kNotAWritersEntry;
}

// Whether another user may put something else in the place of the entry
// st of folder: where others may write the folder, unless it is sticky and
// the entry is this user's or root's.
bool entryChangeable(const Sharing& folder, const struct stat& entry) {
  if (!othersMayWrite(folder)) return false;
  return !folder.sticky || !isSelfOrRoot(entry.st_uid);
}

// Whether this process may follow the link that folder holds: only where
// no one but this user (or root, who may write anything anyway) can have
// chosen where it leads. A link of this user's own or root's with one name
// (one with a second name may have been put here by anyone, as a hard link
// to someone else's link); any link in a folder no one else may write,
// reached through folders where no one else can have put another folder in
// the way. A sticky folder's owner's links are not trusted: the owner
// could replace the file, but a save through such a link would write with
// the saver's rights wherever the owner aimed it.
bool mayFollow(const Sharing& folder, bool wayChangeable, const struct stat& link) {
  if (link.st_nlink == 1 && isSelfOrRoot(link.st_uid)) return true;
  return !wayChangeable && !othersMayWrite(folder);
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

// Where a walk starts: a folder, and whether another user may have put
// another folder in the way to it.
struct Start {
  Descriptor folder;
  bool wayChangeable = false;
  bool root = false;  // the folder is "/", above which nothing is
};

Start rootStart() {
  Start start;
  start.folder = Descriptor(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  start.root = true;
  return start;
}

// Walks names one at a time from start. Every link on the way is looked at
// through a descriptor of its own: followed only where mayFollow allows,
// its target read from that very link. Every folder on the way is judged
// as an entry taken. A link as the last name is followed with followLast,
// and otherwise is what st describes.
Place walkFrom(Start start, std::deque<std::string> names, bool followLast) {
  Place place;
  const auto stop = [&place](Place::Reached how, int error) {
    place.reached = how;
    place.error = error;
    return std::move(place);
  };
  if (start.folder.get() < 0) return stop(Place::Error, errno);
  Descriptor folder = std::move(start.folder);
  // Whether the way to each folder taken could have been changed by another
  // user, from the start to the folder in hand (the last), for ".." to go
  // back.
  std::vector<bool> ways = {start.wayChangeable};
  bool atRoot = start.root;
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
      place.wayChangeable = ways.back();
      place.name = name;
      return place;
    }
    struct stat holderStat;
    if (fstat(folder.get(), &holderStat) != 0) return stop(Place::Error, errno);
    const bool followed = S_ISLNK(st.st_mode) && (followLast || !last);
    if (last && !followed) {
      place.reached = Place::Name;
      place.folder = std::move(folder);
      place.wayChangeable = ways.back();
      place.name = name;
      place.st = st;
      place.throughLink = inLastName;
      return place;
    }
    const Sharing holder = sharingOf(folder.get(), holderStat);
    if (followed) {
      if (!mayFollow(holder, ways.back(), st)) return stop(last || inLastName ? Place::LinkOfOthers : Place::FolderOfOthers, 0);
      if (++links > kMaxLinks) return stop(Place::Error, ELOOP);
      char target[PATH_MAX];
      const ssize_t length = readlinkat(here.get(), "", target, sizeof target);
      if (length < 0) return stop(Place::Error, errno);
      if (length == 0) return stop(last || inLastName ? Place::LinkToNothing : Place::Error, ENOENT);
      if (static_cast<size_t>(length) == sizeof target) return stop(Place::Error, ENAMETOOLONG);
      inLastName = inLastName || last;
      if (target[0] == '/') {
        Start fromRoot = rootStart();
        if (fromRoot.folder.get() < 0) return stop(Place::Error, errno);
        folder = std::move(fromRoot.folder);
        ways = {false};
        atRoot = true;
      }
      pushNames(names, std::string(target, static_cast<size_t>(length)));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return stop(Place::Error, ENOTDIR);
    if (name == "..") {
      // Back to the folder above; above the start, a way not looked at.
      if (ways.size() > 1) {
        ways.pop_back();
      } else if (!atRoot) {
        ways.back() = true;
      }
    } else if (name != ".") {
      if (!judged(holder, st, Use::Take).empty()) return stop(Place::FolderRefused, 0);
      ways.push_back(ways.back() || entryChangeable(holder, st));
      atRoot = false;
    }
    folder = std::move(here);
  }
  return stop(Place::Error, ENOENT);
}

// Walks path from the root (a relative one from the working folder's own
// name, so that the folders above it are looked at too).
Place walk(const char* path, bool followLast) {
  Place place;
  if (path == nullptr || *path == 0) {
    place.error = ENOENT;
    return place;
  }
  std::deque<std::string> names;
  pushNames(names, path);
  if (path[0] == '/') return walkFrom(rootStart(), std::move(names), followLast);
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) != nullptr && here[0] == '/') {
    pushNames(names, here);
    return walkFrom(rootStart(), std::move(names), followLast);
  }
  // A working folder without a name (removed): the way to it is unknown.
  Start start;
  start.folder = Descriptor(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  start.wayChangeable = true;
  return walkFrom(std::move(start), std::move(names), followLast);
}

// Walks name from folder fd.
Place walkIn(int fd, bool wayChangeable, const std::string& name, bool followLast) {
  Start start;
  start.folder = Descriptor(openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  start.wayChangeable = wayChangeable;
  std::deque<std::string> names;
  pushNames(names, name);
  return walkFrom(std::move(start), std::move(names), followLast);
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

// Why the walk stopped short of place's last name: a link another user may
// have placed, on the way or as the name, or another user's folder on the
// way.
std::string stoppedShort(const Place& place) {
  if (place.reached == Place::FolderRefused) return kInAFolderOfOthers;
  return place.reached == Place::LinkOfOthers ? "is a link that another user may have placed"
                                              : "lies behind a link that another user may have placed";
}

bool failWith(QString* why, const std::string& text) {
  if (why != nullptr) *why = QString::fromLocal8Bit(text.c_str());
  return false;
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

// ---------------------------------------------------------------------------
// What is made or replaced in a folder takes its permissions from who may
// write that folder.

// Permissions a file or folder starts from: its mode's bits, its group's
// own entry and the users and groups its access ACL names.
struct Permissions {
  mode_t mode = 0;
  uint16_t groupEntry = 0;
  std::vector<AclEntry> named;
};

Permissions permissionsOf(int fd, const struct stat& st) {
  Permissions permissions;
  permissions.mode = st.st_mode & 0777;
  permissions.groupEntry = (st.st_mode >> 3) & 7;
  for (const AclEntry& entry : accessAclOf(fd)) {
    if (entry.tag == kGroupObj) permissions.groupEntry = entry.perm;
    if (entry.tag == kUser || entry.tag == kGroup) permissions.named.push_back(entry);
  }
  return permissions;
}

// Sets the access ACL of fd: the owner's, the group's and everyone's
// entries, the users and groups named and their mask.
bool setAccessAcl(int fd, uint16_t user, uint16_t group, std::vector<AclEntry> named, uint16_t other) {
  std::sort(named.begin(), named.end(),
            [](const AclEntry& a, const AclEntry& b) { return std::tie(a.tag, a.id) < std::tie(b.tag, b.id); });
  uint16_t mask = group;
  for (const AclEntry& entry : named) mask |= entry.perm;
  std::vector<AclEntry> entries = {{kUserObj, user, 0}};
  for (const AclEntry& entry : named) {
    if (entry.tag == kUser) entries.push_back(entry);
  }
  entries.push_back({kGroupObj, group, 0});
  for (const AclEntry& entry : named) {
    if (entry.tag == kGroup) entries.push_back(entry);
  }
  entries.push_back({kMask, mask, 0});
  entries.push_back({kOther, other, 0});
  std::vector<char> blob;
  putLittleEndian(blob, kAclVersion, 4);
  for (const AclEntry& entry : entries) {
    putLittleEndian(blob, entry.tag, 2);
    putLittleEndian(blob, entry.perm, 2);
    putLittleEndian(blob, entry.tag == kUser || entry.tag == kGroup ? entry.id : static_cast<uint32_t>(-1), 4);
  }
  return fsetxattr(fd, kAccessAcl, blob.data(), blob.size(), 0) == 0;
}

// Gives the file or folder fd, made (or about to replace another) in
// folder, write for exactly those who may write the folder, so that each of
// them may save after any other and no one else may write it: its owner;
// its group where the folder's group may write it; every user and group
// the folder's ACL lets write it, and the folder's owner, through entries
// of its ACL. Where the folder is sticky no one else may replace an entry
// of this user's, and no one else gets write. Never every user. What each
// may read comes from base (the user's own file replaced, or what the
// kernel made: the umask, or the folder's default ACL), less write for
// anyone else; a folder's set-group-id bit stays, a file's set-id bits go.
void leaveToWriters(int fd, const Sharing& folder, const Permissions& base) {
  struct stat now;
  if (fstat(fd, &now) != 0) return;
  const bool isFolder = S_ISDIR(now.st_mode);
  const uint16_t writer = isFolder ? 7 : 6;
  const auto userWrites = [&](uid_t uid) {
    return !folder.sticky && ((uid == folder.st.st_uid && folder.ownerWrites) || contains(folder.users, uid));
  };
  const auto groupWrites = [&](gid_t gid) {
    return !folder.sticky && ((gid == folder.st.st_gid && folder.groupWrites) || contains(folder.groups, gid));
  };
  const uint16_t user = static_cast<uint16_t>(((base.mode >> 6) & 7) | writer);
  const uint16_t group = static_cast<uint16_t>(groupWrites(now.st_gid) ? (base.groupEntry | writer) : (base.groupEntry & ~kWrite));
  const uint16_t other = static_cast<uint16_t>(base.mode & 7 & ~kWrite);
  std::vector<AclEntry> named;
  for (AclEntry entry : base.named) {
    const bool writes = entry.tag == kUser ? userWrites(entry.id) : groupWrites(entry.id);
    entry.perm = static_cast<uint16_t>(writes ? (entry.perm | writer) : (entry.perm & ~kWrite));
    named.push_back(entry);
  }
  const auto give = [&named, writer](uint16_t tag, uint32_t id) {
    const bool listed = std::any_of(named.begin(), named.end(),
                                    [&](const AclEntry& entry) { return entry.tag == tag && entry.id == id; });
    if (!listed) named.push_back({tag, writer, id});
  };
  if (!folder.sticky) {
    // Root may write anything: it is never named.
    if (folder.ownerWrites && folder.st.st_uid != now.st_uid && folder.st.st_uid != 0) give(kUser, folder.st.st_uid);
    for (uid_t uid : folder.users) {
      if (uid != now.st_uid && uid != 0) give(kUser, uid);
    }
    if (folder.groupWrites && folder.st.st_gid != now.st_gid) give(kGroup, folder.st.st_gid);
    for (gid_t gid : folder.groups) {
      if (gid != now.st_gid) give(kGroup, gid);
    }
  }
  // The ACL sets the permission bits too (a folder keeps its set-group-id
  // bit). Without one, or where the file system takes none, the mode alone:
  // an ACL the kernel gave from the folder's default goes, and one that
  // stays is bounded by the mode's group bits, its mask.
  if (!named.empty() && setAccessAcl(fd, user, group, named, other)) return;
  (void)fremovexattr(fd, kAccessAcl);
  const mode_t keep = isFolder ? (now.st_mode & S_ISGID) : 0;
  fchmod(fd, keep | static_cast<mode_t>(user) << 6 | static_cast<mode_t>(group) << 3 | other);
}

// The group of what is made or replaced in folder: the folder's where its
// group may write it, so that every member may work on it in turn; else
// wanted (the old file's where it was the user's own, -1 for as made).
void takeFolderGroup(int fd, const Sharing& folder, gid_t wanted) {
  if (!folder.sticky && folder.groupWrites) wanted = folder.st.st_gid;
  struct stat now;
  if (wanted != static_cast<gid_t>(-1) && fstat(fd, &now) == 0 && now.st_gid != wanted)
    (void)!fchown(fd, static_cast<uid_t>(-1), wanted);
}

// A file or folder fd just made in folder: its folder's group's where that
// group may write it, and writable by exactly those who may write the
// folder.
void leaveMadeToWriters(int fd, const Sharing& folder) {
  takeFolderGroup(fd, folder, static_cast<gid_t>(-1));
  struct stat made;
  if (fstat(fd, &made) == 0) leaveToWriters(fd, folder, permissionsOf(fd, made));
}

OpenFile openForReadingAt(const Walker& walkTo, const char* what) {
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
    const std::string why = file.ok() ? judged(sharingOf(place.folder.get()), file.status(), Use::Take) : std::string();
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
        const int fd = openat(place.folder.get(), place.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | append, mode);
        if (fd < 0) {
          if (errno == EEXIST) continue;
          return OpenFile(Found::Failed, "cannot be made (" + errorText(errno) + ")");
        }
        leaveMadeToWriters(fd, sharingOf(place.folder.get()));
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

bool replaceAt(const Walker& walkTo, const QByteArray& bytes, QString* why) {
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
    const std::string refused = judged(sharing, st, Use::Take);
    if (!refused.empty()) return failWith(why, refused);
    // A file its owner made read-only stays as it is, as it would for a
    // write in place.
    const int access = faccessat(AT_FDCWD, throughDescriptor(old.get()).c_str(), W_OK, AT_EACCESS);
    if (access != 0) return failWith(why, "cannot be written (" + errorText(errno) + ")");
    // Root keeps the old owner only where no one else may write the folder:
    // elsewhere the old file may be one another user placed.
    if (geteuid() == 0 && st.st_uid != 0 && onlyWritableBy(sharing, st.st_uid)) owner = st.st_uid;
    keepOld = st.st_uid == geteuid() || owner != static_cast<uid_t>(-1);
  }

  std::string fresh;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fresh = newFileName(place.name);
    if (fresh.empty()) {
      errno = EAGAIN;
      break;
    }
    fd = openat(folder, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keepOld ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failWith(why, "cannot be replaced: no new file can be made beside it (" + errorText(errno) + ")");
  if (keepOld) {
    if (owner != static_cast<uid_t>(-1)) (void)!fchown(fd, owner, static_cast<gid_t>(-1));
    takeFolderGroup(fd, sharing, st.st_gid);
    leaveToWriters(fd, sharing, permissionsOf(old.get(), st));
  } else {
    leaveMadeToWriters(fd, sharing);
  }
  const bool written = writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    const int error = written ? errno : writeError;
    unlinkat(folder, fresh.c_str(), 0);
    return failWith(why, "cannot be written whole (" + errorText(error) + "), the old file is kept");
  }
  betweenLookAndUse(target);
  // Looked at again just before the rename: a name that took something
  // else meanwhile is not replaced.
  struct stat now;
  const bool present = fstatat(folder, target, &now, AT_SYMLINK_NOFOLLOW) == 0;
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

void setBetweenLookAndUse(void (*hook)(const char* path)) { g_betweenLookAndUse.store(hook); }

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


namespace {

bool oneName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string notOneName(const std::string& name) { return "\"" + name + "\" is no name of an entry"; }

// Holds the entry name of folder fd itself (a link is not followed) and
// judges it for a change; it is acted on by name only while the name still
// holds what was judged. Empty where it may be changed, else why not (done:
// "renamed", "removed", for the text of an entry that cannot be looked at).
std::string judgedForChange(int fd, const std::string& name, const char* done) {
  const Descriptor entry(openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (entry.get() < 0 || fstat(entry.get(), &st) != 0)
    return std::string("cannot be ") + done + " (" + errorText(errno) + ")";
  const std::string why = judged(sharingOf(fd), st, Use::Change);
  if (!why.empty()) return why;
  betweenLookAndUse(name.c_str());
  struct stat now;
  if (fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return std::string("keeps changing while it is ") + done;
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
    wayChangeable_ = other.wayChangeable_;
    st_ = other.st_;
    why_ = std::move(other.why_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// Why no folder is at place.
std::string noFolder(const Place& place) {
  switch (place.reached) {
    case Place::Name:
      return refusal(place.st, place.throughLink);
    case Place::Nothing:
    case Place::LinkToNothing:
      return "does not exist";
    case Place::LinkOfOthers:
    case Place::FolderOfOthers:
    case Place::FolderRefused:
      return stoppedShort(place);
    case Place::Error:
      break;
  }
  return "cannot be looked at (" + errorText(place.error) + ")";
}

// Opens the folder place reached, checked and judged on what was opened: a
// folder is an entry taken like any other.
int openFolderAt(const Place& place, std::string& why) {
  if (place.reached != Place::Name || !S_ISDIR(place.st.st_mode)) {
    why = noFolder(place);
    return -1;
  }
  const int fd = openat(place.folder.get(), place.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != place.st.st_dev || opened.st_ino != place.st.st_ino) {
    if (fd >= 0) close(fd);
    why = "keeps changing while it is opened";
    return -1;
  }
  why = judged(sharingOf(place.folder.get()), opened, Use::Take);
  if (!why.empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether another user may have put another folder in the way to the
// folder place reached.
bool wayChangeableBelow(const Place& place) {
  return place.wayChangeable || entryChangeable(sharingOf(place.folder.get()), place.st);
}

}  // namespace

Folder Folder::open(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const Place place = walk(name.constData(), true);
  std::string why;
  const int fd = openFolderAt(place, why);
  if (fd < 0) return refused(why);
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

bool Folder::othersMayWrite() const { return ok() && files::othersMayWrite(sharingOf(fd_)); }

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

bool Folder::rename(const std::string& from, const std::string& to, QString* why) const {
  if (!ok()) return failWith(why, why_);
  if (!oneName(from)) return failWith(why, notOneName(from));
  if (!oneName(to)) return failWith(why, notOneName(to));
  const std::string refused = judgedForChange(fd_, from, "renamed");
  if (!refused.empty()) return failWith(why, refused);
  if (renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return failWith(why, "cannot be renamed: " + to + " is taken");
  if (errno != EINVAL) return failWith(why, "cannot be renamed (" + errorText(errno) + ")");
  // A file system without the no-replace rename: looked at just before.
  struct stat st;
  if (fstatat(fd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return failWith(why, "cannot be renamed: " + to + " is taken");
  if (renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return failWith(why, "cannot be renamed (" + errorText(errno) + ")");
  return true;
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
  if (mkdirat(fd_, name.c_str(), mode) != 0) {
    if (errno == EEXIST) return sub(name);
    return refused("cannot be made (" + errorText(errno) + ")");
  }
  // Made here and now: left to those who may write this folder, whatever
  // the umask, through the folder itself.
  const int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat made;
  if (fd < 0 || fstat(fd, &made) != 0 || made.st_uid != geteuid()) {
    if (fd >= 0) close(fd);
    return refused("keeps changing while it is made");
  }
  const Sharing sharing = sharingOf(fd_);
  leaveMadeToWriters(fd, sharing);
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
    const int fd = openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) return checkedOpen(fd, false);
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

bool renameFile(const QString& from, const QString& to, QString* why) {
  if (folderPart(from) != folderPart(to)) return failWith(why, "cannot be renamed into another folder");
  std::string name;
  const Folder folder = Folder::holding(from, name);
  if (!folder.ok()) return failWith(why, folder.why());
  const int slash = to.lastIndexOf('/');
  return folder.rename(name, QFile::encodeName(to.mid(slash + 1)).toStdString(), why);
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

bool mayStartProgram(const QString& path, QString* why) {
  const QByteArray encoded = QFile::encodeName(path);
  const Place place = walk(encoded.constData(), true);
  if (place.reached != Place::Name) return failWith(why, noFolder(place));
  if (!S_ISREG(place.st.st_mode)) return failWith(why, "is not a program file");
  if (wayChangeableBelow(place)) return failWith(why, "lies where another user may put another program in its place");
  const Descriptor program(openat(place.folder.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (program.get() < 0 || fstat(program.get(), &st) != 0 || st.st_dev != place.st.st_dev ||
      st.st_ino != place.st.st_ino)
    return failWith(why, "keeps changing while it is looked at");
  // Who may write a file is read as for a folder: its owner, its mode's
  // group and everyone bits, its ACL.
  if (othersMayWrite(sharingOf(program.get(), st))) return failWith(why, "is a program another user may write");
  return true;
}

Folder makePrivateFolder(const QString& base, const std::string& prefix, std::string& name, QString* why) {
  name.clear();
  const auto refuse = [&why](const std::string& text) {
    failWith(why, text);
    return Folder();
  };
  const QByteArray encoded = QFile::encodeName(base);
  const Place place = walk(encoded.constData(), true);
  std::string reason;
  const Descriptor folder(openFolderAt(place, reason));
  if (folder.get() < 0) return refuse(reason);
  struct stat holder;
  if (fstat(folder.get(), &holder) != 0) return refuse("cannot be looked at (" + errorText(errno) + ")");
  // Another user who may write base without its sticky bit, or a folder on
  // the way to it, could move the new folder away and put one of theirs in
  // its place: a program handed its path would work in theirs.
  if (wayChangeableBelow(place) || (othersMayWrite(sharingOf(folder.get(), holder)) && (holder.st_mode & S_ISVTX) == 0))
    return refuse("is a folder where another user may put another folder in the place of a new one");
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!unforeseeableName(prefix, 16, name)) return refuse("cannot be given a new name (" + errorText(errno) + ")");
    if (mkdirat(folder.get(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return refuse("cannot hold a new folder (" + errorText(errno) + ")");
    }
    // Its mode whatever the umask and a default ACL of base gave it, set
    // through the folder made; then reached as every folder is.
    const Descriptor made(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st = {};
    const bool mine = made.get() >= 0 && fstat(made.get(), &st) == 0 && st.st_uid == geteuid();
    const bool ours = mine && fchmod(made.get(), 0700) == 0 && fstat(made.get(), &st) == 0 && (st.st_mode & 077) == 0;
    Folder opened = ours ? Folder::open(base + "/" + QFile::decodeName(name.c_str())) : Folder();
    if (!opened.ok() || opened.status().st_dev != st.st_dev || opened.status().st_ino != st.st_ino) {
      if (mine) unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
      name.clear();
      return refuse("keeps changing while a folder is made in it");
    }
    return opened;
  }
  name.clear();
  return refuse("cannot hold a new folder (no free name)");
}

}  // namespace tessaly::files
