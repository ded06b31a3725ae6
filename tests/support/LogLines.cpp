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
    count += r.hasMatch() ? r.captured(1).toInt() : 1;
  }
  return count;
}

}  // namespace tessaly::test
