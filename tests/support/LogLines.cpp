/*
 * Counts and lists messages in a captured log, where one line "repeated N more times: text" stands
 * for N further messages and is expanded to that number.
 */
#include "support/LogLines.h"

#include <QRegularExpression>
#include <QString>

namespace tessaly::test {

int timesLogged(const QByteArray& log, const char* text) {
  static const QRegularExpression repeat(R"re(\]repeated (\d+) more times?: (.*)$)re");
  int count = 0;
  for (const QByteArray& line : log.split('\n')) {
    if (!line.contains(text)) continue;
    const auto r = repeat.match(QString::fromLocal8Bit(line));
    // A plain line with the text, then "]repeated 3 more times: " with it, gives 1 + 3 = 4.
    count += r.hasMatch() ? r.captured(1).toInt() : 1;
  }
  return count;
}

std::vector<std::string> textsLoggedBy(const QByteArray& log, const char* function) {
  static const QRegularExpression repeat(R"re(^repeated (\d+) more times?: (.*)$)re");
  // The opening "][" keeps a longer name with the same ending from matching: "open" does not find
  // "][reopen()]".
  const QByteArray marker = "][" + QByteArray(function) + "()]";
  std::vector<std::string> texts;
  for (const QByteArray& line : log.split('\n')) {
    const int at = line.indexOf(marker);
    if (at < 0) continue;
    const QByteArray text = line.mid(at + marker.size());
    const auto r = repeat.match(QString::fromLocal8Bit(text));
    if (!r.hasMatch()) {
      texts.push_back(text.toStdString());
      continue;
    }
    for (int i = r.captured(1).toInt(); i > 0; --i) texts.push_back(r.captured(2).toStdString());
  }
  return texts;
}

}  // namespace tessaly::test
