#pragma once
// lang.dat files for tests: the shipped one as the repository holds it, and
// the shipped one changed in one way (a text of the test's own, groups cut
// off, a language's lines left out), so that a test tells the file's texts
// from the copy built into the program.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QString>

namespace tessaly::test {

inline QString shippedLangPath() { return QStringLiteral(TESSALY_SOURCE_DIR) + "/Config/lang.dat"; }

// Read once per test program: a test that later runs as another user, who
// may not reach the checkout, still has the shipped texts.
inline const QByteArray& shippedLang() {
  static const QByteArray bytes = [] {
    QFile file(shippedLangPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  return bytes;
}

// The texts of a lang.dat as QSettings reads it (UTF-8): text number ->
// language code -> text, for every group STRID_<number> and its LANG_<code>
// keys. A value QSettings reads as a list (an unquoted comma) is empty.
using LangColumns = QMap<int, QMap<QString, QString>>;

inline LangColumns langColumns(const QString& path) {
  LangColumns columns;
  QSettings lang(path, QSettings::IniFormat);
  lang.setIniCodec("UTF-8");
  static const QRegularExpression group("^STRID_(\\d+)$");
  for (const QString& name : lang.childGroups()) {
    const QRegularExpressionMatch m = group.match(name);
    if (!m.hasMatch()) continue;
    lang.beginGroup(name);
    QMap<QString, QString>& texts = columns[m.captured(1).toInt()];
    for (const QString& key : lang.childKeys())
      if (key.startsWith("LANG_")) texts.insert(key.mid(5), lang.value(key).toString());
    lang.endGroup();
  }
  return columns;
}

// The repository's lang.dat so read, once a program.
inline const LangColumns& shippedColumns() {
  static const LangColumns columns = langColumns(shippedLangPath());
  return columns;
}

// lang with text id given value under code (a line of its own: LANG_<code>=<value>
// as it stands, quotes included), or the line left out where value is null.
inline QByteArray langWithLine(const QByteArray& lang, int id, const QByteArray& code, const QByteArray& value) {
  const QByteArray group = "[STRID_" + QByteArray::number(id) + "]";
  const QByteArray key = "LANG_" + code + "=";
  QByteArray out;
  bool inGroup = false;
  bool written = false;
  for (const QByteArray& line : lang.split('\n')) {
    if (line.startsWith("[")) {
      if (inGroup && !written && !value.isNull()) out += key + value + '\n';
      inGroup = line == group;
      written = false;
    }
    if (inGroup && line.startsWith(key)) {
      if (!value.isNull()) out += key + value + '\n';
      written = true;
      continue;
    }
    out += line + '\n';
  }
  if (inGroup && !written && !value.isNull()) out += key + value + '\n';
  out.chop(1);
  return out;
}

// lang with text id's English replaced by a text of the test's own.
inline QByteArray langWithEnglish(const QByteArray& lang, int id, const QString& english) {
  return langWithLine(lang, id, "ENG", "\"" + english.toUtf8() + "\"");
}

// lang up to (not including) its group number groups + 1: its head and the
// first groups.
inline QByteArray langCutAfterGroups(const QByteArray& lang, int groups) {
  int seen = 0;
  const int at = [&] {
    for (int i = lang.indexOf("\n[STRID_"); i >= 0; i = lang.indexOf("\n[STRID_", i + 1)) {
      if (++seen > groups) return i + 1;
    }
    return lang.size();
  }();
  return lang.left(at);
}

// lang without the lines of one language code.
inline QByteArray langWithoutCode(const QByteArray& lang, const QByteArray& code) {
  const QByteArray key = "LANG_" + code + "=";
  QByteArray out;
  for (const QByteArray& line : lang.split('\n')) {
    if (!line.startsWith(key)) out += line + '\n';
  }
  out.chop(1);
  return out;
}

// lang with every text, in every language, replaced by text.
inline QByteArray langWithEveryText(const QByteArray& lang, const QByteArray& text) {
  QByteArray out;
  for (const QByteArray& line : lang.split('\n')) {
    const int equals = line.indexOf('=');
    out += (line.startsWith("LANG_") && equals > 0 ? line.left(equals + 1) + "\"" + text + "\"" : line) + '\n';
  }
  out.chop(1);
  return out;
}

}  // namespace tessaly::test
