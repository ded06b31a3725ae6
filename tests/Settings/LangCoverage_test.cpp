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

QMap<int, QString> TextNumbersInSources() {
  QMap<int, QString> numbers;  // number -> a file that uses it
  const QString root = TESSALY_SOURCE_DIR;
  const QRegularExpression call("GetLocalStr\\s*\\(\\s*(\\d+)\\s*\\)");
  QStringList files = {root + "/main.cpp"};
  for (const char* folder : {"Pub", "Com", "Platform", "Gui", "qtuio"}) {
    QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
  }
  for (const QString& path : files) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    auto matches = call.globalMatch(text);
    while (matches.hasNext()) numbers.insert(matches.next().captured(1).toInt(), path.mid(root.size() + 1));
  }
  return numbers;
}

TEST(LangCoverageTest, EveryLookedUpTextExistsInEveryLanguage) {
  const QMap<int, QString> numbers = TextNumbersInSources();
  ASSERT_FALSE(numbers.isEmpty());
  ASSERT_TRUE(numbers.contains(671));  // the scan itself works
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
