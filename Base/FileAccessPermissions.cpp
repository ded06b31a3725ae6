// What is made or replaced in a folder takes its permissions from who may
// write that folder.

#include <sys/stat.h>
#include <unistd.h>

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
  removeAccessAcl(fd);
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

}  // namespace tessaly::files::detail
