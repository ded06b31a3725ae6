// The walk: every name reached one folder at a time from the root, each
// folder held open, each link looked at through a descriptor of its own.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include "Base/FileAccess.h"
#include "Base/FileAccessInternal.h"

namespace tessaly::files::detail {

namespace {

// Links followed on one walk at most, as the kernel's own walk.
constexpr int kMaxLinks = 40;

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
      // Where it leads is reached through the link: another user who may
      // put another link in its place changes the way, wherever it leads.
      const bool throughChangeable = ways.back() || entryChangeable(holder, st);
      if (target[0] == '/') {
        Start fromRoot = rootStart();
        if (fromRoot.folder.get() < 0) return stop(Place::Error, errno);
        folder = std::move(fromRoot.folder);
        ways = {throughChangeable};
        atRoot = true;
      } else {
        ways.back() = throughChangeable;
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

}  // namespace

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

// What a name that is not a regular file holds, for the log line: "is a
// FIFO", or "is a link to a FIFO" where the name given is a link.
std::string refusal(const struct stat& st, bool throughLink) {
  return std::string(throughLink ? "is a link to " : "is ") + kindOf(st.st_mode);
}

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

}  // namespace tessaly::files::detail
