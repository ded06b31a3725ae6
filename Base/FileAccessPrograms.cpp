// Programs the service may start, and folders of the process's own whose
// path may be handed to one.

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "Base/FileAccess.h"
#include "Base/FileAccessInternal.h"

namespace tessaly::files {

using namespace detail;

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
    return opened;
  }
  name.clear();
  return refuse("cannot hold a new folder (no free name)");
}

}  // namespace tessaly::files
