// What is made or replaced in a folder takes its permissions from who may
// write that folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Base/FileAccessInternal.h"

namespace tessaly::files::detail {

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
// A file's writers get what base gives them (less in place of a file with
// other names, which gave them less).
void leaveToWriters(int fd, const Sharing& folder, const Permissions& base) {
  struct stat now;
  if (fstat(fd, &now) != 0) return;
  const bool isFolder = S_ISDIR(now.st_mode);
  const uint16_t writer = isFolder ? 7 : base.forWriters;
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
    if (!listed && writer != 0) named.push_back({tag, writer, id});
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
  removeAccessAcl(fd);
  const mode_t keep = isFolder ? (now.st_mode & S_ISGID) : 0;
  fchmod(fd, keep | static_cast<mode_t>(user) << 6 | static_cast<mode_t>(group) << 3 | other);
}

// The group of what is made or replaced in folder: the folder's where its
// group may write it, so that every member may work on it in turn; else
// the first group the folder's ACL lets write that this process is in, so
// that the file shows whose it is to the others of that group; else
// wanted (the old file's where it was the user's own, -1 for as made).
void takeFolderGroup(int fd, const Sharing& folder, gid_t wanted) {
  if (!folder.sticky && folder.groupWrites) {
    wanted = folder.st.st_gid;
  } else if (!folder.sticky && !folder.groups.empty()) {
    std::vector<gid_t> mine(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(mine.size()), mine.data());
    mine.resize(static_cast<size_t>(std::max(count, 0)));
    mine.push_back(getegid());
    for (gid_t group : folder.groups) {
      if (contains(mine, group)) {
        wanted = group;
        break;
      }
    }
  }
  struct stat now;
  if (wanted != static_cast<gid_t>(-1) && fstat(fd, &now) == 0 && now.st_gid != wanted)
    (void)!fchown(fd, static_cast<uid_t>(-1), wanted);
}

namespace {

// The process's umask, read without setting it (the call that reads it
// sets it, and another thread may make a file meanwhile). Where the kernel
// does not say, all but the owner's bits are taken as masked: closed.
mode_t currentUmask() {
  const Descriptor status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char text[4096];
  const ssize_t n = status.get() < 0 ? -1 : read(status.get(), text, sizeof text - 1);
  if (n <= 0) return 077;
  text[n] = 0;
  const char* at = strstr(text, "\nUmask:");
  if (at == nullptr) return 077;
  return static_cast<mode_t>(strtoul(at + 7, nullptr, 8)) & 0777;
}

// What the kernel would give something made with mode in the folder fd,
// were it made open: the folder's default ACL (its entries under the mask
// the mode leaves), or else the mode less the umask. Read from the folder,
// never from what was made, which is made closed.
Permissions permissionsMadeIn(int folder, mode_t mode) {
  Permissions made;
  const std::vector<AclEntry> inherited = defaultAclOf(folder);
  if (inherited.empty()) {
    made.mode = mode & ~currentUmask() & 0777;
    made.groupEntry = static_cast<uint16_t>((made.mode >> 3) & 7);
    return made;
  }
  uint16_t user = 0, group = 0, other = 0, mask = 7;
  bool masked = false;
  for (const AclEntry& entry : inherited) {
    if (entry.tag == kUserObj) user = entry.perm;
    if (entry.tag == kGroupObj) group = entry.perm;
    if (entry.tag == kOther) other = entry.perm;
    if (entry.tag == kMask) {
      mask = entry.perm;
      masked = true;
    }
    if (entry.tag == kUser || entry.tag == kGroup) made.named.push_back(entry);
  }
  const uint16_t groupBits = static_cast<uint16_t>((mode >> 3) & 7);
  user &= static_cast<uint16_t>((mode >> 6) & 7);
  other &= static_cast<uint16_t>(mode & 7);
  // The mode's group bits bound the mask, or the group's entry where there
  // is no mask; what a named entry or the group gives is under the mask.
  mask = masked ? static_cast<uint16_t>(mask & groupBits) : groupBits;
  made.groupEntry = group & mask;
  for (AclEntry& entry : made.named) entry.perm &= mask;
  made.mode = static_cast<mode_t>(user) << 6 | static_cast<mode_t>(masked ? mask : made.groupEntry) << 3 | other;
  return made;
}

}  // namespace

int makeFileClosed(int folder, const std::string& name, int flags) {
  return openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kMadeClosed);
}

int makeFolderClosed(int folder, const std::string& name) { return mkdirat(folder, name.c_str(), kMadeClosed | 0100); }

void openUpMade(int fd, int folder, mode_t mode) {
  const Sharing sharing = sharingOf(folder);
  takeFolderGroup(fd, sharing, static_cast<gid_t>(-1));
  leaveToWriters(fd, sharing, permissionsMadeIn(folder, mode));
}

void openUpInPlaceOf(int fd, int folder, int old, const struct stat& st) {
  // The least the old file gave anyone but its owner, whichever of its
  // entries (the group's, a named one's, everyone's) applies to them: each
  // entry of the new file gives no more than that.
  const Permissions was = permissionsOf(old, st);
  const uint16_t mask = static_cast<uint16_t>((st.st_mode >> 3) & 7);
  uint16_t least = static_cast<uint16_t>(st.st_mode & 7) & (was.groupEntry & mask);
  for (const AclEntry& entry : was.named) least &= entry.perm & mask;
  Permissions made = permissionsMadeIn(folder, 0666);
  made.mode &= static_cast<mode_t>(0700 | least << 3 | least);
  made.groupEntry &= least;
  for (AclEntry& entry : made.named) entry.perm &= least;
  made.forWriters = least & 6;
  const Sharing sharing = sharingOf(folder);
  takeFolderGroup(fd, sharing, static_cast<gid_t>(-1));
  leaveToWriters(fd, sharing, made);
}

}  // namespace tessaly::files::detail
