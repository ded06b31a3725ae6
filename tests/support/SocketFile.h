#pragma once
// A Unix socket's name in the file system, left behind by a socket bound to
// it and closed: something at a name that is neither a file nor a folder.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cstring>

namespace tessaly::test {

// False when the name is too long for a socket address or cannot be bound.
inline bool makeSocketFile(const QString& path) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  if (name.size() >= static_cast<int>(sizeof address.sun_path)) return false;
  memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace tessaly::test
