#pragma once
// An archive read back in the test's own process with the archive library,
// as a user's unpacker would read it: every member's name and bytes in their
// order, and the compression the archive names. No program is started.

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tessaly::test {

struct ArchiveContents {
  bool ok = false;     // the whole archive was read
  QString error;       // why not
  QString filter;      // the compression, "gzip" for a .tar.gz
  QString format;      // "POSIX ustar format", "GNU tar format", ...
  std::vector<std::pair<QString, QByteArray>> members;

  QStringList names() const {
    QStringList out;
    for (const auto& member : members) out << member.first;
    return out;
  }
  QByteArray member(const QString& name) const {
    for (const auto& m : members) {
      if (m.first == name) return m.second;
    }
    return {};
  }
};

inline ArchiveContents readArchive(const QString& path) {
  ArchiveContents contents;
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 64 << 10) != ARCHIVE_OK) {
    contents.error = QString::fromLocal8Bit(archive_error_string(a));
    archive_read_free(a);
    return contents;
  }
  struct archive_entry* entry = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    QByteArray bytes;
    char buffer[16 << 10];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<int>(n));
    if (n < 0) break;
    contents.members.emplace_back(QString::fromUtf8(archive_entry_pathname(entry)), bytes);
  }
  contents.ok = r == ARCHIVE_EOF;
  if (!contents.ok) contents.error = QString::fromLocal8Bit(archive_error_string(a));
  if (archive_filter_count(a) > 1) contents.filter = QString::fromLatin1(archive_filter_name(a, 0));
  if (archive_format_name(a) != nullptr) contents.format = QString::fromLatin1(archive_format_name(a));
  archive_read_free(a);
  return contents;
}

}  // namespace tessaly::test
