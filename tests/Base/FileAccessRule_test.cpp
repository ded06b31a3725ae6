// The gate's one rule, walked over every case: every operation it offers,
// on every kind of entry, placed by each kind of user, in folders shared in
// each way, for a saver that is root and one that is a user. The outcome
// of each case is set against one oracle written from the rule's
// principle (not from the gate's code):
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
// Root makes every case; the saver's operations run in a child that has
// dropped to the saver's user and groups; whether others may write what
// was made is asked of the kernel as each of them.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Base/FileAccess.h"
#include "support/CiSkip.h"
#include "support/ReadOnlyMount.h"
#include "support/Wait.h"

namespace {

constexpr uid_t kUser = 4501, kMember = 4502, kOther = 4503;
constexpr gid_t kGroup = 4500;

enum class Op { Read, Write, Replace, Rename, Remove, Mode, MakeFolder, Copy };
enum class Kind { File, SecondName, Link, LinkOnTheWay, Folder, FolderOnTheWay, Fifo, Nothing };
enum class Placer { Saver, Root, Member, Other };
enum class Share { Private, Group, AclOnly, AclWithDefault, Sticky, StickyOfAMember, ReadOnly };

const std::vector<Op> kOps = {Op::Read, Op::Write, Op::Replace, Op::Rename, Op::Remove, Op::Mode, Op::MakeFolder, Op::Copy};
const std::vector<Kind> kKinds = {Kind::File,   Kind::SecondName,     Kind::Link, Kind::LinkOnTheWay,
                                  Kind::Folder, Kind::FolderOnTheWay, Kind::Fifo, Kind::Nothing};
const std::vector<Placer> kPlacers = {Placer::Saver, Placer::Root, Placer::Member, Placer::Other};
const std::vector<Share> kShares = {Share::Private, Share::Group,           Share::AclOnly, Share::AclWithDefault,
                                    Share::Sticky,  Share::StickyOfAMember, Share::ReadOnly};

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
  }
  return "?";
}
const char* nameOf(Share share) {
  switch (share) {
    case Share::Private: return "private";
    case Share::Group: return "group";
    case Share::AclOnly: return "acl";
    case Share::AclWithDefault: return "acldefault";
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

bool aclShared(Share share) { return share == Share::AclOnly || share == Share::AclWithDefault; }

// The users of one run: the saver, a member who may write the folder, and
// another user who may not (where the folder is shared by an ACL, a member
// of the folder's group, whose group entry does not write).
Identity identityOf(uid_t uid, Share share) {
  if (uid == 0) return {0, 0, {}};
  if (uid == kOther && !aclShared(share)) return {kOther, kOther, {kOther}};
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

// What the oracle knows of an entry: its owner and names.
struct EntryModel {
  uid_t owner;
  bool oneName;
};

// The principle, for the saver: what may be taken (read, copied, replaced,
// a folder worked in) and what may be changed (written in place, renamed,
// removed, given a mode).
bool mayTake(const FolderModel& folder, const EntryModel& entry, uid_t saver) {
  if (!sharedWithOthers(folder, saver)) return true;
  if (!entry.oneName) return false;
  return selfOrRoot(entry.owner, saver) || mayReplaceOthers(folder, entry.owner);
}

bool mayChange(const FolderModel& folder, const EntryModel& entry, uid_t saver) {
  if (!sharedWithOthers(folder, saver)) return true;
  return entry.oneName && selfOrRoot(entry.owner, saver);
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

Expected oracle(Op op, Kind kind, Placer placer, Share share, uid_t saver) {
  const FolderModel folder = sharedFolderModel(share, saver);
  const uid_t owner = uidOf(placer, saver);
  Expected expected;
  expected.landing = folder;
  const EntryModel entry{owner, kind != Kind::SecondName};
  const bool regular = kind == Kind::File || kind == Kind::SecondName;
  // A link in the shared folder is followed only where no one but the saver
  // and root can have chosen where it leads.
  const bool followed = selfOrRoot(owner, saver) || !sharedWithOthers(folder, saver);
  bool onTheWay = false;
  if (kind == Kind::Link || kind == Kind::LinkOnTheWay) {
    const bool onTheLinkItself = kind == Kind::Link && (op == Op::Rename || op == Op::Remove);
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
        expected.works = fileThere && mayTake(at, landed, saver) && kernelMayMoveEntry(at, landed.owner, saver);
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

// Gives user read and write on the file at path through its ACL, the rest
// as the mode has it (rw for everyone).
bool setAclNaming(const std::string& path, uid_t user) {
  std::string blob;
  putLittleEndian(blob, 2, 4);
  const uint32_t none = static_cast<uint32_t>(-1);
  for (const auto& [tag, id] : std::vector<std::pair<uint16_t, uint32_t>>{
           {kUserObj, none}, {kNamedUser, user}, {kGroupObj, none}, {kMask, none}, {kOtherEntry, none}}) {
    putLittleEndian(blob, tag, 2);
    putLittleEndian(blob, 6, 2);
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

// Runs piece in a child as identity (umask 0, so that whatever the gate
// leaves writable shows), and returns what it wrote; "<no end>" when it did
// not end within the deadline (an open waiting on a FIFO).
std::string outputAs(const Identity& as, const std::function<std::string()>& piece) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    umask(0);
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
  bool worked = false;
  std::string why;        // what the gate said
  QByteArray read;        // what a read gave
};

class Walk {
 public:
  Walk(const std::string& base, Share share, uid_t saver) : share_(share), saver_(saver), base_(base) {}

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
    if (aclShared(share_)) {
      const std::string access = "u::rwx,u:" + std::to_string(kUser) + ":rwx,u:" + std::to_string(kMember) +
                                 ":rwx,g::r-x,m::rwx,o::---";
      if (!setfacl({"--set", access, shared_})) return fail(cannot, "this file system takes no ACL");
      if (share_ == Share::AclWithDefault &&
          !setfacl({"-d", "--set",
                    "u::rwx,u:" + std::to_string(kUser) + ":rwx,u:" + std::to_string(kMember) +
                        ":rwx,g::r-x,m::rwx,o::r-x",
                    shared_}))
        return fail(cannot, "no default ACL here");
    }
    for (Placer placer : kPlacers) {
      const uid_t uid = uidOf(placer, saver_);
      const std::string own = ownFolder(placer);
      if (access(own.c_str(), F_OK) != 0 && !folder(own, uid, gidOf(uid), 0755)) return fail(cannot, "cannot make " + own);
    }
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

  // Runs every case as the saver.
  void operate() {
    const std::string out = outputAs(identityOf(saver_, share_), [this] {
      std::string report;
      for (size_t i = 0; i < cases_.size(); ++i) report += std::to_string(i) + "\t" + operateOne(cases_[i]) + "\n";
      return report;
    });
    if (out == "<no end>") ADD_FAILURE() << where() << ": an operation waited (on a FIFO?)";
    for (const std::string& line : split(out, '\n')) {
      const std::vector<std::string> fields = split(line, '\t');
      if (fields.size() < 3) continue;
      const size_t i = std::stoul(fields[0]);
      if (i >= cases_.size()) continue;
      cases_[i].worked = fields[1] == "1";
      cases_[i].why = fields[2];
      if (fields.size() > 3) cases_[i].read = QByteArray::fromHex(QByteArray::fromStdString(fields[3]));
    }
  }

  // Every case against the oracle; failures: one line each.
  void check(std::vector<std::string>& failures) {
    std::vector<std::string> made;  // made or replaced in the shared folders, for the writers' check
    for (Case& c : cases_) {
      c.expected = oracle(c.op, c.kind, c.placer, share_, saver_);
      const std::string what = where() + " " + nameOf(c.op) + " " + nameOf(c.kind) + " placed by " + nameOf(c.placer);
      if (c.worked != c.expected.works) {
        failures.push_back(what + ": " + (c.expected.works ? "should work, refused: " + c.why : "should be refused, worked"));
        continue;
      }
      const std::string changed = changedWrongly(c);
      if (!changed.empty()) {
        failures.push_back(what + ": " + changed);
        continue;
      }
      const bool makes = c.op == Op::Replace || (c.kind == Kind::Nothing && (c.op == Op::Write || c.op == Op::MakeFolder));
      if (c.worked && makes) made.push_back(c.landing);
    }
    checkWriters(made, failures);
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

  gid_t gidOf(uid_t uid) const { return uid == 0 ? 0 : identityOf(uid, share_).gid; }

  std::string ownFolder(Placer placer) const { return base_ + "/own-" + nameOf(placer); }

  std::string where() const {
    return std::string("as ") + (saver_ == 0 ? "root" : "a user") + " in a " + nameOf(share_) + " folder:";
  }

  // A file of uid's, everyone's to read and write; one of another user's
  // also gives the other user write through its ACL, as a member may have.
  bool place(const std::string& path, uid_t uid, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    if (chown(path.c_str(), uid, gidOf(uid)) != 0 || chmod(path.c_str(), 0666) != 0) return false;
    return selfOrRoot(uid, saver_) || setAclNaming(path, kOther);
  }

  bool makeCase(Op op, Kind kind, Placer placer) {
    Case c{op, kind, placer, {}, {}, {}, {}, {}, {}, false, {}, {}};
    c.name = std::string(nameOf(op)) + "-" + nameOf(kind) + "-" + nameOf(placer);
    const uid_t uid = uidOf(placer, saver_);
    const std::string entry = shared_ + "/" + c.name;
    const std::string own = ownFolder(placer) + "/" + c.name;
    const QByteArray bytes = QByteArray::fromStdString(c.name + "\n");
    c.path = entry;
    c.landing = entry;
    c.paths = {entry, entry + ".moved", dest_ + "/" + c.name};
    bool made = true;
    switch (kind) {
      case Kind::File:
        made = place(entry, uid, bytes);
        break;
      case Kind::SecondName:
        made = place(own, uid, bytes) && link(own.c_str(), entry.c_str()) == 0;
        c.paths.push_back(own);
        break;
      case Kind::Link:
        made = place(own, uid, bytes) && symlink(own.c_str(), entry.c_str()) == 0 && lchown(entry.c_str(), uid, gidOf(uid)) == 0;
        c.paths.push_back(own);
        if (op != Op::Rename && op != Op::Remove) c.landing = own;
        break;
      case Kind::LinkOnTheWay:
        made = mkdir(own.c_str(), 0755) == 0 && chown(own.c_str(), uid, gidOf(uid)) == 0 &&
               place(own + "/entry", uid, bytes) && symlink(own.c_str(), entry.c_str()) == 0 &&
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
               place(entry + "/entry", uid, bytes);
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
    }
    std::string text = why.toStdString();
    for (char& ch : text) {
      if (ch == '\t' || ch == '\n') ch = ' ';
    }
    return std::string(worked ? "1" : "0") + "\t" + (text.empty() ? "-" : text) + "\t" + read;
  }

  // Why the case's names do not hold what the oracle says, empty when they
  // do: a refused operation left everything as it was; one that worked
  // changed its landing, and only that, in its own way.
  std::string changedWrongly(const Case& c) const {
    const QByteArray placed = QByteArray::fromStdString(c.name + "\n");
    std::map<std::string, Node> expected = c.before;
    const Node& landing = c.before.at(c.landing);
    const Node after = nodeAt(c.landing);
    if (c.worked) {
      switch (c.op) {
        case Op::Read:
          if (c.read != placed) return "read \"" + c.read.toStdString() + "\", not what was placed";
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
          if (after.exists) return "not removed: " + describe(after);
          expected[c.landing] = after;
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
  std::string base_;
  std::string shared_;
  std::string dest_;
  std::vector<Case> cases_;
  std::unique_ptr<tessaly::test::ReadOnlyMount> mount_;
};

TEST(FileAccessRule, EveryOperationOnEveryEntryKeepsToTheOneRule) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("other users' entries and a saver of each kind need root");
  if (QStandardPaths::findExecutable("setfacl").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  std::vector<std::string> failures;
  size_t cases = 0;
  for (Share share : kShares) {
    for (uid_t saver : {uid_t(0), kUser}) {
      Walk run(QFile::encodeName(dir.path()).toStdString() + "/" + std::to_string(static_cast<int>(share)) + "-" + std::to_string(saver), share,
              saver);
      std::string cannot;
      if (!run.make(cannot)) TESSALY_SKIP_OUTSIDE_CI(cannot);
      run.operate();
      run.check(failures);
      cases += kOps.size() * ((kKinds.size() - 1) * kPlacers.size() + 1);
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
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases << " cases broke the rule:" << text;
}

}  // namespace
