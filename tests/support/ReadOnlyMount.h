#pragma once
// A folder bind-mounted read-only, over itself or at another folder, and
// unmounted at the end. Mounting needs the right to (root, or a user
// namespace the test runs in): where it is not allowed, bound() is false,
// for a skip.

#include <QString>

namespace tessaly::test {

class ReadOnlyMount {
 public:
  ReadOnlyMount(const QString& folder, const QString& at);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  // The bind mount was made.
  bool bound() const { return bound_; }
  // It is read-only now: a file cannot be made in it.
  bool readOnly() const { return readOnly_; }

 private:
  QString at_;
  bool bound_ = false;
  bool readOnly_ = false;
};

}  // namespace tessaly::test
