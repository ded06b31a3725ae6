// The gate's one rule, walked over every case: every operation it offers,
// on every kind of entry, placed by each kind of user, in folders shared in
// each way, for a saver that is root and one that is a user. The outcome
// of each case is set against one oracle written from the rule's
// principle (not from the gate's code):
// - a file with a second name in a folder others share is never used,
//   but for the saver's own, which is replaced (a replace never reads or
//   writes what the name held);
// - nothing that neither the saver nor root placed is read, written,
//   moved, removed or given a mode, but for a regular file with one name
//   placed by someone who may replace the saver's files in that folder
//   anyway (a member of a shared folder, the owner of a sticky one), which
//   is read and replaced as the saver's own would be;
// - nothing made or replaced may be written by anyone who may not replace
//   it in its folder, and in a shared folder that is not sticky everyone
//   who may write the folder may write it (and so save after any other);
// - everything the saver or root placed works, as far as the kernel lets
//   the saver (a read-only mount, another user's folder).
// - nothing another user does between two steps of an operation (a seam
//   of the gate stops there: what was made is made, or opened up, and not
//   yet used) puts a link or a file in what the saver made, or opens it
//   for writing, unless that user may write its folder anyway;
// - in a shared folder that is not sticky everyone who may write it saves
//   after the saver (replaces what the saver made), and a user the
//   folder's default ACL lets read may read what was made there;
// - a program is started only where it is the saver's or root's and no
//   other user may replace it or anything on the way to it (a link, a
//   folder); what runs is the program that was checked, whatever another
//   user puts at its names between the check and the start.
// Root makes every case; the saver's operations run in a child that has
// dropped to the saver's user and groups, under the saver's umask; whether
// others may write or read what was made is asked of the kernel as each of
// them.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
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
#include <string>
#include <thread>
#include <vector>

#include "Base/FileAccess.h"
#include "Platform/Launcher.h"
#include "support/CiSkip.h"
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
// A user the system's lists know (nobody), in none of the test's groups,
// whose entries carry the group that shares the folder: a setgid folder
// gives any file made in it that group.
constexpr uid_t kOutsider = 65534;

enum class Op { Read, Write, Replace, Rename, Remove, Mode, MakeFolder, Copy, RemoveFolder, UniqueName, PrivateFolder, Start };
enum class Kind { File, SecondName, Link, LinkOnTheWay, Folder, FolderOnTheWay, Fifo, Nothing };
enum class Placer { Saver, Root, Member, Other, Outsider };
enum class Share { Private, Group, AclOnly, AclWithDefault, NamedGroup, Sticky, StickyOfAMember, ReadOnly };

const std::vector<Op> kOps = {Op::Read,         Op::Write,       Op::Replace,     Op::Rename,
                              Op::Remove,       Op::Mode,        Op::MakeFolder,  Op::Copy,
                              Op::RemoveFolder, Op::UniqueName,  Op::PrivateFolder, Op::Start};
const std::vector<Kind> kKinds = {Kind::File,   Kind::SecondName,     Kind::Link, Kind::LinkOnTheWay,
                                  Kind::Folder, Kind::FolderOnTheWay, Kind::Fifo, Kind::Nothing};
const std::vector<Share> kShares = {Share::Private,    Share::Group,  Share::AclOnly,         Share::AclWithDefault,
                                    Share::NamedGroup, Share::Sticky, Share::StickyOfAMember, Share::ReadOnly};
const std::vector<mode_t> kUmasks = {000, 002, 022, 077};

// The placers of this machine: the outsider only where the system's lists
// know that user.
std::vector<Placer> placers() {
  std::vector<Placer> all = {Placer::Saver, Placer::Root, Placer::Member, Placer::Other};
  if (getpwuid(kOutsider) != nullptr) all.push_back(Placer::Outsider);
  return all;
}

