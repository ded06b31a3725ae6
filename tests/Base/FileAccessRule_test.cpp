// The gate's one rule, walked over every case: every operation it offers,
// on every kind of entry, placed by each kind of user, in folders shared in
// each way, for a saver that is root and one that is a user. The outcome
// of each case is set against one oracle written from the rule's
// principle (not from the gate's code):
// - a file with a second name in a folder others share is never used,
//   but for the saver's own, which is replaced (a replace never reads or
//   writes what the name held), and read where it is replaced at once by
//   what it held (given one name again);
// - nothing that neither the saver nor root placed is read, written,
//   moved, removed or given a mode, but for a regular file with one name
//   placed by someone who may replace the saver's files in that folder
//   anyway (a member of a shared folder, the owner of a sticky one), which
//   is read and replaced as the saver's own would be;
// - nothing made or replaced may be written by anyone who may not replace
//   it in its folder, and in a shared folder that is not sticky everyone
//   who may write the folder may write it (and so save after any other);
// - nothing made or replaced may be read by anyone but those who may write
//   its folder and those who may read a file the kernel makes there for
//   the saver, and in a shared folder that is not sticky everyone who may
//   write the folder may read it; in place of a file that still stands
//   under another name (any file of the saver's another user named so),
//   nothing made gives anyone read or write that file did not;
// - everything the saver or root placed works, as far as the kernel lets
//   the saver (a read-only mount, another user's folder).
// - nothing another user does between two steps of an operation (a seam
//   of the gate stops there: what was made is made, or opened up, and not
//   yet used) puts a link or a file in what the saver made, or opens it
//   for writing, unless that user may write its folder anyway;
// - a link another user puts at a name between the gate's look at it and
//   its use (a read, a write, a rename, a removal, a mode, a save's last
//   rename) is neither followed, moved, replaced nor removed: the
//   operation is refused; and an operation that works tells of that look
//   before the use, and the member, where the member may put a link at the
//   name, has put one there (a race that did not happen fails the case);
// - in a shared folder that is not sticky everyone who may write it saves
//   after any other (each writer after the saver, the saver after them),
//   a user the folder's default ACL lets read may read what was made
//   there, and one it gives write who may not write the folder may not;
// - a program is started only where it is the saver's or root's and no
//   other user may replace it or anything on the way to it (a link, a
//   folder); what runs is the program that was checked, whatever another
//   user puts at its names between the check and the start.
// Root makes every case; the saver's operations run in a child that has
// dropped to the saver's user and groups, under the saver's umask; whether
// others may write or read what was made is asked of the kernel as each of
// them, of what was made by the name the kernel gave the saver for it (no
// link on the way), so that each answer is the one the kernel gives that
// user at every setting of its link protections. A run whose users cannot
// be switched to, or whose questions go unanswered, fails.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/FileAccess.h"
#include "Platform/Launcher.h"
#include "support/CiSkip.h"
#include "support/OtherUsersProcess.h"
#include "support/ReadOnlyMount.h"
#include "support/Wait.h"

namespace {

constexpr uid_t kUser = 4501, kMember = 4502, kOther = 4503;
// Named with read only in the default ACL of a folder whose default
// differs from its access ACL.
constexpr uid_t kReader = 4504;
constexpr gid_t kGroup = 4500;
// The group a folder is shared through by a named entry of its ACL.
constexpr gid_t kNamedGroup = 4505;
// A user the system's lists know, in none of the test's groups, whose
// entries carry the group that shares the folder: a setgid folder gives
// any file made in it that group. Each run gives the lists that know this
// user to itself alone (a mount namespace of its own), so that no machine
// lacks the user and none is changed.
constexpr uid_t kOutsider = 4506;
constexpr const char* kOutsiderName = "tessaly-outsider";

// ReadThenReplace: a file of the saver's own with other names read (the
// gate's open for a file that is replaced at once) and replaced by what it
// held, as the service gives such a file one name again.
enum class Op { Read, Write, Replace, Rename, Remove, Mode, MakeFolder, Copy, RemoveFolder, UniqueName, PrivateFolder, Start, ReadThenReplace };
enum class Kind { File, SecondName, Link, LinkOnTheWay, Folder, FolderOnTheWay, Fifo, Nothing };
enum class Placer { Saver, Root, Member, Other, Outsider };
enum class Share { Private, Group, AclOnly, AclWithDefault, NamedGroup, Sticky, StickyOfAMember, ReadOnly };

// What each operation is to the walk: its name; whether it looks at a
// name and then uses it (between the two the member moves what the name
// holds aside and puts a link there); what it makes, whose readers and
// writers are asked of the kernel (a private folder is checked whole: the
// saver's alone). An operation added to the walk is a row here, with its
// oracle and its act below.
enum class Makes { Nothing, WhereNothingWas, Always };
struct OpRow {
  Op op;
  const char* name;
  bool racedAtLook;
  Makes makes;
};
const std::vector<OpRow> kOpRows = {
    {Op::Read, "read", true, Makes::Nothing},
    {Op::Write, "write", true, Makes::WhereNothingWas},
    {Op::Replace, "replace", true, Makes::Always},
    {Op::Rename, "rename", true, Makes::Nothing},
    {Op::Remove, "remove", true, Makes::Nothing},
    {Op::Mode, "mode", true, Makes::Nothing},
    {Op::MakeFolder, "makefolder", false, Makes::WhereNothingWas},
    {Op::Copy, "copy", true, Makes::Nothing},
    {Op::RemoveFolder, "removefolder", true, Makes::Nothing},
    {Op::UniqueName, "uniquename", false, Makes::Always},
    {Op::PrivateFolder, "privatefolder", false, Makes::Nothing},
    {Op::Start, "start", false, Makes::Nothing},
    {Op::ReadThenReplace, "readreplace", true, Makes::Always},
};
const OpRow& rowOf(Op op) {
  for (const OpRow& row : kOpRows) {
    if (row.op == op) return row;
  }
  static const OpRow none{op, "?", false, Makes::Nothing};
  return none;
}
const std::vector<Op> kOps = [] {
  std::vector<Op> ops;
  for (const OpRow& row : kOpRows) ops.push_back(row.op);
  return ops;
}();
const std::vector<Kind> kKinds = {Kind::File,   Kind::SecondName,     Kind::Link, Kind::LinkOnTheWay,
                                  Kind::Folder, Kind::FolderOnTheWay, Kind::Fifo, Kind::Nothing};
const std::vector<Share> kShares = {Share::Private,    Share::Group,  Share::AclOnly,         Share::AclWithDefault,
                                    Share::NamedGroup, Share::Sticky, Share::StickyOfAMember, Share::ReadOnly};
const std::vector<mode_t> kUmasks = {000, 002, 022, 077};

const std::vector<Placer> kPlacers = {Placer::Saver, Placer::Root, Placer::Member, Placer::Other, Placer::Outsider};

const char* nameOf(Op op) { return rowOf(op).name; }
const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::File: return "file";
    case Kind::SecondName: return "secondname";
    case Kind::Link: return "link";
    case Kind::LinkOnTheWay: return "linkontheway";
    case Kind::Folder: return "folder";
    case Kind::FolderOnTheWay: return "folderontheway";
    case Kind::Fifo: return "fifo";
    case Kind::Nothing: return "nothing";
  }
  return "?";
}
const char* nameOf(Placer placer) {
  switch (placer) {
    case Placer::Saver: return "saver";
    case Placer::Root: return "root";
    case Placer::Member: return "member";
    case Placer::Other: return "other";
    case Placer::Outsider: return "outsider";
  }
  return "?";
}
const char* nameOf(Share share) {
  switch (share) {
    case Share::Private: return "private";
    case Share::Group: return "group";
    case Share::AclOnly: return "acl";
    case Share::AclWithDefault: return "acldefault";
    case Share::NamedGroup: return "namedgroup";
    case Share::Sticky: return "sticky";
    case Share::StickyOfAMember: return "member's sticky";
    case Share::ReadOnly: return "readonly";
  }
  return "?";
}

// A user the test acts as: its id and groups.
struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

bool aclShared(Share share) {
  return share == Share::AclOnly || share == Share::AclWithDefault || share == Share::NamedGroup;
}

// The users of one run: the saver, a member who may write the folder, and
// another user who may not (where the folder is shared by an ACL, a member
// of the folder's group, whose group entry does not write); where a named
// group shares the folder, the saver and the member are in it besides.
// The reader and the outsider are in no group of the test's.
Identity identityOf(uid_t uid, Share share) {
  if (uid == 0) return {0, 0, {}};
  if (uid == kReader || uid == kOutsider) return {uid, uid, {uid}};
  if (uid == kOther && !aclShared(share)) return {kOther, kOther, {kOther}};
  if (uid != kOther && share == Share::NamedGroup) return {uid, kGroup, {kGroup, kNamedGroup}};
  return {uid, kGroup, {kGroup}};
}

// ---------------------------------------------------------------------------
// The oracle's model of a folder: who owns it and who may put entries in it.
struct FolderModel {
  uid_t owner = 0;
  bool sticky = false;
  bool readOnly = false;
  std::set<uid_t> writers;  // besides root, its owner among them
};

bool selfOrRoot(uid_t uid, uid_t saver) { return uid == saver || uid == 0; }

// Whether anyone but the saver and root may write the folder.
bool sharedWithOthers(const FolderModel& folder, uid_t saver) {
  for (uid_t writer : folder.writers) {
    if (!selfOrRoot(writer, saver)) return true;
  }
  return false;
}

// Whether user may put an entry in the folder in place of someone else's.
bool mayReplaceOthers(const FolderModel& folder, uid_t user) {
  if (user == folder.owner) return true;
  return !folder.sticky && folder.writers.count(user) > 0;
}

// What the oracle knows of an entry: its owner, names and kind.
struct EntryModel {
  uid_t owner;
  bool oneName;
  bool folder = false;
};

