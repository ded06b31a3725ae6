// Programs the service may start, and folders of the process's own whose
// path may be handed to one.

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <climits>
#include <cerrno>
#include <string>
#include <utility>

#include "Base/FileAccess.h"
#include "Base/FileAccessInternal.h"

namespace tessaly::files {

using namespace detail;

CheckedProgram::CheckedProgram(CheckedProgram&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      refusal_(other.refusal_),
      why_(std::move(other.why_)),
      fixedName_(std::move(other.fixedName_)) {}

CheckedProgram& CheckedProgram::operator=(CheckedProgram&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    refusal_ = other.refusal_;
    why_ = std::move(other.why_);
    fixedName_ = std::move(other.fixedName_);
  }
  return *this;
}

CheckedProgram::~CheckedProgram() {
  if (fd_ >= 0) close(fd_);
}

CheckedProgram checkProgram(const QString& path) {
  const QByteArray encoded = QFile::encodeName(path);
  const Place place = walk(encoded.constData(), true);
  switch (place.reached) {
    case Place::Name:
      break;
    case Place::Nothing:
    case Place::LinkToNothing:
      return {ProgramRefusal::Missing, noFolder(place)};
    case Place::LinkOfOthers:
    case Place::FolderOfOthers:
    case Place::FolderRefused:
      return {ProgramRefusal::OthersMayReplace, noFolder(place)};
    case Place::Error:
      if (place.error == ENOENT || place.error == ENOTDIR) return {ProgramRefusal::Missing, noFolder(place)};
      return {ProgramRefusal::Failed, noFolder(place)};
  }
  if (!S_ISREG(place.st.st_mode)) return {ProgramRefusal::Missing, "is not a program file"};
  if (!isSelfOrRoot(place.st.st_uid)) return {ProgramRefusal::OthersProgram, "is another user's program"};
  if (wayChangeableBelow(place))
    return {ProgramRefusal::OthersMayReplace, "lies where another user may put another program in its place"};
  // Held from here on: the start takes this very file. A refusal below
  // closes it. The folder's own name, read from the folder held, has no
  // link: the walk judged each folder of it.
  char folder[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(place.folder.get());
  const ssize_t length = readlink(self.c_str(), folder, sizeof folder);
  const std::string fixedName = length > 0 && length < static_cast<ssize_t>(sizeof folder) && folder[0] == '/'
                                    ? std::string(folder, static_cast<size_t>(length)) + "/" + place.name
                                    : std::string();
  CheckedProgram program(openat(place.folder.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC),
                         fixedName);
  struct stat st;
  if (!program.ok() || fstat(program.fd(), &st) != 0 || st.st_dev != place.st.st_dev ||
      st.st_ino != place.st.st_ino)
    return {ProgramRefusal::Failed, "keeps changing while it is looked at"};
  // Who may write a file is read as for a folder: its owner, its mode's
  // group and everyone bits, its ACL.
  if (othersMayWrite(sharingOf(program.fd(), st)))
    return {ProgramRefusal::OthersMayWrite, "is a program another user may write"};
  // Whatever is put at the name from here on, the start takes what is held.
  betweenLookAndUse(encoded.constData());
  return program;
}

QStringList trustedProgramFolders() {
  static const char* const kSystemFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                               "/usr/bin",        "/sbin",           "/bin"};
  QStringList trusted;
  for (const char* folder : kSystemFolders) {
    const Place place = walk(folder, true);
    std::string why;
    const Descriptor opened(openFolderAt(place, why));
    struct stat st;
    if (opened.get() < 0 || fstat(opened.get(), &st) != 0) continue;
    if (wayChangeableBelow(place) || othersMayWrite(sharingOf(opened.get(), st))) continue;
    trusted << QString::fromLatin1(folder);
  }
  return trusted;
}

namespace {

// Why what this process makes for itself may not lie in the folder
// (opened from place, holder: what it is): another user who may write it
// without its sticky bit (or who owns it), or a folder on the way to it,
// could move what it makes away and put something of theirs in its place,
// or reach it at another name. Empty where it may.
std::string ownThingsRefusal(const Place& place, int folder, const struct stat& holder) {
  const bool othersMayMove = (holder.st_mode & S_ISVTX) == 0 || !isSelfOrRoot(holder.st_uid);
  if (wayChangeableBelow(place) || (othersMayWrite(sharingOf(folder, holder)) && othersMayMove))
    return "is a folder where another user may put another folder in the place of a new one";
  return std::string();
}

}  // namespace

bool keepsOwnThings(const QString& path, QString* why) {
  const QByteArray encoded = QFile::encodeName(path);
  const Place place = walk(encoded.constData(), true);
  std::string reason;
  const Descriptor folder(openFolderAt(place, reason));
  if (folder.get() < 0) return failWith(why, reason);
  struct stat holder;
  if (fstat(folder.get(), &holder) != 0) return failWith(why, "cannot be looked at (" + errorText(errno) + ")");
  const std::string refused = ownThingsRefusal(place, folder.get(), holder);
  return refused.empty() || failWith(why, refused);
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
  // A program handed the new folder's path would work in another user's
  // folder put in its place.
  const std::string refused = ownThingsRefusal(place, folder.get(), holder);
  if (!refused.empty()) return refuse(refused);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!unforeseeableName(prefix, 16, name)) return refuse("cannot be given a new name (" + errorText(errno) + ")");
    if (makeFolderClosed(folder.get(), name) != 0) {
      if (errno == EEXIST) continue;
      return refuse("cannot hold a new folder (" + errorText(errno) + ")");
    }
    // Made closed; its mode set through the folder made, whatever a default
    // ACL of base named in it (under an empty mask); then reached as every
    // folder is.
    betweenMakeAndUse(folder.get(), name);
    const Descriptor made(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st = {};
    const bool mine = made.get() >= 0 && fstat(made.get(), &st) == 0 && st.st_uid == geteuid();
    const bool ours = mine && fchmod(made.get(), 0700) == 0 && fstat(made.get(), &st) == 0 && (st.st_mode & 077) == 0;
    if (ours) betweenMakeAndUse(folder.get(), name);
    Folder opened = ours ? Folder::open(base + "/" + QFile::decodeName(name.c_str())) : Folder();
    if (!opened.ok() || opened.status().st_dev != st.st_dev || opened.status().st_ino != st.st_ino) {
      if (mine) unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
      name.clear();
      return refuse("keeps changing while a folder is made in it");
    }
    // Held for as long as the folder returned lives, through a descriptor
    // of the very folder opened (one the walk opens takes no lock).
    const int held = openat(opened.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0) {
      const int error = errno;
      unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
      name.clear();
      return refuse("cannot hold a new folder (" + errorText(error) + ")");
    }
    if (!holdMade(folder.get(), name, held)) {
      // A start beside this run took it for a killed run's: another one.
      close(held);
      continue;
    }
    opened.held_ = held;
    return opened;
  }
  name.clear();
  return refuse("cannot hold a new folder (no free name)");
}

}  // namespace tessaly::files
