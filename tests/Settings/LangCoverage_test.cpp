// Every text number that the code looks up has a text in the shipped
// lang.dat under every language code of the default language list.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

namespace {

const char* const kCodes[] = {"CHS", "ENG", "BOL", "HUN", "TAI", "ITA", "KOR",
                              "RUS", "DUT", "GER", "CHT", "SPA", "FRE"};

// The maker codes that COMMON/manufacture holds: 1 to 25 for the editions,
// 0 for a value that is no number.
constexpr int kMakerCodeMin = 0;
constexpr int kMakerCodeMax = 25;

// Variables that text ids are computed from, with the values they take. A
// computed id over any other variable fails the scan, so that its range is
// added here and its texts to lang.dat.
const QMap<QString, QPair<int, int>>& KnownOffsets() {
  static const QMap<QString, QPair<int, int>> offsets = {
      {"code", {kMakerCodeMin, kMakerCodeMax}},   // g_nManufacture in the about box
      {"maker", {kMakerCodeMin, kMakerCodeMax}},  // g_nManufacture in the about file
  };
  return offsets;
}

struct Scan {
  QMap<int, QString> numbers;  // number -> a file that uses it
  QStringList unknown;         // lookups whose ids the scan cannot tell
};

Scan TextNumbersInSources() {
  Scan scan;
  const QString root = TESSALY_SOURCE_DIR;
  const QRegularExpression call("GetLocalStr\\s*\\(([^()]*)\\)");
  const QRegularExpression literal("^\\s*(\\d+)\\s*$");
  const QRegularExpression choice("^[^?]+\\?\\s*(\\d+)\\s*:\\s*(\\d+)\\s*$");
  const QRegularExpression offset("^\\s*(?:(\\d+)\\s*\\+\\s*([A-Za-z_]\\w*)|([A-Za-z_]\\w*)\\s*\\+\\s*(\\d+))\\s*$");
  const QRegularExpression variable("^\\s*([A-Za-z_]\\w*)\\s*$");
  // The lookup's own declaration and definition name no text.
  const QRegularExpression parameter("^\\s*(?:const\\s+)?[A-Za-z_]\\w*\\s+[A-Za-z_]\\w*\\s*$");
  QStringList files = {root + "/main.cpp"};
  for (const char* folder : {"Settings", "Pub", "Com", "Platform", "Gui", "qtuio"}) {
    QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
  }
  for (const QString& path : files) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    const QString file = path.mid(root.size() + 1);
    auto matches = call.globalMatch(text);
    while (matches.hasNext()) {
      const QString argument = matches.next().captured(1);
      QRegularExpressionMatch m;
      if (parameter.match(argument).hasMatch()) continue;
      if ((m = literal.match(argument)).hasMatch()) {
        scan.numbers.insert(m.captured(1).toInt(), file);
      } else if ((m = choice.match(argument)).hasMatch()) {
        scan.numbers.insert(m.captured(1).toInt(), file);
        scan.numbers.insert(m.captured(2).toInt(), file);
      } else if ((m = offset.match(argument)).hasMatch()) {
        const int base = (m.captured(1).isEmpty() ? m.captured(4) : m.captured(1)).toInt();
        const QString name = m.captured(1).isEmpty() ? m.captured(3) : m.captured(2);
        if (!KnownOffsets().contains(name)) {
          scan.unknown << file + ": GetLocalStr(" + argument + ")";
          continue;
        }
        for (int v = KnownOffsets()[name].first; v <= KnownOffsets()[name].second; ++v)
          scan.numbers.insert(base + v, file);
      } else if ((m = variable.match(argument)).hasMatch()) {
        // An id held in a variable: every number the file assigns to it.
        const QRegularExpression assigned("\\b" + m.captured(1) + "\\s*=\\s*(\\d+)\\s*;");
        auto values = assigned.globalMatch(text);
        bool any = false;
        while (values.hasNext()) {
          scan.numbers.insert(values.next().captured(1).toInt(), file);
          any = true;
        }
        if (!any) scan.unknown << file + ": GetLocalStr(" + argument + ")";
      } else {
        scan.unknown << file + ": GetLocalStr(" + argument + ")";
      }
    }
  }
  return scan;
}

TEST(LangCoverageTest, EveryLookedUpTextExistsInEveryLanguage) {
  const Scan scan = TextNumbersInSources();
  const QMap<int, QString>& numbers = scan.numbers;
  ASSERT_FALSE(numbers.isEmpty());
  ASSERT_TRUE(numbers.contains(671));  // the scan itself works
  // Computed ids are found too: the about text's maker name and version
  // words for every maker code, the resolution tip's two endings, a dialog
  // helper's board names.
  for (int id : {30, 33, 39, 55, 60, 63, 69, 85, 611, 591, 475, 532}) EXPECT_TRUE(numbers.contains(id)) << id;
  EXPECT_TRUE(scan.unknown.isEmpty()) << scan.unknown.join("\n").toStdString();
  QSettings lang(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", QSettings::IniFormat);
  lang.setIniCodec("UTF-8");
  ASSERT_EQ(lang.status(), QSettings::NoError);
  for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
    for (const char* code : kCodes) {
      const QString key = QString("STRID_%1/LANG_%2").arg(it.key()).arg(code);
      const QVariant value = lang.value(key);
      EXPECT_TRUE(value.isValid() && value.type() == QVariant::String && !value.toString().trimmed().isEmpty())
          << key.toStdString() << " (used in " << it.value().toStdString() << ")";
    }
  }
}

TEST(LangCoverageTest, DefaultTextsOfTheServiceArePresent) {
  // Texts that code reaches by computed numbers or that other parts of the
  // service fetch: the board-type names and the about text's pieces.
  QSettings lang(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", QSettings::IniFormat);
  lang.setIniCodec("UTF-8");
  for (int id : {2, 3, 4, 5, 475, 531, 532, 460, 31, 61, 47, 77, 651}) {
    for (const char* code : kCodes) {
      EXPECT_FALSE(lang.value(QString("STRID_%1/LANG_%2").arg(id).arg(code)).toString().isEmpty()) << id << code;
    }
  }
}

}  // namespace