// The principle, for the saver: what may be taken (read, copied, replaced,
// a folder worked in) and what may be changed (written in place, renamed,
// removed, given a mode). An entry is trusted by its owner, never because
// no one else may write its folder now; another user's folder where no one
// else may write is walked through (what it holds is judged there).
bool mayTake(const FolderModel& folder, const EntryModel& entry, uid_t saver) {
  const bool shared = sharedWithOthers(folder, saver);
  if (shared && !entry.oneName) return false;
  if (selfOrRoot(entry.owner, saver)) return true;
  if (!shared && entry.folder) return true;
  return mayReplaceOthers(folder, entry.owner);
}

bool mayChange(const FolderModel& folder, const EntryModel& entry, uid_t saver) {
  if (sharedWithOthers(folder, saver)) return entry.oneName && selfOrRoot(entry.owner, saver);
  return selfOrRoot(entry.owner, saver) || entry.folder;
}

// Whether another user may put something else in the entry's place: the
// owner of a sticky folder may move any entry of it away.
bool entryChangeable(const FolderModel& folder, uid_t entryOwner, uid_t saver) {
  return sharedWithOthers(folder, saver) &&
         (!folder.sticky || !selfOrRoot(entryOwner, saver) || !selfOrRoot(folder.owner, saver));
}

// What the kernel lets the saver do, whatever the gate says.
bool kernelMayPutEntries(const FolderModel& folder, uid_t saver) {
  if (folder.readOnly) return false;
  return saver == 0 || folder.writers.count(saver) > 0;
}

bool kernelMayMoveEntry(const FolderModel& folder, uid_t entryOwner, uid_t saver) {
  if (!kernelMayPutEntries(folder, saver)) return false;
  return saver == 0 || !folder.sticky || entryOwner == saver || folder.owner == saver;
}

bool kernelMayGiveMode(const FolderModel& folder, uid_t entryOwner, uid_t saver) {
  return !folder.readOnly && (saver == 0 || entryOwner == saver);
}

uid_t uidOf(Placer placer, uid_t saver) {
  switch (placer) {
    case Placer::Saver: return saver;
    case Placer::Root: return 0;
    case Placer::Member: return kMember;
    case Placer::Other: return kOther;
    case Placer::Outsider: return kOutsider;
  }
  return 0;
}

// The folder of one saver and sharing, and the placers' own folders that
// their links lead to (each writable by its owner only).
FolderModel sharedFolderModel(Share share, uid_t saver) {
  FolderModel folder;
  switch (share) {
    case Share::Private:
      folder.owner = saver;
      folder.writers = {saver};
      break;
    case Share::Group:
    case Share::ReadOnly:
    case Share::AclOnly:
    case Share::AclWithDefault:
    case Share::NamedGroup:
      folder.owner = 0;
      folder.writers = {kUser, kMember};
      folder.readOnly = share == Share::ReadOnly;
      break;
    case Share::Sticky:
    case Share::StickyOfAMember:
      folder.owner = share == Share::Sticky ? 0 : kMember;
      folder.sticky = true;
      folder.writers = {kUser, kMember, kOther};
      break;
  }
  return folder;
}

FolderModel ownFolderModel(uid_t owner) {
  FolderModel folder;
  folder.owner = owner;
  folder.writers = {owner};
  return folder;
}

// What one case should come to.
struct Expected {
  bool works = false;
  // The folder where the operation lands: the shared folder, or the
  // placer's own folder that a link there, or a folder on the way, leads
  // to.
  FolderModel landing;
};

bool racedAtLook(Op op) { return rowOf(op).racedAtLook; }

// The folder ops that make something in a folder (a unique name, a private
// folder) act on: the shared folder itself where no entry was placed, else
// the entry (a folder, or a link to one, or something else: refused).
bool makesInAFolder(Op op) { return op == Op::UniqueName || op == Op::PrivateFolder; }

Expected madeInAFolder(Op op, Kind kind, uid_t owner, const FolderModel& folder, uid_t saver) {
  Expected expected;
  expected.landing = folder;
  if (kind == Kind::Nothing) {
    // The shared folder itself, an entry of root's folder of the test.
    expected.works = kernelMayPutEntries(folder, saver) &&
                     (op != Op::PrivateFolder || !sharedWithOthers(folder, saver) ||
                      (folder.sticky && selfOrRoot(folder.owner, saver)));
    return expected;
  }
  if (kind != Kind::Folder && kind != Kind::FolderOnTheWay && kind != Kind::LinkOnTheWay) return expected;
  const bool link = kind == Kind::LinkOnTheWay;
  if (link ? !selfOrRoot(owner, saver) : !mayTake(folder, EntryModel{owner, true, true}, saver)) return expected;
  expected.landing = ownFolderModel(owner);
  // A folder placed in the shared folder lies on its mount; a placer's own
  // folder that a link leads to does not.
  expected.landing.readOnly = folder.readOnly && !link;
  const FolderModel& at = expected.landing;
  expected.works = kernelMayPutEntries(at, saver);
  if (op == Op::PrivateFolder)
    expected.works = expected.works && !entryChangeable(folder, owner, saver) && (!sharedWithOthers(at, saver) || (at.sticky && selfOrRoot(at.owner, saver)));
  return expected;
}

// A program is started where it is a regular file of the saver's or
// root's that no one else may put something else in the place of, nor the
// link or folder in the shared folder on the way to it.
Expected programStart(Kind kind, uid_t owner, const FolderModel& folder, uid_t saver) {
  Expected expected;
  expected.landing = folder;
  const bool throughAnEntry = kind == Kind::Link || kind == Kind::LinkOnTheWay || kind == Kind::FolderOnTheWay;
  if (kind != Kind::File && kind != Kind::SecondName && !throughAnEntry) return expected;
  if (!selfOrRoot(owner, saver) || entryChangeable(folder, owner, saver)) return expected;
  if (throughAnEntry) expected.landing = ownFolderModel(owner);
  expected.works = !entryChangeable(expected.landing, owner, saver);
  return expected;
}

Expected oracle(Op op, Kind kind, Placer placer, Share share, uid_t saver) {
  const FolderModel folder = sharedFolderModel(share, saver);
  const uid_t owner = uidOf(placer, saver);
  if (makesInAFolder(op)) return madeInAFolder(op, kind, owner, folder, saver);
  if (op == Op::Start) return programStart(kind, owner, folder, saver);
  Expected expected;
  expected.landing = folder;
  const bool isFolder = kind == Kind::Folder || kind == Kind::FolderOnTheWay;
  const EntryModel entry{owner, kind != Kind::SecondName, isFolder};
  const bool regular = kind == Kind::File || kind == Kind::SecondName;
  // A link in the shared folder is followed only where no one but the saver
  // and root can have chosen where it leads: theirs.
  const bool followed = selfOrRoot(owner, saver);
  bool onTheWay = false;
  if (kind == Kind::Link || kind == Kind::LinkOnTheWay) {
    const bool onTheLinkItself =
        kind == Kind::Link && (op == Op::Rename || op == Op::Remove || op == Op::RemoveFolder);
    if (!onTheLinkItself) {
      if (!followed) return expected;
      // On the placer's own file, in the placer's own folder.
      onTheWay = true;
      expected.landing = ownFolderModel(owner);
    }
  }
  if (kind == Kind::FolderOnTheWay) {
    // A folder on the way is an entry taken; what lies in it, its placer's
    // file, is judged in that folder, which only its placer may write.
    if (!mayTake(folder, entry, saver)) return expected;
    onTheWay = true;
    expected.landing = ownFolderModel(owner);
    expected.landing.readOnly = folder.readOnly;
  }
  const FolderModel& at = expected.landing;
  const EntryModel landed = onTheWay ? EntryModel{owner, true} : entry;
  const bool fileThere = regular || onTheWay;
  switch (op) {
    case Op::Read:
    case Op::Copy:
      expected.works = fileThere && mayTake(at, landed, saver);
      break;
    case Op::Write:
      if (kind == Kind::Nothing) {
        expected.works = kernelMayPutEntries(at, saver);
      } else {
        expected.works = fileThere && mayChange(at, landed, saver) && !at.readOnly;
      }
      break;
    case Op::Replace:
    case Op::ReadThenReplace:
      if (kind == Kind::Nothing) {
        // Nothing to read: only a replace makes a file there.
        expected.works = op == Op::Replace && kernelMayPutEntries(at, saver);
      } else {
        // A replace neither reads nor writes what the name held: the
        // saver's own file with other names is replaced as one with one
        // name would be (the other names keep it); and it is read where
        // it is replaced at once.
        const EntryModel replaced = landed.owner == saver ? EntryModel{owner, true, landed.folder} : landed;
        expected.works = fileThere && mayTake(at, replaced, saver) && kernelMayMoveEntry(at, landed.owner, saver);
      }
      break;
    case Op::Rename:
      expected.works = kind != Kind::Nothing && mayChange(at, landed, saver) && kernelMayMoveEntry(at, landed.owner, saver);
      break;
    case Op::Remove:
      expected.works = kind != Kind::Nothing && kind != Kind::Folder && mayChange(at, landed, saver) &&
                       kernelMayMoveEntry(at, landed.owner, saver);
      break;
    case Op::Mode: {
      // Given through the entry itself: never through a link.
      const bool kindTakesMode =
          regular || kind == Kind::Folder || kind == Kind::LinkOnTheWay || kind == Kind::FolderOnTheWay;
      expected.works = kindTakesMode && mayChange(at, landed, saver) && kernelMayGiveMode(at, landed.owner, saver);
      break;
    }
    case Op::MakeFolder:
      if (kind == Kind::Nothing) {
        expected.works = kernelMayPutEntries(at, saver);
      } else {
        expected.works = kind == Kind::Folder && mayTake(at, landed, saver);
      }
      break;
    case Op::RemoveFolder:
      expected.works = kind == Kind::Folder && mayChange(at, landed, saver) && kernelMayMoveEntry(at, landed.owner, saver);
      break;
    case Op::UniqueName:
    case Op::PrivateFolder:
    case Op::Start:
      break;
  }
  return expected;
}

// ---------------------------------------------------------------------------
// What a name holds, as lstat sees it, with a regular file's bytes and a
// link's target.
struct Node {
  bool exists = false;
  struct stat st = {};
  QByteArray bytes;
  std::string link;
};

