#pragma once
// A small file system of its own (tmpfs) for tests of a full disk: mounted
// on a fresh folder, filled on request, unmounted and removed at the end.
// Mounting needs the right to (root, or a user namespace the test runs in);
// where it is not allowed, ok() is false and error() says why, for a skip.

#include <QString>
#include <QTemporaryDir>

namespace tessaly::test {

class SmallDisk {
 public:
  explicit SmallDisk(qint64 bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return mounted_; }
  QString error() const { return error_; }
  QString path() const { return dir_.path(); }
  // Fills the disk with one file until at most leaveBytes are free; true
  // when that is the state now.
  bool fill(qint64 leaveBytes = 0);
  // Removes the filling again.
  void clear();
  qint64 freeBytes() const;

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
  QString error_;
};

}  // namespace tessaly::test
