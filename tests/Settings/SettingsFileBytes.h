#pragma once
// The bytes of a settings file or a copy as the tests read and write them
// by hand (the user's, another hand's), past the service's own gate.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tessaly::test {

// Empty where path cannot be read.
inline QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether bytes were written whole in place of what path held.
inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace tessaly::test
