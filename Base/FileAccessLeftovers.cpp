// What a killed run left under the names the gate makes no one can
// foresee, removed by a later start: only this user's own, of the kind that
// was made, and held by no run.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#include "Base/FileAccess.h"
#include "Base/FileAccessInternal.h"

namespace tessaly::files {

using namespace detail;

namespace {

// A replace's new file (".<name>.new-<pid>-<count>-<16 hex>") and a unique
// file ("<prefix>.new-<pid>-<count>-<16 hex>"), as newFileName makes them.
bool newFileShape(const std::string& name) {
  static const QRegularExpression shape("^.+\\.new-[0-9]+-[0-9]+-[0-9a-f]{16}$");
  return shape.match(QString::fromStdString(name)).hasMatch();
}

// A private folder: one of prefixes and 32 hexadecimal digits, as
// makePrivateFolder makes it.
bool privateFolderShape(const std::string& name, const std::vector<std::string>& prefixes) {
  static const QRegularExpression digits("^[0-9a-f]{32}$");
  for (const std::string& prefix : prefixes) {
    if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0 &&
        digits.match(QString::fromStdString(name.substr(prefix.size()))).hasMatch())
      return true;
  }
  return false;
}

// Removes the entry name of folder fd where a killed run of this user left
// it (a folder when folder, else a regular file); empty when removed, else
// why it stays.
std::string removeIfLeftover(int fd, const std::string& name, bool folder) {
  struct stat looked;
  if (fstatat(fd, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0)
    return "cannot be looked at (" + errorText(errno) + ")";
  // Nothing else is opened: an open alone may act on a device, and a link
  // is never followed.
  if (folder ? !S_ISDIR(looked.st_mode) : !S_ISREG(looked.st_mode)) return std::string("is ") + kindOf(looked.st_mode);
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  const Descriptor entry(openat(fd, name.c_str(), flags));
  struct stat st;
  if (entry.get() < 0 || fstat(entry.get(), &st) != 0) return "cannot be opened (" + errorText(errno) + ")";
  if (st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) return "keeps changing while it is looked at";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return std::string("is ") + kindOf(st.st_mode);
  // Another user's (root's too, for a user) is no run of this user's.
  if (st.st_uid != geteuid()) return "is another user's";
  if (!folder && st.st_nlink != 1) return "has other names";
  if (folder && (st.st_mode & 077) != 0) return "is open to other users, as no private folder is";
  const std::string refused = judged(sharingOf(fd), st, Use::Change);
  if (!refused.empty()) return refused;
  if (flock(entry.get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? std::string("is held by a run that goes on") : "cannot be locked (" + errorText(errno) + ")";
  if (folder) {
    // What it holds goes first, through the folder's own descriptor.
    const Descriptor inside(fcntl(entry.get(), F_DUPFD_CLOEXEC, 0));
    if (inside.get() < 0) return "cannot be opened (" + errorText(errno) + ")";
    const Sharing sharing = sharingOf(inside.get());
    DIR* list = fdopendir(fcntl(inside.get(), F_DUPFD_CLOEXEC, 0));
    if (list == nullptr) return "cannot be read (" + errorText(errno) + ")";
    std::vector<std::string> names;
    while (const dirent* found = readdir(list)) {
      if (strcmp(found->d_name, ".") != 0 && strcmp(found->d_name, "..") != 0) names.emplace_back(found->d_name);
    }
    closedir(list);
    for (const std::string& held : names) {
      struct stat one;
      if (fstatat(inside.get(), held.c_str(), &one, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(one.st_mode)) continue;
      if (judged(sharing, one, Use::Change).empty()) unlinkat(inside.get(), held.c_str(), 0);
    }
  }
  // Removed only while the name still holds what is locked.
  struct stat now;
  if (fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return "keeps changing while it is removed";
  if (unlinkat(fd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) return "cannot be removed (" + errorText(errno) + ")";
  return {};
}

}  // namespace

std::vector<Leftover> removeLeftovers(const QString& path, const std::vector<std::string>& privateFolderPrefixes) {
  std::vector<Leftover> found;
  const Folder folder = Folder::open(path);
  if (!folder.ok()) return found;
  for (const std::string& name : folder.names()) {
    const bool file = newFileShape(name);
    if (!file && !privateFolderShape(name, privateFolderPrefixes)) continue;
    Leftover leftover;
    leftover.name = name;
    leftover.why = removeIfLeftover(folder.fd(), name, !file);
    leftover.removed = leftover.why.empty();
    found.push_back(std::move(leftover));
  }
  return found;
}

}  // namespace tessaly::files