const char* nameOf(Op op) {
  switch (op) {
    case Op::Read: return "read";
    case Op::Write: return "write";
    case Op::Replace: return "replace";
    case Op::Rename: return "rename";
    case Op::Remove: return "remove";
    case Op::Mode: return "mode";
    case Op::MakeFolder: return "makefolder";
    case Op::Copy: return "copy";
    case Op::RemoveFolder: return "removefolder";
    case Op::UniqueName: return "uniquename";
    case Op::PrivateFolder: return "privatefolder";
    case Op::Start: return "start";
  }
  return "?";
}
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
      if (kind == Kind::Nothing) {
        expected.works = kernelMayPutEntries(at, saver);
      } else {
        // A replace neither reads nor writes what the name held: the
        // saver's own file with other names is replaced as one with one
        // name would be (the other names keep it).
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

// Whether the access ACL of path names user.
bool aclNames(const std::string& path, uid_t user) {
  unsigned char blob[512];
  const ssize_t size = lgetxattr(path.c_str(), kAccessAcl, blob, sizeof blob);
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

// Runs piece in a child as identity under mask (by default 0, so that
// whatever the gate leaves writable shows), and returns what it wrote;
// "<no end>" when it did not end within the deadline (an open waiting on a
// FIFO).
std::string outputAs(const Identity& as, const std::function<std::string()>& piece, mode_t mask = 0) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    umask(mask);
    if (as.uid != 0 && (setgroups(as.groups.size(), as.groups.data()) != 0 || setresgid(as.gid, as.gid, as.gid) != 0 ||
                        setresuid(as.uid, as.uid, as.uid) != 0))
      _exit(2);
    const std::string out = piece();
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  bool ended = false;
  const bool read = tessaly::test::waitUntil(
      [&] {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        ended = n == 0;
        return ended;
      },
      60000, 0);
  close(fds[0]);
  if (!read) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read) return "<no end>";
  return out;
}

// Another user's process that acts between two steps of the saver's
// operation: told the path of what the gate has just made (through the
// gate's seam, in the saver's process), it puts a link in a folder or opens
// a file for writing; told the path of a program the gate has just checked,
// it puts a link to its own program at that name, or a link to its own
// folder (which holds a program named as the one on the way to a link or a
// folder) at the name of the folder that holds it; and answers whether it
// could.
class Racer {
 public:
  enum Act : char { OnWhatWasMade = 'M', OnAProgram = 'P' };