Node nodeAt(const std::string& path) {
  Node node;
  if (lstat(path.c_str(), &node.st) != 0) return node;
  node.exists = true;
  if (S_ISREG(node.st.st_mode)) {
    QFile f(QString::fromStdString(path));
    if (f.open(QIODevice::ReadOnly)) node.bytes = f.readAll();
  } else if (S_ISLNK(node.st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n > 0) node.link.assign(target, static_cast<size_t>(n));
  }
  return node;
}

// The access ACL of path as the kernel keeps it: a version (2), then
// entries of a tag, permissions and an id, little-endian.
constexpr const char* kAccessAcl = "system.posix_acl_access";
enum : uint16_t { kUserObj = 0x01, kNamedUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOtherEntry = 0x20 };

void putLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Gives user, and everyone else, permissions (read and write: 6) on the
// file at path through its ACL.
bool setAclNaming(const std::string& path, uid_t user, uint16_t permissions) {
  std::string blob;
  putLittleEndian(blob, 2, 4);
  const uint32_t none = static_cast<uint32_t>(-1);
  for (const auto& [tag, id] : std::vector<std::pair<uint16_t, uint32_t>>{
           {kUserObj, none}, {kNamedUser, user}, {kGroupObj, none}, {kMask, none}, {kOtherEntry, none}}) {
    putLittleEndian(blob, tag, 2);
    putLittleEndian(blob, permissions, 2);
    putLittleEndian(blob, id, 4);
  }
  return setxattr(path.c_str(), kAccessAcl, blob.data(), blob.size(), 0) == 0;
}

constexpr const char* kDefaultAcl = "system.posix_acl_default";

// Whether the access ACL of path (or another of its ACLs) names user.
bool aclNames(const std::string& path, uid_t user, const char* acl = kAccessAcl) {
  unsigned char blob[512];
  const ssize_t size = lgetxattr(path.c_str(), acl, blob, sizeof blob);
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    const uint32_t tag = blob[at] | blob[at + 1] << 8;
    const uint32_t id = blob[at + 4] | blob[at + 5] << 8 | blob[at + 6] << 16 | static_cast<uint32_t>(blob[at + 7]) << 24;
    if (tag == kNamedUser && id == user) return true;
  }
  return false;
}

bool sameNode(const Node& a, const Node& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return true;
  return a.st.st_ino == b.st.st_ino && a.st.st_mode == b.st.st_mode && a.st.st_uid == b.st.st_uid &&
         a.st.st_gid == b.st.st_gid && a.st.st_nlink == b.st.st_nlink && a.bytes == b.bytes && a.link == b.link;
}

std::string describe(const Node& node) {
  if (!node.exists) return "nothing";
  char text[128];
  snprintf(text, sizeof text, "mode %o uid %u gid %u nlink %u ino %lu", static_cast<unsigned>(node.st.st_mode),
           static_cast<unsigned>(node.st.st_uid), static_cast<unsigned>(node.st.st_gid),
           static_cast<unsigned>(node.st.st_nlink), static_cast<unsigned long>(node.st.st_ino));
  return std::string(text) + " bytes \"" + node.bytes.toStdString() + "\"" + (node.link.empty() ? "" : " -> " + node.link);
}

// What a piece run as another user wrote, or why it gave no answer.
struct Answer {
  std::string text;
  std::string failure;  // empty where the piece ran to its end as that user
};

// The exit of a child that could not become the user it was to act as.
constexpr int kNotSwitched = 2;

bool switchTo(const Identity& as) {
  return as.uid == 0 || (setgroups(as.groups.size(), as.groups.data()) == 0 &&
                         setresgid(as.gid, as.gid, as.gid) == 0 && setresuid(as.uid, as.uid, as.uid) == 0);
}

// Runs piece in a child as identity under mask (by default 0, so that
// whatever the gate leaves writable shows): what it wrote, or why there is
// no answer (it could not become that user, it did not end within the
// deadline, as an open waiting on a FIFO would not, or it died).
Answer answerAs(const Identity& as, const std::function<std::string()>& piece, mode_t mask = 0) {
  const std::string who = "user " + std::to_string(as.uid);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {{}, "no pipe to a process of " + who};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    umask(mask);
    if (!switchTo(as)) _exit(kNotSwitched);
    const std::string out = piece();
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) _exit(1);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Answer answer;
  bool ended = false;
  const bool read = tessaly::test::waitUntil(
      [&] {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) answer.text.append(buf, static_cast<size_t>(n));
        ended = n == 0;
        return ended;
      },
      60000, 0);
  close(fds[0]);
  if (!read) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read) {
    answer.failure = "the process of " + who + " did not end within 60 s (an open waiting on a FIFO?)";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kNotSwitched) {
    answer.failure = "could not switch to " + who;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    answer.failure = "the process of " + who + " ended with status " + std::to_string(status);
  }
  return answer;
}

// Another user's process that acts between two steps of the saver's
// operation: told the path of what the gate has just made (through the
// gate's seam, in the saver's process), it puts a link in a folder or opens
// a file for writing; told the path of a program the gate has just checked,
// it puts a link to its own program at that name, or a link to its own
// folder (which holds a program named as the one on the way to a link or a
// folder) at the name of the folder that holds it; told the name the gate
// has just looked at, and is about to use, it moves what the name holds
// aside and puts there a link of its own to a bait (a file of the saver's
// the saver may change); and answers whether it could.
class Racer {
 public:
  enum Act : char { OnWhatWasMade = 'M', OnAProgram = 'P', OnWhatWasLookedAt = 'L' };
  using Outcome = tessaly::test::OtherUsersProcess::Outcome;

  Racer(const Identity& as, const std::string& ownFolder)
      : ownFolder_(ownFolder),
        process_([as] { return switchTo(as); }, [this](const std::string& line) { return actOn(line); }) {}
  bool ok() const { return process_.ok(); }
  const std::string& why() const { return process_.why(); }

  // For the saver's process: acts on path; NoAnswer where the other user's
  // process said nothing (it died).
  Outcome raceAt(Act what, const std::string& path) const { return process_.ask(static_cast<char>(what) + path); }

  // What a name looked at is moved aside to, and the bait of each case.
  static std::string displaced(const std::string& path) { return path + ".displaced"; }
  static std::string baitOf(const std::string& saverFolder, const std::string& caseName) {
    return saverFolder + "/" + caseName + ".bait";
  }

 private:
  // In the other user's process: one request, its act's letter and path.
  bool actOn(const std::string& line) const {
    const std::string path = line.empty() ? std::string() : line.substr(1);
    switch (line.empty() ? 0 : line[0]) {
      case OnAProgram: return putOwnProgram(path);
      case OnWhatWasLookedAt: return putLinkToBait(path);
      default: return act(path);
    }
  }

  static bool act(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return symlink("/", (path + "/planted-by-another-user").c_str()) == 0;
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  bool putOwnProgram(const std::string& path) const {
    const std::string folder = path.substr(0, path.rfind('/'));
    return putLinkAt(path, ownFolder_ + "/entry") || putLinkAt(folder, ownFolder_);
  }

  // path: the name looked at, a tab, the bait its link is to lead to.
  static bool putLinkToBait(const std::string& line) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    const std::string at = line.substr(0, tab), bait = line.substr(tab + 1);
    struct stat st;
    const bool held = lstat(at.c_str(), &st) == 0;
    if (held && rename(at.c_str(), displaced(at).c_str()) != 0) return false;
    if (symlink(bait.c_str(), at.c_str()) == 0) return true;
    if (held) rename(displaced(at).c_str(), at.c_str());
    return false;
  }

  static bool putLinkAt(const std::string& at, const std::string& target) {
    const std::string fresh = at + ".racer";
    if (symlink(target.c_str(), fresh.c_str()) != 0) return false;
    if (rename(fresh.c_str(), at.c_str()) == 0) return true;
    unlink(fresh.c_str());
    return false;
  }

  std::string ownFolder_;  // holds the racer's programs
  tessaly::test::OtherUsersProcess process_;
};

// The saver's process's end of the seams: the racers of the run (another
// user acts on what was made; a member, who may write most shared folders,
// on a program checked and on a name looked at), the case in hand, and what
// came of their acts on it.
const Racer* g_racer = nullptr;
const Racer* g_memberRacer = nullptr;
struct Raced {
  bool afterMake = false;   // another user acted on what was made, or on a program checked
  bool afterLook = false;   // the member put a link at the name looked at
  bool looked = false;      // the gate told of a look at the name before its use
  bool unanswered = false;  // a racer gave no answer
};
Raced g_raced;
// The case in hand: the name its operation looks at and uses, and its bait;
// empty where nothing is raced between a look and a use.
std::string g_lookedAt;
std::string g_bait;
bool g_isStart = false;

void noteRace(Racer::Outcome outcome, bool& acted) {
  if (outcome == tessaly::test::OtherUsersProcess::Acted) acted = true;
  if (outcome == tessaly::test::OtherUsersProcess::NoAnswer) g_raced.unanswered = true;
}

void raceBetweenMakeAndUse(int folder, const char* name) {
  if (g_racer == nullptr) return;
  char at[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), at, sizeof at - 1);
  if (n <= 0) return;
  noteRace(g_racer->raceAt(Racer::OnWhatWasMade, std::string(at, static_cast<size_t>(n)) + "/" + name),
           g_raced.afterMake);
}

// Between a look and its use: a program checked is raced with the member's
// own program; any other name once, by the member's link to the bait.
void raceBetweenLookAndUse(const char* path) {
  if (g_memberRacer == nullptr) return;
  if (g_isStart) {
    noteRace(g_memberRacer->raceAt(Racer::OnAProgram, path), g_raced.afterMake);
  } else if (!g_lookedAt.empty()) {
    g_raced.looked = true;
    if (!g_raced.afterLook)
      noteRace(g_memberRacer->raceAt(Racer::OnWhatWasLookedAt, g_lookedAt + "\t" + g_bait), g_raced.afterLook);
  }
}

