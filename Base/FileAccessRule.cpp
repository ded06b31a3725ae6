// The rule of the gate: who may write a folder, the one judgement of an
// entry, which links may be followed, and whether another user may have
// changed the way to a folder.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include "Base/FileAccessInternal.h"

namespace tessaly::files::detail {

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

namespace {

enum class Membership { Member, NotMember, Unknown };

// Whether user uid is a member of group gid, as the system's lists of
// users and groups say; Unknown where they know no such user (a user
// known by number alone).
Membership membershipOf(uid_t uid, gid_t gid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return Membership::Unknown;
  if (found->pw_gid == gid) return Membership::Member;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) return Membership::NotMember;
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));
  return contains(groups, gid) ? Membership::Member : Membership::NotMember;
}

}  // namespace

// Whether user uid, with an entry of group gid, may put an entry in the
// folder in place of another user's: its owner, and in a folder that is
// not sticky whoever may write it. A member of a group that may write it
// is known by who the user is (the system's lists of groups), never by the
// group an entry of theirs carries, which a setgid folder gives to anyone
// who makes a file there. Only a user those lists do not know at all (a
// user known by number alone) is taken for a member of the group their
// entry carries: the kernel lets only a member give an entry that group.
bool mayReplaceOthersEntries(const Sharing& folder, uid_t uid, gid_t gid) {
  if (uid == folder.st.st_uid) return true;
  if (folder.sticky) return false;
  if (folder.everyoneWrites || contains(folder.users, uid)) return true;
  std::vector<gid_t> writing = folder.groups;
  if (folder.groupWrites) writing.push_back(folder.st.st_gid);
  return std::any_of(writing.begin(), writing.end(), [uid, gid](gid_t group) {
    const Membership membership = membershipOf(uid, group);
    return membership == Membership::Member || (membership == Membership::Unknown && group == gid);
  });
}

// Whether no one but user uid and root may write the folder.
bool onlyWritableBy(const Sharing& folder, uid_t uid) {
  const auto theirs = [uid](uid_t one) { return one == uid || one == 0; };
  return theirs(folder.st.st_uid) && !folder.groupWrites && !folder.everyoneWrites && folder.groups.empty() &&
         std::all_of(folder.users.begin(), folder.users.end(), theirs);
}

const char* const kOtherNames = "has other names, in a folder that others may write";
const char* const kOthersEntry = "is another user's, in a folder that others may write";
const char* const kNotAWritersEntry = "is another user's, placed where they may not replace this user's files";
const char* const kInAFolderOfOthers =
    "lies in another user's folder, placed where they may not replace this user's files";

// The one judgement of an entry (st: what was opened, or is held) of a
// folder. An entry is trusted by who owns it, never because its folder is
// one no one else may write at the moment of the look: what the saver
// made may have been open to others for a moment, and a folder's owner
// may open it at any time.
// - In a folder others may write, an entry with a second name is never
//   used: anyone may have made that name for another user's file. But for
//   this user's own file, which may be replaced: a replace renames a new
//   file over the name, never reading or writing what it held, so the
//   other names keep the old file and this one has one name again;
// - an entry of this user's or root's may be used in every way;
// - another user's folder in a folder no one else may write is walked
//   through and worked in: what it holds is judged there, by who may write
//   it;
// - any other entry of another user's is taken only where its owner may
//   replace this user's files there anyway (a member of the group that
//   shares the folder, the owner of a sticky folder): then what it holds is
//   as good as what this user placed. It is never changed in a folder
//   others may write.
// Empty where the entry may be used so, else why not.
std::string judged(const Sharing& folder, const struct stat& st, Use use) {
  const bool shared = othersMayWrite(folder);
  if (shared && !S_ISDIR(st.st_mode) && st.st_nlink > 1 && !(use == Use::Replace && st.st_uid == geteuid()))
    return kOtherNames;
  if (isSelfOrRoot(st.st_uid)) return {};
  if (!shared && S_ISDIR(st.st_mode)) return {};
  if (shared && use == Use::Change) return kOthersEntry;
  return mayReplaceOthersEntries(folder, st.st_uid, st.st_gid) ? std::string() : kNotAWritersEntry;
}

// Whether another user may put something else in the place of the entry
// st of folder: where others may write the folder, unless it is sticky, the
// entry is this user's or root's and so is the folder (the owner of a
// sticky folder may move any entry of it away).
bool entryChangeable(const Sharing& folder, const struct stat& entry) {
  if (!othersMayWrite(folder)) return false;
  return !folder.sticky || !isSelfOrRoot(entry.st_uid) || !isSelfOrRoot(folder.st.st_uid);
}

// Whether this process may follow the link that folder holds: only where
// no one but this user (or root, who may write anything anyway) can have
// chosen where it leads, known by the link's owner: a link of this user's
// own or root's, with one name (one with a second name may have been put
// here by anyone, as a hard link to someone else's link) or in a folder no
// one else may write, reached through folders where no one else can have
// put another folder in the way. Another user's link is never followed,
// whatever its folder is now. A sticky folder's owner's links are not
// trusted: the owner could replace the file, but a save through such a
// link would write with the saver's rights wherever the owner aimed it.
bool mayFollow(const Sharing& folder, bool wayChangeable, const struct stat& link) {
  if (!isSelfOrRoot(link.st_uid)) return false;
  return link.st_nlink == 1 || (!wayChangeable && !othersMayWrite(folder));
}

// Why the walk stopped short of place's last name: a link another user may
// have placed, on the way or as the name, or another user's folder on the
// way.
std::string stoppedShort(const Place& place) {
  if (place.reached == Place::FolderRefused) return kInAFolderOfOthers;
  return place.reached == Place::LinkOfOthers ? "is a link that another user may have placed"
                                              : "lies behind a link that another user may have placed";
}


// Whether another user may have put another folder in the way to the
// folder place reached.
bool wayChangeableBelow(const Place& place) {
  return place.wayChangeable || entryChangeable(sharingOf(place.folder.get()), place.st);
}

}  // namespace tessaly::files::detail