  Racer(const Identity& as, const std::string& ownFolder) : ownFolder_(ownFolder) {
    int ask[2], answer[2];
    if (pipe2(ask, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ask[1]);
      close(answer[0]);
      if (setgroups(as.groups.size(), as.groups.data()) != 0 || setresgid(as.gid, as.gid, as.gid) != 0 ||
          setresuid(as.uid, as.uid, as.uid) != 0)
        _exit(2);
      std::string path;
      char ch;
      while (read(ask[0], &ch, 1) == 1) {
        if (ch != '\n') {
          path += ch;
          continue;
        }
        const bool onAProgram = !path.empty() && path[0] == OnAProgram;
        const char done = (onAProgram ? putOwnProgram(path.substr(1)) : act(path.substr(1))) ? '1' : '0';
        path.clear();
        if (write(answer[1], &done, 1) != 1) break;
      }
      _exit(0);
    }
    close(ask[0]);
    close(answer[1]);
    ask_ = ask[1];
    answer_ = answer[0];
  }
  ~Racer() {
    if (ask_ >= 0) close(ask_);
    if (answer_ >= 0) close(answer_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  bool ok() const { return child_ > 0; }

  // For the saver's process: acts on path, true where the other user could.
  bool raceAt(Act what, const std::string& path) const {
    const std::string line = static_cast<char>(what) + path + "\n";
    char done = '0';
    if (write(ask_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || read(answer_, &done, 1) != 1)
      return false;
    return done == '1';
  }

 private:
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

  static bool putLinkAt(const std::string& at, const std::string& target) {
    const std::string fresh = at + ".racer";
    if (symlink(target.c_str(), fresh.c_str()) != 0) return false;
    if (rename(fresh.c_str(), at.c_str()) == 0) return true;
    unlink(fresh.c_str());
    return false;
  }

  std::string ownFolder_;  // holds the racer's programs
  pid_t child_ = -1;
  int ask_ = -1;
  int answer_ = -1;
};

// The saver's process's end of the seams: the racers of the run (a program
// is raced by a member, who may write most shared folders), and whether one
// could act on what the case in hand made or checked.
const Racer* g_racer = nullptr;
const Racer* g_programRacer = nullptr;
bool g_raced = false;

void raceBetweenMakeAndUse(int folder, const char* name) {
  if (g_racer == nullptr) return;
  char at[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), at, sizeof at - 1);
  if (n <= 0) return;
  if (g_racer->raceAt(Racer::OnWhatWasMade, std::string(at, static_cast<size_t>(n)) + "/" + name)) g_raced = true;
}

void raceBetweenCheckAndStart(const char* path) {
  if (g_programRacer != nullptr && g_programRacer->raceAt(Racer::OnAProgram, path)) g_raced = true;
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
      if (share_ == Share::AclWithDefault &&
          !setfacl({"-d", "--set",
                    "u::rwx,u:" + std::to_string(kUser) + ":rwx,u:" + std::to_string(kMember) +
                        ":rwx,u:" + std::to_string(kReader) + ":r--,g::r-x,m::rwx,o::---",
                    shared_}))
        return fail(cannot, "no default ACL here");
    }
    for (Placer placer : placers()) {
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
        for (Placer placer : placers()) {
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

  // Runs every case as the saver, under the saver's umask, with another
  // user acting between each two steps of what makes something.
  void operate(std::vector<std::string>& failures) {
    const Racer racer(identityOf(kOther, share_), racerFolder());
    const Racer programRacer(identityOf(kMember, share_), racerFolder());
    if (!racer.ok() || !programRacer.ok()) {
      failures.push_back(where() + " no process of another user to act between the steps");
      return;
    }
    const std::string out = outputAs(
        identityOf(saver_, share_),
        [this, &racer, &programRacer] {
          g_racer = &racer;
          g_programRacer = &programRacer;
          tessaly::files::setBetweenMakeAndUse(raceBetweenMakeAndUse);
          std::string report;
          for (size_t i = 0; i < cases_.size(); ++i) {
            g_raced = false;
            const std::string outcome = operateOne(cases_[i]);
            report += std::to_string(i) + "\t" + outcome + "\t" + (g_raced ? "1" : "0") + "\n";
          }
          return report;
        },
        mask_);
    if (out == "<no end>") failures.push_back(where() + " an operation waited (on a FIFO?)");
    for (const std::string& line : split(out, '\n')) {
      const std::vector<std::string> fields = split(line, '\t');
      if (fields.size() < 6) continue;
      const size_t i = std::stoul(fields[0]);
      if (i >= cases_.size()) continue;
      cases_[i].reported = true;
      cases_[i].worked = fields[1] == "1";
      cases_[i].why = fields[2];
      cases_[i].read = QByteArray::fromHex(QByteArray::fromStdString(fields[3]));
      cases_[i].made = fields[4];
      cases_[i].raced = fields[5] == "1";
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
      if (c.worked != c.expected.works) {
        failures.push_back(what + ": " + (c.expected.works ? "should work, refused: " + c.why : "should be refused, worked"));
        continue;
      }
      const std::string changed = changedWrongly(c);
      if (!changed.empty()) {
        failures.push_back(what + ": " + changed);
        continue;
      }
      if (c.worked && c.op == Op::UniqueName) c.landing = c.made;
      const bool makes = c.op == Op::Replace || c.op == Op::UniqueName ||
                         (c.kind == Kind::Nothing && (c.op == Op::Write || c.op == Op::MakeFolder));
      if (c.worked && makes) made.push_back(c.landing);
    }
    checkWriters(made, failures);
    checkReaders(made, failures);
    checkTurns(made, failures);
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
    Case c{op, kind, placer, {}, {}, {}, {}, {}, {}, false, false, false, {}, {}, {}};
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
    if (made) cases_.push_back(std::move(c));
    return made;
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
        if (worked) made = c.path + "/" + name;
        break;
      }
      case Op::PrivateFolder: {
        std::string name;
        worked = files::makePrivateFolder(path, "private-", name, &why).ok();
        if (worked) made = c.path + "/" + name;
        break;
      }
      case Op::Start: {
        // Checked and started as the service starts every program; the
        // member acts between the check and the start.
        files::setBetweenLookAndUse(raceBetweenCheckAndStart);
        const tessaly::platform::ProgramOutput run = tessaly::platform::runInFolder(path, {}, -1, 30000, 30000);
        files::setBetweenLookAndUse(nullptr);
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
        case Op::Replace: {
          if (!after.exists || !S_ISREG(after.st.st_mode) || after.bytes != "R\n") return "replaced by " + describe(after);
          // Root keeps the old owner only where no one else may write the
          // folder; anyone else owns what they make.
          bool keeps = saver_ == 0 && landing.exists && landing.st.st_uid != 0;
          for (uid_t writer : c.expected.landing.writers) keeps = keeps && selfOrRoot(writer, landing.st.st_uid);
          const uid_t owner = keeps ? landing.st.st_uid : saver_;
          if (after.st.st_uid != owner) return "replaced by a file of user " + std::to_string(after.st.st_uid);
          // Nothing of what another user gave others on their file passes
          // to the saver's (a file root keeps as its owner's stays as they
          // had it).
          if (!keeps && aclNames(c.landing, kOther))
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
      } else if (c.op == Op::Replace || c.op == Op::Remove) {
        node.st.st_nlink -= 1;
      }
    }
    for (const auto& [path, node] : expected) {
      const Node now = nodeAt(path);
      if (!sameNode(now, node)) return path + " changed: " + describe(node) + " became " + describe(now);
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
    const bool inAFolder = c.worked && c.op == Op::PrivateFolder && stat(c.made.substr(0, c.made.rfind('/')).c_str(), &holder) == 0;
    for (const auto& [path, node] : c.before) {
      Node now = nodeAt(path);
      if (inAFolder && now.exists && now.st.st_ino == holder.st_ino && now.st.st_dev == holder.st_dev) now.st.st_nlink -= 1;
      if (!sameNode(now, node)) return path + " changed: " + describe(node) + " became " + describe(now);
    }
    return {};
  }

  // A user a folder's default ACL lets read may read what the saver made or
  // replaced there, as the kernel would have let them had the saver made it
  // open: what others may read comes from the folder.
  void checkReaders(const std::vector<std::string>& made, std::vector<std::string>& failures) {
    if (share_ != Share::AclWithDefault) return;
    // A unique name is made for the saver alone (mode 0600): the default
    // ACL's entries have nothing under its mask.
    std::vector<std::string> inTheFolder;
    for (const std::string& path : made) {
      const Case* c = caseLandingAt(path);
      if (c != nullptr && c->op != Op::UniqueName && path.rfind(shared_ + "/", 0) == 0 &&
          path.find('/', shared_.size() + 1) == std::string::npos)
        inTheFolder.push_back(path);
    }
    const std::string out = outputAs(identityOf(kReader, share_), [&inTheFolder] {
      std::string report;
      for (const std::string& path : inTheFolder) report += faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? '1' : '0';
      return report;
    });
    for (size_t i = 0; i < inTheFolder.size(); ++i) {
      if (i < out.size() && out[i] == '1') continue;
      const Case* c = caseLandingAt(inTheFolder[i]);
      failures.push_back(where() + " " + (c != nullptr ? std::string(nameOf(c->op)) + " " + nameOf(c->kind) + " placed by " + nameOf(c->placer) : std::string()) +
                         ": what was made may not be read by the user the default ACL lets read: " +
                         describe(nodeAt(inTheFolder[i])));
    }
  }

  // In a shared folder that is not sticky, a member who may write it saves
  // after the saver: replaces, through the gate, each file the saver made
  // or replaced there.
  void checkTurns(const std::vector<std::string>& made, std::vector<std::string>& failures) {
    std::vector<std::string> turns;
    std::vector<const Case*> of;
    for (const std::string& path : made) {
      const Case* c = caseLandingAt(path);
      struct stat st;
      if (c == nullptr || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const FolderModel& folder = c->expected.landing;
      if (folder.sticky || folder.readOnly || !sharedWithOthers(folder, saver_) || folder.writers.count(kMember) == 0)
        continue;
      turns.push_back(path);
      of.push_back(c);
    }
    if (turns.empty() || saver_ == kMember) return;
    const std::string out = outputAs(identityOf(kMember, share_), [&turns] {
      std::string report;
      for (const std::string& path : turns) {
        QString why;
        report += (tessaly::files::replaceFile(QString::fromStdString(path), "T\n", &why) ? "1" : "0") +
                  why.toStdString() + "\n";
      }
      return report;
    });
    const std::vector<std::string> lines = split(out, '\n');
    for (size_t i = 0; i < turns.size(); ++i) {
      if (i < lines.size() && lines[i] == "1") continue;
      failures.push_back(where() + " " + nameOf(of[i]->op) + " " + nameOf(of[i]->kind) + " placed by " +
                         nameOf(of[i]->placer) + ": the member who may write the folder cannot save after the saver: " +
                         (i < lines.size() ? lines[i] : std::string("not reported")) + " " + describe(nodeAt(turns[i])));
    }
  }

  // Whether each other user may write what the saver made or replaced:
  // only those who may replace it in its folder, and in a shared folder
  // that is not sticky every one of them.
  void checkWriters(const std::vector<std::string>& made, std::vector<std::string>& failures) {
    if (made.empty()) return;
    for (uid_t user : {kUser, kMember, kOther}) {
      if (user == saver_) continue;
      const std::string out = outputAs(identityOf(user, share_), [&made] {
        std::string report;
        for (const std::string& path : made) {
          struct stat st;
          const int wanted = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? (W_OK | X_OK) : (W_OK | R_OK);
          report += faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0 ? '1' : '0';
        }
        return report;
      });
      for (size_t i = 0; i < made.size(); ++i) {
        const Case* c = caseLandingAt(made[i]);
        // The owner of what was made (one whose file root kept as theirs)
        // may do with it what they like.
        struct stat st;
        if (c == nullptr || lstat(made[i].c_str(), &st) != 0 || st.st_uid == user) continue;
        const FolderModel& folder = c->expected.landing;
        const bool may = mayReplaceOthers(folder, user);
        const bool must = may && !folder.sticky && sharedWithOthers(folder, saver_);
        const bool writes = i < out.size() && out[i] == '1';
        const std::string what = where() + " " + nameOf(c->op) + " " + nameOf(c->kind) + " placed by " +
                                 nameOf(c->placer) + ": what was made ";
        if (writes && !may)
          failures.push_back(what + "may be written by user " + std::to_string(user) + ", who may not replace it: " +
                             describe(nodeAt(made[i])));
        if (!writes && must)
          failures.push_back(what + "may not be written by user " + std::to_string(user) +
                             ", who may write its folder: " + describe(nodeAt(made[i])));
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
  std::unique_ptr<tessaly::test::ReadOnlyMount> mount_;
};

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
    if (!run.make(cannot)) {
      text = "cannot " + cannot + "\n";
    } else {
      std::vector<std::string> failures;
      run.operate(failures);
      run.check(failures);
      text = "cases " + std::to_string(run.caseCount()) + "\n";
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
  if (getpwuid(kOutsider) == nullptr)
    std::cout << "[ NOTE     ] no user " << kOutsider << " on this machine: no entries of an outsider walked\n";
  QTemporaryDir dir;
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
  size_t cases = 0;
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
      cases += std::stoul(lines[0].substr(6));
      failures.insert(failures.end(), lines.begin() + 1, lines.end());
    }
  }
  // How many cases of each operation broke it, then the first cases.
  std::string text;
  for (Op op : kOps) {
    const std::string named = std::string(nameOf(op)) + " ";
    const auto count = std::count_if(failures.begin(), failures.end(), [&](const std::string& line) {
      const size_t at = line.find(" folder: ");
      return at != std::string::npos && line.compare(at + 9, named.size(), named) == 0;
    });
    if (count > 0) text += std::string(" ") + nameOf(op) + " " + std::to_string(count) + ";";
  }
  for (size_t i = 0; i < failures.size() && i < 60; ++i) text += "\n  " + failures[i];
  std::cout << "[ WALKED   ] " << cases << " cases in " << runs.size() - cannot.size() << " runs\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures in " << cases << " cases:" << text;
  // A run this machine cannot make is skipped after what the others found.
  if (!cannot.empty()) TESSALY_SKIP_OUTSIDE_CI(cannot.size() << " runs not made: " << cannot.front());
}

}  // namespace