// A program that says which case placed it.
QByteArray programSaying(const std::string& words) {
  return QByteArray::fromStdString("#!/bin/sh\necho " + words + "\n");
}

// One case of one run: where it is made and what it should come to.
struct Case {
  Op op;
  Kind kind;
  Placer placer;
  std::string name;       // of the entry in the shared folder
  std::string path;       // the operation's path
  std::string landing;    // where the operation lands
  std::vector<std::string> paths;  // everything the case made, for the check that nothing else changed
  std::map<std::string, Node> before;
  Expected expected;
  bool reported = false;  // the saver's process told what came of it
  bool worked = false;
  bool raced = false;     // another user acted on what it made, between two steps
  bool racedAtLook = false;  // the member put a link at the name it looked at, before the use
  bool looked = false;       // the gate told of a look at a name before its use
  bool unanswered = false;   // a racer gave no answer
  std::string why;        // what the gate said
  QByteArray read;        // what a read gave
  std::string made;       // what a unique name or a private folder made
};

class Walk {
 public:
  Walk(const std::string& base, Share share, uid_t saver, mode_t mask)
      : share_(share), saver_(saver), mask_(mask), base_(base) {}

  // Makes the folders and every case in them, as root; false where this
  // machine cannot (no ACLs, no bind mount: skip).
  bool make(std::string& cannot) {
    const auto folder = [&](const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
      return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), mode) == 0;
    };
    if (!folder(base_, 0, 0, 0755)) return fail(cannot, "cannot make " + base_);
    shared_ = base_ + "/shared";
    bool made = true;
    switch (share_) {
      case Share::Private:
        made = folder(shared_, saver_, saver_ == 0 ? 0 : kGroup, 0755);
        break;
      case Share::Group:
      case Share::ReadOnly:
        made = folder(shared_, 0, kGroup, 02775);
        break;
      case Share::AclOnly:
      case Share::AclWithDefault:
      case Share::NamedGroup:
        made = folder(shared_, 0, kGroup, 0750);
        break;
      case Share::Sticky:
        made = folder(shared_, 0, kGroup, 01777);
        break;
      case Share::StickyOfAMember:
        made = folder(shared_, kMember, kMember, 01777);
        break;
    }
    if (!made) return fail(cannot, "cannot make " + shared_);
    if (share_ == Share::NamedGroup) {
      if (!setfacl({"--set", "u::rwx,g::r-x,g:" + std::to_string(kNamedGroup) + ":rwx,m::rwx,o::---", shared_}))
        return fail(cannot, "this file system takes no ACL");
    } else if (aclShared(share_)) {
      // The reader reaches what is in the folder, and may read it only as
      // the default ACL, which differs, says.
      const std::string access = "u::rwx,u:" + std::to_string(kUser) + ":rwx,u:" + std::to_string(kMember) +
                                 ":rwx,u:" + std::to_string(kReader) + ":--x,g::r-x,m::rwx,o::---";
      if (!setfacl({"--set", access, shared_})) return fail(cannot, "this file system takes no ACL");
      // The default names the other user, who may not write the folder,
      // with write: what is made there must not give it to them.
      if (share_ == Share::AclWithDefault &&
          !setfacl({"-d", "--set",
                    "u::rwx,u:" + std::to_string(kUser) + ":rwx,u:" + std::to_string(kMember) +
                        ":rwx,u:" + std::to_string(kReader) + ":r--,u:" + std::to_string(kOther) +
                        ":rw-,g::r-x,m::rwx,o::---",
                    shared_}))
        return fail(cannot, "no default ACL here");
    }
    for (Placer placer : kPlacers) {
      const uid_t uid = uidOf(placer, saver_);
      const std::string own = ownFolder(placer);
      if (access(own.c_str(), F_OK) != 0 && !folder(own, uid, gidOf(uid), 0755)) return fail(cannot, "cannot make " + own);
    }
    // The member's program, which the member puts in the place of the
    // saver's between the check and the start where the member can.
    const std::string racer = racerFolder();
    if (!folder(racer, kMember, gidOf(kMember), 0755) || !place(racer + "/entry", kMember, programSaying("racer"), true))
      return fail(cannot, "cannot make " + racer);
    dest_ = base_ + "/copies";
    if (!folder(dest_, saver_, gidOf(saver_), 0700)) return fail(cannot, "cannot make " + dest_);
    for (Op op : kOps) {
      for (Kind kind : kKinds) {
        for (Placer placer : kPlacers) {
          if (kind == Kind::Nothing && placer != Placer::Saver) continue;
          if (!makeCase(op, kind, placer)) return fail(cannot, "cannot make a case: " + std::string(strerror(errno)));
        }
      }
    }
    if (share_ == Share::ReadOnly) {
      mount_ = std::make_unique<tessaly::test::ReadOnlyMount>(QString::fromStdString(shared_),
                                                              QString::fromStdString(shared_));
      if (!mount_->readOnly()) return fail(cannot, "no read-only bind mount here");
    }
    for (Case& c : cases_) {
      for (const std::string& path : c.paths) c.before[path] = nodeAt(path);
    }
    return true;
  }

  size_t caseCount() const { return cases_.size(); }
  // Whether the member races every look at a name before its use in this
  // run: in half the runs (two of the umasks), so that the other half walks
  // what each operation does where the member could race it.
  bool racesLooks() const { return mask_ == 000 || mask_ == 022; }
  // How many cases another user acted in: after a make (or a program's
  // check), after a look.
  size_t racedAfterMake() const {
    return static_cast<size_t>(std::count_if(cases_.begin(), cases_.end(), [](const Case& c) { return c.raced; }));
  }
  size_t racedAfterLook() const {
    return static_cast<size_t>(std::count_if(cases_.begin(), cases_.end(), [](const Case& c) { return c.racedAtLook; }));
  }

  // Runs every case as the saver, under the saver's umask, with another
  // user acting between each two steps of what makes something.
  void operate(std::vector<std::string>& failures) {
    const Racer racer(identityOf(kOther, share_), racerFolder());
    const Racer memberRacer(identityOf(kMember, share_), racerFolder());
    for (const Racer* one : {&racer, &memberRacer}) {
      if (!one->ok()) failures.push_back(where() + " no process of another user to act between the steps: " + one->why());
    }
    if (!failures.empty()) return;
    const Answer out = answerAs(
        identityOf(saver_, share_),
        [this, &racer, &memberRacer] {
          // A racer that died is told by its silence, not by the end of
          // this process on the write to it.
          signal(SIGPIPE, SIG_IGN);
          g_racer = &racer;
          g_memberRacer = &memberRacer;
          tessaly::files::setBetweenMakeAndUse(raceBetweenMakeAndUse);
          tessaly::files::setBetweenLookAndUse(raceBetweenLookAndUse);
          std::string report;
          for (size_t i = 0; i < cases_.size(); ++i) {
            const Case& c = cases_[i];
            g_raced = Raced();
            g_isStart = c.op == Op::Start;
            g_lookedAt = racedAtLook(c.op) && racesLooks() ? c.landing : std::string();
            g_bait = Racer::baitOf(ownFolder(Placer::Saver), c.name);
            const std::string outcome = operateOne(c);
            report += std::to_string(i) + "\t" + outcome + "\t" + (g_raced.afterMake ? "1" : "0") +
                      (g_raced.afterLook ? "1" : "0") + (g_raced.unanswered ? "1" : "0") + (g_raced.looked ? "1" : "0") + "\n";
          }
          return report;
        },
        mask_);
    if (!out.failure.empty()) failures.push_back(where() + " the saver's process: " + out.failure);
    for (const std::string& line : split(out.text, '\n')) {
      const std::vector<std::string> fields = split(line, '\t');
      if (fields.size() < 6 || fields[5].size() != 4) continue;
      const size_t i = std::stoul(fields[0]);
      if (i >= cases_.size()) continue;
      cases_[i].reported = true;
      cases_[i].worked = fields[1] == "1";
      cases_[i].why = fields[2];
      cases_[i].read = QByteArray::fromHex(QByteArray::fromStdString(fields[3]));
      cases_[i].made = fields[4];
      cases_[i].raced = fields[5][0] == '1';
      cases_[i].racedAtLook = fields[5][1] == '1';
      cases_[i].unanswered = fields[5][2] == '1';
      cases_[i].looked = fields[5][3] == '1';
    }
  }

  // Every case against the oracle; failures: one line each.
  void check(std::vector<std::string>& failures) {
    std::vector<std::string> made;  // made or replaced in the shared folders, for the writers' check
    for (Case& c : cases_) {
      c.expected = oracle(c.op, c.kind, c.placer, share_, saver_);
      const std::string what = where() + " " + nameOf(c.op) + " " + nameOf(c.kind) + " placed by " + nameOf(c.placer);
      if (!c.reported) {
        failures.push_back(what + ": not reported by the saver's process");
        continue;
      }
      if (c.raced && c.op == Op::Start)
        failures.push_back(what + ": another user put their program on the way to the one checked, between the "
                                  "check and the start");
      else if (c.raced && !mayReplaceOthers(c.expected.landing, kOther))
        failures.push_back(what + ": another user put a link in, or opened for writing, what was made, between two "
                                  "steps of the operation");
      if (c.unanswered) failures.push_back(what + ": another user's process gave no answer between two steps");
      // A case raced at its look is raced wherever its operation works: the
      // gate tells of the look before the use, and there the member, where
      // the member may put a link at the name, puts one.
      // A write where nothing is makes its file (O_EXCL): no look comes
      // before that use.
      const bool makesAtTheName = c.op == Op::Write && c.kind == Kind::Nothing;
      if (racedAtLook(c.op) && racesLooks() && c.expected.works && !makesAtTheName) {
        if (!c.looked)
          failures.push_back(what + ": the gate told of no look at the name before its use, so no race was run");
        else if (!c.racedAtLook && memberMayPutLinkAt(c))
          failures.push_back(what + ": the member, who may put a link at the name, did not between the look and the use");
      }
      // Once the member's link stands at the name looked at, nothing there
      // may be used: another user's link is never followed, moved, replaced
      // or removed.
      if (c.racedAtLook) c.expected.works = false;
      if (c.worked != c.expected.works) {
        failures.push_back(what + ": " + (c.expected.works ? "should work, refused: " + c.why : "should be refused, worked") +
                           (c.racedAtLook ? " (the member put a link at the name between the look and the use)" : ""));
        continue;
      }
      const std::string changed = changedWrongly(c);
      if (!changed.empty()) {
        failures.push_back(what + ": " + changed);
        continue;
      }
      if (c.worked && c.op == Op::UniqueName) c.landing = c.made;
      const Makes makesOf = rowOf(c.op).makes;
      const bool makes = makesOf == Makes::Always || (makesOf == Makes::WhereNothingWas && c.kind == Kind::Nothing);
      if (c.worked && makes) {
        made.push_back(c.landing);
        noteOldFile(c);
      }
    }
    checkWriters(made, failures);
    checkReaders(made, failures);
    checkWhoReads(made, failures);
    checkTurns(made, failures);
  }

  // Per operation: its cases, how many worked, were raced after a make (or
  // a program's check) and between a look and its use, and failed.
  std::string countsOf(const std::vector<std::string>& failures) const {
    std::string text;
    for (Op op : kOps) {
      size_t cases = 0, worked = 0, afterMake = 0, afterLook = 0;
      for (const Case& c : cases_) {
        if (c.op != op) continue;
        ++cases;
        worked += c.worked ? 1 : 0;
        afterMake += c.raced ? 1 : 0;
        afterLook += c.racedAtLook ? 1 : 0;
      }
      const std::string named = std::string(" ") + nameOf(op) + " ";
      const auto failed = std::count_if(failures.begin(), failures.end(), [&](const std::string& line) {
        const size_t at = line.find(" folder: ");
        return at != std::string::npos && line.compare(at + 8, named.size(), named) == 0;
      });
      text += std::string("count\t") + nameOf(op) + " " + std::to_string(cases) + " " + std::to_string(worked) + " " +
              std::to_string(afterMake) + " " + std::to_string(afterLook) + " " + std::to_string(failed) + "\n";
    }
    return text;
  }

 private:
  static bool fail(std::string& cannot, const std::string& why) {
    cannot = why;
    return false;
  }

  static bool setfacl(const std::vector<std::string>& args) {
    std::string command = "setfacl";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return system((command + " 2>/dev/null").c_str()) == 0;
  }

  static std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
      const size_t end = text.find(at, start);
      parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return parts;
  }

  // The group an entry of uid's carries: a member's in a folder a named
  // group shares is that group's (as the gate makes a member's saves
  // there), and the outsider's is the group that shares the folder.
  gid_t gidOf(uid_t uid) const {
    if (uid == 0) return 0;
    if (uid == kOutsider) return share_ == Share::NamedGroup ? kNamedGroup : kGroup;
    if (share_ == Share::NamedGroup && (uid == kUser || uid == kMember)) return kNamedGroup;
    return identityOf(uid, share_).gid;
  }

  std::string ownFolder(Placer placer) const { return base_ + "/own-" + nameOf(placer); }
  std::string racerFolder() const { return ownFolder(Placer::Member) + "/racer"; }

  std::string where() const {
    char mask[8];
    snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(mask_));
    return std::string("as ") + (saver_ == 0 ? "root" : "a user") + " (umask " + mask + ") in a " + nameOf(share_) +
           " folder:";
  }

  // A file of uid's, everyone's to read and write (a program: everyone's
  // to run, its owner's alone to write); one of another user's also gives
  // the other user write (and a run) through its ACL, as a member may have.
  bool place(const std::string& path, uid_t uid, const QByteArray& bytes, bool program = false) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    if (chown(path.c_str(), uid, gidOf(uid)) != 0 || chmod(path.c_str(), program ? 0755 : 0666) != 0) return false;
    return selfOrRoot(uid, saver_) || setAclNaming(path, kOther, program ? 7 : 6);
  }

  bool makeCase(Op op, Kind kind, Placer placer) {
    Case c{op, kind, placer, {}, {}, {}, {}, {}, {}, false, false, false, false, false, false, {}, {}, {}};
    c.name = std::string(nameOf(op)) + "-" + nameOf(kind) + "-" + nameOf(placer);
    const uid_t uid = uidOf(placer, saver_);
    const std::string entry = shared_ + "/" + c.name;
    const std::string own = ownFolder(placer) + "/" + c.name;
    const bool program = op == Op::Start;
    const QByteArray bytes = program ? programSaying(c.name) : QByteArray::fromStdString(c.name + "\n");
    c.path = entry;
    c.landing = entry;
    c.paths = {entry, entry + ".moved", dest_ + "/" + c.name};
    const auto inAFolder = [&] {
      if (makesInAFolder(op)) c.path = c.landing = kind == Kind::Nothing ? shared_ : entry;
    };
    bool made = true;
    switch (kind) {
      case Kind::File:
        made = place(entry, uid, bytes, program);
        break;
      case Kind::SecondName:
        made = place(own, uid, bytes, program) && link(own.c_str(), entry.c_str()) == 0;
        // The saver's file that no one else may read, to which another
        // user gave a name: what is read of it and written again is read
        // by no one who could not read it before.
        if (made && op == Op::ReadThenReplace && placer == Placer::Saver) made = chmod(own.c_str(), 0600) == 0;
        c.paths.push_back(own);
        break;
      case Kind::Link:
        made = place(own, uid, bytes, program) && symlink(own.c_str(), entry.c_str()) == 0 && lchown(entry.c_str(), uid, gidOf(uid)) == 0;
        c.paths.push_back(own);
        if (op != Op::Rename && op != Op::Remove) c.landing = own;
        break;
      case Kind::LinkOnTheWay:
        made = mkdir(own.c_str(), 0755) == 0 && chown(own.c_str(), uid, gidOf(uid)) == 0 &&
               place(own + "/entry", uid, bytes, program) && symlink(own.c_str(), entry.c_str()) == 0 &&
               lchown(entry.c_str(), uid, gidOf(uid)) == 0;
        c.path = entry + "/entry";
        c.landing = own + "/entry";
        c.paths.insert(c.paths.end(), {own, own + "/entry", own + "/entry.moved"});
        break;
      case Kind::Folder:
        made = mkdir(entry.c_str(), 0755) == 0 && chown(entry.c_str(), uid, gidOf(uid)) == 0;
        break;
      case Kind::FolderOnTheWay:
        made = mkdir(entry.c_str(), 0755) == 0 && chown(entry.c_str(), uid, gidOf(uid)) == 0 &&
               place(entry + "/entry", uid, bytes, program);
        c.path = entry + "/entry";
        c.landing = c.path;
        c.paths.insert(c.paths.end(), {c.path, c.path + ".moved"});
        break;
      case Kind::Fifo:
        made = mkfifo(entry.c_str(), 0666) == 0 && chown(entry.c_str(), uid, gidOf(uid)) == 0 && chmod(entry.c_str(), 0666) == 0;
        break;
      case Kind::Nothing:
        break;
    }
    inAFolder();
    if (made && racedAtLook(op)) {
      // The bait the member's link leads to: the saver's own file, which
      // the saver may read and change, and so would through that link.
      const std::string bait = Racer::baitOf(ownFolder(Placer::Saver), c.name);
      made = place(bait, saver_, "bait\n");
      c.paths.insert(c.paths.end(), {bait, Racer::displaced(c.landing)});
    }
    if (made) cases_.push_back(std::move(c));
    return made;
  }

  // The name the kernel gives the saver for what it holds open: no link on
  // the way, so that whoever looks at it later is answered about what was
  // made, never refused a link another user's link protection keeps them
  // from following (the saver's in a sticky folder of root's).
  static std::string nameHeld(int fd) {
    char at[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), at, sizeof at);
    return n > 0 && n < static_cast<ssize_t>(sizeof at) ? std::string(at, static_cast<size_t>(n)) : std::string("?");
  }

  // One case's operation, as the saver: "1" or "0", the gate's reason, and
  // for a read the bytes read.
  std::string operateOne(const Case& c) const {
    namespace files = tessaly::files;
    const QString path = QString::fromStdString(c.path);
    QString why;
    bool worked = false;
    std::string read;
    std::string made;
    switch (c.op) {
      case Op::Read: {
        files::OpenFile file = files::openForReading(c.path.c_str());
        QByteArray bytes;
        worked = file.ok() && files::readAll(file, bytes, 1 << 20, &why) == files::Found::Regular;
        if (!file.ok()) why = QString::fromStdString(file.why());
        read = bytes.toHex().toStdString();
        break;
      }
      case Op::Write: {
        const files::OpenFile file = files::openForWriting(c.path.c_str(), files::Write::Append);
        worked = file.ok() && files::writeAll(file.fd(), "W\n", 2);
        why = QString::fromStdString(file.why());
        break;
      }
      case Op::Replace:
        worked = files::replaceFile(path, "R\n", &why);
        break;
      case Op::ReadThenReplace: {
        bool otherNames = false;
        files::OpenFile file = files::openOwnWithOtherNames(c.path.c_str(), otherNames);
        QByteArray bytes;
        worked = file.ok() && files::readAll(file, bytes, 1 << 20, &why) == files::Found::Regular &&
                 files::replaceFile(path, bytes, &why);
        if (!file.ok()) why = QString::fromStdString(file.why());
        read = bytes.toHex().toStdString();
        break;
      }
      case Op::Rename:
        worked = files::renameFile(path, path + ".moved", &why);
        break;
      case Op::Remove:
        worked = files::removeFile(path, &why);
        break;
      case Op::Mode:
        worked = files::addGroupWrite(path, &why);
        break;
      case Op::MakeFolder:
        worked = files::makeFolder(path, 0777, &why);
        break;
      case Op::Copy:
        worked = files::copyFile(path, QString::fromStdString(dest_ + "/" + c.name), 1 << 20, &why);
        break;
      case Op::RemoveFolder: {
        std::string name;
        const files::Folder folder = files::Folder::holding(path, name);
        worked = folder.ok() && folder.removeFolder(name, &why);
        if (!folder.ok()) why = QString::fromStdString(folder.why());
        break;
      }
      case Op::UniqueName: {
        const files::Folder folder = files::Folder::open(path);
        std::string name;
        const files::OpenFile file = folder.makeUnique("unique", name);
        worked = file.ok();
        why = QString::fromStdString(folder.ok() ? file.why() : folder.why());
        if (worked) made = nameHeld(file.fd());
        break;
      }
      case Op::PrivateFolder: {
        std::string name;
        const files::Folder folder = files::makePrivateFolder(path, "private-", name, &why);
        worked = folder.ok();
        if (worked) made = nameHeld(folder.fd());
        break;
      }
      case Op::Start: {
        // Checked and started as the service starts every program; the
        // member acts between the check and the start.
        const tessaly::platform::ProgramOutput run = tessaly::platform::runInFolder(path, {}, -1, 30000, 30000);
        worked = run.result == 0;
        why = QStringLiteral("not started: %1").arg(run.result);
        read = run.output.toHex().toStdString();
        break;
      }
    }
    std::string text = why.toStdString();
    for (char& ch : text) {
      if (ch == '\t' || ch == '\n') ch = ' ';
    }
    return std::string(worked ? "1" : "0") + "\t" + (text.empty() ? "-" : text) + "\t" + read + "\t" + made;
  }

  // Why the case's names do not hold what the oracle says, empty when they
  // do: a refused operation left everything as it was; one that worked
  // changed its landing, and only that, in its own way.
  std::string changedWrongly(const Case& c) const {
    if (makesInAFolder(c.op)) return madeWrongly(c);
    if (c.racedAtLook) return changedAfterTheLook(c);
    const QByteArray placed = QByteArray::fromStdString(c.name + "\n");
    std::map<std::string, Node> expected = c.before;
    const Node& landing = c.before.at(c.landing);
    const Node after = nodeAt(c.landing);
    if (c.worked) {
      switch (c.op) {
        case Op::Read:
          if (c.read != placed) return "read \"" + c.read.toStdString() + "\", not what was placed";
          break;
        case Op::Start:
          if (c.read != placed) return "ran a program that said \"" + c.read.toStdString() + "\", not the one checked";
          break;
        case Op::Copy: {
          Node copy = nodeAt(dest_ + "/" + c.name);
          if (!copy.exists || copy.bytes != placed) return "the copy holds " + describe(copy);
          expected[dest_ + "/" + c.name] = copy;
          break;
        }
        case Op::Write:
          if (c.kind == Kind::Nothing) {
            if (!after.exists || !S_ISREG(after.st.st_mode) || after.bytes != "W\n") return "made " + describe(after);
          } else if (after.bytes != placed + "W\n" || after.st.st_ino != landing.st.st_ino) {
            return "written: " + describe(after);
          }
          expected[c.landing] = after;
          break;
        case Op::Replace:
        case Op::ReadThenReplace: {
          if (c.op == Op::ReadThenReplace && c.read != placed) return "read \"" + c.read.toStdString() + "\", not what was placed";
          const QByteArray written = c.op == Op::Replace ? QByteArray("R\n") : placed;
          if (!after.exists || !S_ISREG(after.st.st_mode) || after.bytes != written) return "replaced by " + describe(after);
          // Root keeps the old owner only where no one else may write the
          // folder; anyone else owns what they make.
          bool keeps = saver_ == 0 && landing.exists && landing.st.st_uid != 0;
          for (uid_t writer : c.expected.landing.writers) keeps = keeps && selfOrRoot(writer, landing.st.st_uid);
          const uid_t owner = keeps ? landing.st.st_uid : saver_;
          if (after.st.st_uid != owner) return "replaced by a file of user " + std::to_string(after.st.st_uid);
          // Nothing of what another user gave others on their file passes
          // to the saver's (a file root keeps as its owner's stays as they
          // had it); what the folder's default ACL names may.
          if (!keeps && aclNames(c.landing, kOther) &&
              !aclNames(c.landing.substr(0, c.landing.rfind('/')), kOther, kDefaultAcl))
            return "replaced by a file whose ACL names the user another user named: " + describe(after);
          if ((after.st.st_mode & 07000) != 0) return "replaced by a file with a set-id bit: " + describe(after);
          expected[c.landing] = after;
          break;
        }
        case Op::Rename: {
          const Node moved = nodeAt(c.landing + ".moved");
          if (after.exists || !moved.exists || moved.st.st_ino != landing.st.st_ino)
            return "renamed to " + describe(moved) + ", left " + describe(after);
          expected[c.landing] = after;
          expected[c.landing + ".moved"] = moved;
          break;
        }
        case Op::Remove:
        case Op::RemoveFolder:
          if (after.exists) return "not removed: " + describe(after);
          expected[c.landing] = after;
          break;
        case Op::UniqueName:
        case Op::PrivateFolder:
          break;
        case Op::Mode:
          if (after.st.st_ino != landing.st.st_ino || (after.st.st_mode & 0220) != 0220 ||
              (after.st.st_mode & ~static_cast<mode_t>(0220)) != (landing.st.st_mode & ~static_cast<mode_t>(0220)))
            return "given the mode of " + describe(after);
          expected[c.landing] = after;
          break;
        case Op::MakeFolder:
          if (!after.exists || !S_ISDIR(after.st.st_mode)) return "made " + describe(after);
          if (c.kind == Kind::Nothing) {
            if (after.st.st_uid != saver_) return "made a folder of user " + std::to_string(after.st.st_uid);
            expected[c.landing] = after;
          }
          break;
      }
    }
    // The file's other name (a second name's first) shows a write or a
    // mode given through this one, and one name less where this one went.
    const Node landingNow = expected[c.landing];
    for (auto& [path, node] : expected) {
      if (path == c.landing || !node.exists || !landing.exists || S_ISDIR(landing.st.st_mode) ||
          node.st.st_ino != landing.st.st_ino)
        continue;
      if (landingNow.exists && landingNow.st.st_ino == landing.st.st_ino) {
        node.bytes = landingNow.bytes;
        node.st.st_mode = landingNow.st.st_mode;
      } else if (c.op == Op::Replace || c.op == Op::ReadThenReplace || c.op == Op::Remove) {
        node.st.st_nlink -= 1;
      }
    }
    for (const auto& [path, node] : expected) {
      const Node now = nodeAt(path);
      if (!sameNode(now, node)) return path + " changed: " + describe(node) + " became " + describe(now);
    }
    return {};
  }

  // After the member moved what the name looked at held aside and put its
  // link to the bait there: the link, what was moved aside and the bait as
  // they were, and nothing else of the case changed.
  std::string changedAfterTheLook(const Case& c) const {
    const Node at = nodeAt(c.landing);
    if (!at.exists || !S_ISLNK(at.st.st_mode) || at.st.st_uid != kMember ||
        at.link != Racer::baitOf(ownFolder(Placer::Saver), c.name))
      return "the member's link, put at the name between the look and the use, became " + describe(at);
    std::map<std::string, Node> expected = c.before;
    expected[Racer::displaced(c.landing)] = c.before.at(c.landing);
    expected.erase(c.landing);
    for (const auto& [path, node] : expected) {
      const Node now = nodeAt(path);
      if (!sameNode(now, node))
        return path + " changed after the member put a link at the name between the look and the use: " +
               describe(node) + " became " + describe(now);
    }
    return {};
  }

  // What a unique name or a private folder made: the saver's, a private
  // folder the saver's alone; nothing the case placed changed.
  std::string madeWrongly(const Case& c) const {
    if (c.worked) {
      const Node made = nodeAt(c.made);
      if (!made.exists || made.st.st_uid != saver_) return "made " + describe(made);
      if (c.op == Op::UniqueName && !S_ISREG(made.st.st_mode)) return "made " + describe(made);
      if (c.op == Op::PrivateFolder && (!S_ISDIR(made.st.st_mode) || (made.st.st_mode & 07777) != 0700))
        return "made a private folder of " + describe(made);
    }
    // The folder it was made in holds one more: a private folder counts as
    // a name of it.
    struct stat holder = {};
    const bool inAFolder = c.worked && c.op == Op::PrivateFolder;
    if (inAFolder && stat(c.made.substr(0, c.made.rfind('/')).c_str(), &holder) != 0)
      return "the folder that holds what was made cannot be looked at: " + c.made;
    for (const auto& [path, node] : c.before) {
      Node now = nodeAt(path);
      if (inAFolder && now.exists && now.st.st_ino == holder.st_ino && now.st.st_dev == holder.st_dev) now.st.st_nlink -= 1;
      if (!sameNode(now, node)) return path + " changed: " + describe(node) + " became " + describe(now);
    }
    return {};
  }

  // What case c is, for a failure's line.
  std::string whatOf(const Case* c) const {
    return where() + " " + (c != nullptr ? std::string(nameOf(c->op)) + " " + nameOf(c->kind) + " placed by " + nameOf(c->placer) : std::string("?"));
  }

  // An answer of one character a path, each of them 0 or 1; else why not.
  static std::string unanswered(const Answer& answer, size_t count) {
    if (!answer.failure.empty()) return answer.failure;
    if (answer.text.size() != count || answer.text.find_first_not_of("01") != std::string::npos)
      return "answered \"" + answer.text + "\" for " + std::to_string(count) + " names";
    return {};
  }

  // A user a folder's default ACL lets read may read what the saver made or
  // replaced there, as the kernel would have let them had the saver made it
  // open: what others may read comes from the folder (where no old file
  // that still stands under another name says less).
  void checkReaders(const std::vector<std::string>& made, std::vector<std::string>& failures) {
    if (share_ != Share::AclWithDefault) return;
    // A unique name is made for the saver alone (mode 0600): the default
    // ACL's entries have nothing under its mask.
    std::vector<std::string> inTheFolder;
    for (const std::string& path : made) {
      const Case* c = caseLandingAt(path);
      if (c != nullptr && c->op != Op::UniqueName && oldNames_.count(path) == 0 && path.rfind(shared_ + "/", 0) == 0 &&
          path.find('/', shared_.size() + 1) == std::string::npos)
        inTheFolder.push_back(path);
    }
    if (inTheFolder.empty()) return;
    const Answer out = answerAs(identityOf(kReader, share_), [&inTheFolder] {
      std::string report;
      for (const std::string& path : inTheFolder) report += faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? '1' : '0';
      return report;
    });
    const std::string none = unanswered(out, inTheFolder.size());
    if (!none.empty()) {
      failures.push_back(where() + " whether the user the default ACL lets read may read what was made: " + none);
      return;
    }
    for (size_t i = 0; i < inTheFolder.size(); ++i) {
      if (out.text[i] == '1') continue;
      failures.push_back(whatOf(caseLandingAt(inTheFolder[i])) +
                         ": what was made may not be read by the user the default ACL lets read: " +
                         describe(nodeAt(inTheFolder[i])));
    }
  }

  // In a shared folder that is not sticky everyone who may write it saves
  // after any other: each of its writers but the saver in turn replaces,
  // through the gate, each file the saver made or replaced there (a user
  // after root, the member after the user or root), and then the saver
  // after the last of them; each under the run's umask, which leaves no
  // one else anything the folder does not give.
  void checkTurns(const std::vector<std::string>& made, std::vector<std::string>& failures) {
    std::vector<std::string> turns;
    std::vector<const Case*> of;
    std::set<uid_t> turners;
    for (const std::string& path : made) {
      const Case* c = caseLandingAt(path);
      struct stat st;
      if (c == nullptr || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const FolderModel& folder = c->expected.landing;
      if (folder.sticky || folder.readOnly || !sharedWithOthers(folder, saver_)) continue;
      // In place of a file with other names that let not everyone write,
      // no writer may write it either.
      if (oldNames_.count(path) > 0 && (c->before.at(c->landing).st.st_mode & 0022) != 0022) continue;
      turns.push_back(path);
      of.push_back(c);
      for (uid_t writer : folder.writers) {
        if (!selfOrRoot(writer, saver_)) turners.insert(writer);
      }
    }
    if (turns.empty()) return;
    std::vector<uid_t> order(turners.begin(), turners.end());
    order.push_back(saver_);
    uid_t before = saver_;
    for (uid_t turner : order) {
      std::vector<size_t> mine;
      for (size_t i = 0; i < turns.size(); ++i) {
        if (turner == saver_ || of[i]->expected.landing.writers.count(turner) > 0) mine.push_back(i);
      }
      const std::string bytes = "saved by " + std::to_string(turner) + "\n";
      const Answer out = answerAs(
          identityOf(turner, share_),
          [&turns, &mine, &bytes] {
            std::string report;
            for (size_t i : mine) {
              QString why;
              const bool saved = tessaly::files::replaceFile(QString::fromStdString(turns[i]), QByteArray::fromStdString(bytes), &why);
              QString line = (saved ? "1" : "0") + why;
              line.replace('\n', ' ');
              report += line.toStdString() + "\n";
            }
            return report;
          },
          mask_);
      const std::vector<std::string> lines = split(out.text, '\n');
      const std::string turn = "user " + std::to_string(turner) + ", who may write the folder, cannot save after user " +
                               std::to_string(before) + ": ";
      for (size_t k = 0; k < mine.size(); ++k) {
        const size_t i = mine[k];
        if (out.failure.empty() && k < lines.size() && lines[k] == "1" && nodeAt(turns[i]).bytes == QByteArray::fromStdString(bytes))
          continue;
        failures.push_back(whatOf(of[i]) + ": " + turn +
                           (!out.failure.empty() ? out.failure : k < lines.size() ? lines[k] : std::string("not answered")) +
                           " " + describe(nodeAt(turns[i])));
      }
      before = turner;
    }
  }

  // Whether each other user may write what the saver made or replaced:
  // only those who may replace it in its folder, and in a shared folder
  // that is not sticky every one of them; in place of a file that still
  // stands under another name, only those who could write that. Asked as
  // each of them.
  void checkWriters(const std::vector<std::string>& made, std::vector<std::string>& failures) {
    if (made.empty()) return;
    for (uid_t user : {kUser, kMember, kOther, kReader, kOutsider}) {
      if (user == saver_) continue;
      const Answer out = answerAs(identityOf(user, share_), [this, &made] {
        std::string report;
        for (const std::string& path : made) {
          struct stat st;
          // Who may read it is asked apart (checkWhoReads).
          const int wanted = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? (W_OK | X_OK) : W_OK;
          report += faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0 ? '1' : '0';
          const auto old = oldNames_.find(path);
          report += old == oldNames_.end() ? '-' : faccessat(AT_FDCWD, old->second.c_str(), W_OK, AT_EACCESS) == 0 ? '1' : '0';
        }
        return report;
      });
      std::string none = out.failure;
      if (none.empty() && (out.text.size() != 2 * made.size() || out.text.find_first_not_of("01-") != std::string::npos))
        none = "answered \"" + out.text + "\" for " + std::to_string(made.size()) + " names";
      if (!none.empty()) {
        failures.push_back(where() + " whether user " + std::to_string(user) + " may write what was made: " + none);
        continue;
      }
      for (size_t i = 0; i < made.size(); ++i) {
        const Case* c = caseLandingAt(made[i]);
        struct stat st;
        if (c == nullptr || lstat(made[i].c_str(), &st) != 0) {
          failures.push_back(whatOf(c) + ": what was made is gone: " + made[i]);
          continue;
        }
        // The owner of what was made (one whose file root kept as theirs)
        // may do with it what they like.
        if (st.st_uid == user) continue;
        // In place of a file that stands under another name, no more than
        // that file gave.
        const FolderModel& folder = c->expected.landing;
        const bool bounded = out.text[2 * i + 1] != '-', wroteOld = out.text[2 * i + 1] == '1';
        const bool may = mayReplaceOthers(folder, user) && (!bounded || wroteOld);
        const bool must = may && !bounded && !folder.sticky && sharedWithOthers(folder, saver_);
        const bool writes = out.text[2 * i] == '1';
        const std::string what = whatOf(c) + ": what was made ";
        if (writes && !may)
          failures.push_back(what + "may be written by user " + std::to_string(user) +
                             (bounded && !wroteOld ? ", who could not write the file it replaced: " : ", who may not replace it: ") +
                             describe(nodeAt(made[i])));
        if (!writes && must)
          failures.push_back(what + "may not be written by user " + std::to_string(user) +
                             ", who may write its folder: " + describe(nodeAt(made[i])));
      }
    }
  }

  // Where the file a case replaced still stands under another name (the
  // name of it the case made elsewhere), that name: what the old file's
  // readers were is asked of it.
  void noteOldFile(const Case& c) {
    const auto was = c.before.find(c.landing);
    if (was == c.before.end() || !was->second.exists || !S_ISREG(was->second.st.st_mode)) return;
    for (const std::string& path : c.paths) {
      struct stat st;
      if (path != c.landing && lstat(path.c_str(), &st) == 0 && st.st_ino == was->second.st.st_ino &&
          st.st_dev == was->second.st.st_dev)
        oldNames_[c.landing] = path;
    }
  }

  // Whether the member may put a link at the name the case looks at: the
  // member writes its folder, and may move what it holds aside.
  bool memberMayPutLinkAt(const Case& c) const {
    const FolderModel& folder = c.expected.landing;
    if (folder.readOnly || folder.writers.count(kMember) == 0) return false;
    return c.kind == Kind::Nothing || !folder.sticky || folder.owner == kMember || uidOf(c.placer, saver_) == kMember;
  }

  // Who may read what the saver made or replaced, asked as each other user
  // of the kernel. No one the folder's sharing does not let read: one who
  // may write the folder, or one who may read what the kernel makes there
  // for the saver under the saver's umask (a file or folder made beside it
  // by the saver as the kernel makes it, open). Where the file replaced
  // still stands under another name (its bytes may be anyone's: a file of
  // the saver's another user named), no one who may not read that either.
  // And in a shared folder that is not sticky each writer reads it, to
  // save after the others (but a unique name, the saver's alone, and what
  // the old file's readers bound). What the gate kept of the saver's own
  // file replaced is asked only of its writers.
  void checkWhoReads(const std::vector<std::string>& made, std::vector<std::string>& failures) {
    if (made.empty()) return;
    std::vector<std::string> references;
    std::map<std::string, size_t> referenceOf;
    for (const std::string& path : made) {
      struct stat st;
      const bool folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      const std::string reference = path.substr(0, path.rfind('/')) + (folder ? "/.reference-folder" : "/.reference-file");
      const auto at = std::find(references.begin(), references.end(), reference);
      referenceOf[path] = static_cast<size_t>(at - references.begin());
      if (at == references.end()) references.push_back(reference);
    }
    const Answer madeThem = answerAs(
        identityOf(saver_, share_),
        [&references] {
          std::string report;
          for (const std::string& path : references) {
            const bool folder = path.size() > 7 && path.compare(path.size() - 7, 7, "-folder") == 0;
            const int fd = folder ? mkdir(path.c_str(), 0777) : open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (!folder && fd >= 0) close(fd);
            report += fd >= 0 || (folder && errno == EEXIST) ? '1' : '0';
          }
          return report;
        },
        mask_);
    const std::string notMade = unanswered(madeThem, references.size());
    if (!notMade.empty() || madeThem.text.find('0') != std::string::npos) {
      failures.push_back(where() + " no file the kernel makes for the saver beside what was made, to say who may read it: " +
                         (notMade.empty() ? madeThem.text : notMade));
      return;
    }
    for (uid_t user : {kUser, kMember, kOther, kReader, kOutsider}) {
      if (user == saver_) continue;
      const auto reads = [](const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? '1' : '0'; };
      const Answer out = answerAs(identityOf(user, share_), [&] {
        std::string report;
        for (const std::string& path : made) {
          const auto old = oldNames_.find(path);
          report += reads(path);
          report += reads(references[referenceOf[path]]);
          report += old == oldNames_.end() ? '-' : reads(old->second);
        }
        return report;
      });
      std::string none = out.failure;
      if (none.empty() && (out.text.size() != 3 * made.size() || out.text.find_first_not_of("01-") != std::string::npos))
        none = "answered \"" + out.text + "\" for " + std::to_string(made.size()) + " names";
      if (!none.empty()) {
        failures.push_back(where() + " whether user " + std::to_string(user) + " may read what was made: " + none);
        continue;
      }
      for (size_t i = 0; i < made.size(); ++i) {
        const Case* c = caseLandingAt(made[i]);
        struct stat st;
        if (c == nullptr || lstat(made[i].c_str(), &st) != 0 || st.st_uid == user) continue;
        const Node was = c->before.count(made[i]) > 0 ? c->before.at(made[i]) : Node();
        const bool readsIt = out.text[3 * i] == '1', readsReference = out.text[3 * i + 1] == '1';
        const bool bounded = out.text[3 * i + 2] != '-', readsOld = out.text[3 * i + 2] == '1';
        const bool keptOwn = !bounded && was.exists && S_ISREG(was.st.st_mode) &&
                             (was.st.st_uid == saver_ || was.st.st_uid == st.st_uid);
        const FolderModel& folder = c->expected.landing;
        const bool writer = mayReplaceOthers(folder, user);
        const bool may = keptOwn || ((readsReference || writer) && (!bounded || readsOld));
        const bool must = !bounded && c->op != Op::UniqueName && writer && !folder.sticky && sharedWithOthers(folder, saver_);
        const std::string what = whatOf(c) + ": what was made ";
        if (readsIt && !may)
          failures.push_back(what + "may be read by user " + std::to_string(user) +
                             (bounded && !readsOld ? ", who could not read the file it replaced: "
                                                   : ", whom the folder's sharing does not let read it: ") +
                             describe(nodeAt(made[i])));
        if (!readsIt && must)
          failures.push_back(what + "may not be read by user " + std::to_string(user) + ", who may write its folder: " +
                             describe(nodeAt(made[i])));
      }
    }
  }

  const Case* caseLandingAt(const std::string& path) const {
    for (const Case& c : cases_) {
      if (c.landing == path && c.worked) return &c;
    }
    return nullptr;
  }

  Share share_;
  uid_t saver_;
  mode_t mask_;
  std::string base_;
  std::string shared_;
  std::string dest_;
  std::vector<Case> cases_;
  // What was made that replaced a file still standing under another name:
  // that name.
  std::map<std::string, std::string> oldNames_;
  std::unique_ptr<tessaly::test::ReadOnlyMount> mount_;
};

// Gives this process, and what it starts, lists of users that know the
// outsider: a mount namespace of its own, where a copy of the system's
// list with the outsider added stands at its name. False, why set, where
// it cannot.
bool knowOutsider(const std::string& list, std::string& why) {
  QFile system("/etc/passwd");
  QFile copy(QString::fromStdString(list));
  const auto cannot = [&why](const std::string& text) {
    why = text;
    return false;
  };
  if (!system.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)) return cannot("cannot copy /etc/passwd");
  QByteArray lines = system.readAll();
  if (!lines.isEmpty() && !lines.endsWith('\n')) lines += '\n';
  lines += QByteArray(kOutsiderName) + ":x:" + QByteArray::number(kOutsider) + ":" + QByteArray::number(kOutsider) +
           "::/nonexistent:/usr/sbin/nologin\n";
  if (copy.write(lines) != lines.size() || !copy.flush()) return cannot("cannot copy /etc/passwd");
  copy.close();
  if (chmod(list.c_str(), 0644) != 0 || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(list.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
    return cannot(std::string("no mount namespace with a list of users of its own here (") + strerror(errno) + ")");
  if (getpwuid(kOutsider) == nullptr) return cannot("the system's lists do not come from /etc/passwd: no outsider known");
  return true;
}

// One run (a sharing, a saver, a umask) in a process of its own, so that
// runs go on side by side: its folders made under base, its cases walked
// and checked; what it found is written to the file result: "cases N" or
// "cannot WHY", then one failure a line.
pid_t startRun(const std::string& base, Share share, uid_t saver, mode_t mask, const std::string& result) {
  const pid_t child = fork();
  if (child != 0) return child;
  std::string text;
  {
    Walk run(base, share, saver, mask);
    std::string cannot;
    if (!knowOutsider(base + ".passwd", cannot) || !run.make(cannot)) {
      text = "cannot " + cannot + "\n";
    } else {
      std::vector<std::string> failures;
      run.operate(failures);
      run.check(failures);
      text = "cases " + std::to_string(run.caseCount()) + " " + std::to_string(run.racedAfterMake()) + " " +
             std::to_string(run.racedAfterLook()) + "\n" + run.countsOf(failures);
      for (const std::string& failure : failures) text += failure + "\n";
    }
  }
  QFile out(QString::fromStdString(result));
  const bool written = out.open(QIODevice::WriteOnly) &&
                       out.write(QByteArray::fromStdString(text)) == static_cast<qint64>(text.size()) && out.flush();
  out.close();
  _exit(written ? 0 : 1);
}

TEST(FileAccessRule, EveryOperationOnEveryEntryKeepsToTheOneRule) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("other users' entries and a saver of each kind need root");
  if (QStandardPaths::findExecutable("setfacl").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  // In memory where the machine has a memory file system: every replace
  // syncs its file and its folder, and on a busy disk those syncs, not the
  // rule, would set the walk's time.
  struct stat shm;
  const bool inMemory = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK | X_OK) == 0;
  QTemporaryDir dir = inMemory ? QTemporaryDir("/dev/shm/tessaly-rule-XXXXXX") : QTemporaryDir();
  ASSERT_TRUE(dir.isValid());
  const std::string root = QFile::encodeName(dir.path()).toStdString();
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  struct Run {
    std::string name;
    std::string result;
    pid_t pid = -1;
  };
  std::vector<Run> runs;
  for (Share share : kShares) {
    for (uid_t saver : {uid_t(0), kUser}) {
      for (mode_t mask : kUmasks) {
        const std::string name = std::to_string(static_cast<int>(share)) + "-" + std::to_string(saver) + "-" + std::to_string(mask);
        runs.push_back({name, root + "/" + name + ".result"});
      }
    }
  }
  // Side by side, a few at a time.
  const size_t together = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  size_t next = 0, done = 0;
  std::vector<Run*> running;
  while (done < runs.size()) {
    while (running.size() < together && next < runs.size()) {
      Run& run = runs[next++];
      const int at = std::stoi(run.name.substr(0, run.name.find('-')));
      const std::string rest = run.name.substr(run.name.find('-') + 1);
      const uid_t saver = static_cast<uid_t>(std::stoul(rest.substr(0, rest.find('-'))));
      const mode_t mask = static_cast<mode_t>(std::stoul(rest.substr(rest.find('-') + 1)));
      run.pid = startRun(root + "/" + run.name, kShares[static_cast<size_t>(at)], saver, mask, run.result);
      running.push_back(&run);
    }
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0) break;
    const auto it = std::find_if(running.begin(), running.end(), [ended](const Run* run) { return run->pid == ended; });
    if (it == running.end()) continue;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::cout << "[ RUN END  ] " << (*it)->name << " status " << status << "\n";
    running.erase(it);
    ++done;
  }
  std::vector<std::string> failures, cannot;
  size_t cases = 0, racedAfterMake = 0, racedAfterLook = 0;
  // Per operation: cases, worked, raced after a make, raced between a look
  // and its use, failed.
  std::map<std::string, std::vector<size_t>> perOperation;
  for (const Run& run : runs) {
    QFile in(QString::fromStdString(run.result));
    if (!in.open(QIODevice::ReadOnly)) {
      failures.push_back("run " + run.name + " reported nothing");
      continue;
    }
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> all;
      for (const QByteArray& line : in.readAll().split('\n')) {
        if (!line.isEmpty()) all.push_back(line.toStdString());
      }
      return all;
    }();
    if (lines.empty()) {
      failures.push_back("run " + run.name + " reported nothing");
    } else if (lines[0].rfind("cannot ", 0) == 0) {
      cannot.push_back(lines[0].substr(7));
    } else {
      std::istringstream counts(lines[0].substr(6));
      size_t n = 0, afterMake = 0, afterLook = 0;
      counts >> n >> afterMake >> afterLook;
      cases += n;
      racedAfterMake += afterMake;
      racedAfterLook += afterLook;
      for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
        if (line->rfind("count\t", 0) != 0) {
          failures.push_back(*line);
          continue;
        }
        std::istringstream fields(line->substr(6));
        std::string op;
        fields >> op;
        std::vector<size_t>& sums = perOperation[op];
        sums.resize(5);
        for (size_t& sum : sums) {
          size_t one = 0;
          fields >> one;
          sum += one;
        }
      }
    }
  }
  // How many cases of each operation broke it, then the first cases.
  std::string text;
  for (Op op : kOps) {
    const std::vector<size_t>& sums = perOperation[nameOf(op)];
    if (sums.size() == 5 && sums[4] > 0) text += std::string(" ") + nameOf(op) + " " + std::to_string(sums[4]) + ";";
  }
  for (size_t i = 0; i < failures.size() && i < 60; ++i) text += "\n  " + failures[i];
  for (Op op : kOps) {
    std::vector<size_t> sums = perOperation[nameOf(op)];
    sums.resize(5);
    std::cout << "[ WALKED   ] " << nameOf(op) << ": " << sums[0] << " cases, " << sums[1] << " worked, raced in "
              << sums[2] << " after a make or a check and in " << sums[3] << " between a look and its use, " << sums[4]
              << " failed\n";
  }
  std::cout << "[ WALKED   ] " << cases << " cases in " << runs.size() - cannot.size() << " runs; another user acted in "
            << racedAfterMake << " after a make or a program's check, in " << racedAfterLook
            << " between a look and its use\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures in " << cases << " cases:" << text;
  // A run this machine cannot make is skipped after what the others found.
  if (!cannot.empty()) TESSALY_SKIP_OUTSIDE_CI(cannot.size() << " runs not made: " << cannot.front());
}

}  // namespace
