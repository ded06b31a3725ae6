// Every text number that the code looks up has a text in the shipped
// lang.dat under every language code of the default language list, and every
// column is a translation of the English one: not a copy of it, with the same
// placeholders and line breaks, and with the same blanks at either end, since
// the code joins such fragments into sentences.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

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

// ---- the columns of lang.dat ----

// number -> language code -> text
using Columns = QMap<int, QMap<QString, QString>>;

Columns ReadColumns(const QString& path) {
  Columns columns;
  QSettings lang(path, QSettings::IniFormat);
  lang.setIniCodec("UTF-8");
  const QRegularExpression group("^STRID_(\\d+)$");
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

// Texts that stand the same in every language: the product's name, and the
// network name's label as the access-point box and every device print it.
// A text without any letter (a number, a sign) needs no entry.
bool MayStayEnglish(const QString& text) {
  static const QSet<QString> kSame = {"Tessaly", "SSID"};
  return kSame.contains(text) || !text.contains(QRegularExpression("\\p{L}"));
}

// printf and QString::arg placeholders, line breaks; "%%" is a plain percent.
QStringList Placeholders(QString text) {
  static const QRegularExpression placeholder(
      "%(?:\\d+|[-+#0]*\\d*(?:\\.\\d+)?(?:hh|h|ll|l)?[diouxXeEfgGcsp])|\n|<(?i:br)\\s*/?>");
  text.replace("%%", "");
  QStringList found;
  auto it = placeholder.globalMatch(text);
  while (it.hasNext()) found << it.next().captured(0);
  found.sort();
  return found;
}

QString LeadingBlanks(const QString& text) {
  int n = 0;
  while (n < text.size() && text[n].isSpace()) ++n;
  return text.left(n);
}

QString TrailingBlanks(const QString& text) {
  int n = 0;
  while (n < text.size() && text[text.size() - 1 - n].isSpace()) ++n;
  return text.right(n);
}

QString Where(int number, const QString& code) { return QString("STRID_%1/LANG_%2").arg(number).arg(code); }

// Each rule lists the texts that break it, one line each.
QStringList MissingCodes(const Columns& columns) {
  QStringList found;
  for (auto it = columns.cbegin(); it != columns.cend(); ++it)
    for (const char* code : kCodes)
      if (it.value().value(code).trimmed().isEmpty()) found << Where(it.key(), code) + " is missing or empty";
  return found;
}

// Runs a rule over every text a group holds beside its English one; the rule
// returns what is wrong with the text, or nothing.
template <typename Rule>
QStringList TextsBreaking(const Columns& columns, Rule rule) {
  QStringList found;
  for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
    const QString english = it.value().value("ENG");
    for (const char* code : kCodes) {
      if (!it.value().contains(code)) continue;
      const QString problem = rule(QLatin1String(code), it.value().value(code), english);
      if (!problem.isEmpty()) found << Where(it.key(), code) + problem;
    }
  }
  return found;
}

QStringList EnglishCopies(const Columns& columns) {
  return TextsBreaking(columns, [](QLatin1String code, const QString& text, const QString& english) {
    const bool copy = code != QLatin1String("ENG") && !text.isEmpty() && text == english && !MayStayEnglish(text);
    return copy ? " is the English text: " + text : QString();
  });
}

QStringList PlaceholderMismatches(const Columns& columns) {
  return TextsBreaking(columns, [](QLatin1String, const QString& text, const QString& english) {
    const QStringList own = Placeholders(text), theirs = Placeholders(english);
    const auto shown = [](const QStringList& list) { return "{" + list.join(' ').replace('\n', "\\n") + "}"; };
    return own == theirs ? QString() : " holds " + shown(own) + ", English " + shown(theirs);
  });
}

QStringList EdgeBlankMismatches(const Columns& columns) {
  return TextsBreaking(columns, [](QLatin1String, const QString& text, const QString& english) {
    const bool same = LeadingBlanks(text) == LeadingBlanks(english) && TrailingBlanks(text) == TrailingBlanks(english);
    return same ? QString() : " [" + text + "] has other blanks at its ends than [" + english + "]";
  });
}

class LangColumnsTest : public ::testing::Test {
 protected:
  static Columns Shipped() { return ReadColumns(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat"); }
};

TEST_F(LangColumnsTest, EveryTextHasEveryLanguage) {
  const Columns columns = Shipped();
  ASSERT_GT(columns.size(), 300);
  const QStringList found = MissingCodes(columns);
  EXPECT_TRUE(found.isEmpty()) << found.size() << " texts:\n" << found.join('\n').toStdString();
}

TEST_F(LangColumnsTest, NoLanguageCopiesTheEnglishText) {
  const QStringList found = EnglishCopies(Shipped());
  EXPECT_TRUE(found.isEmpty()) << found.size() << " texts:\n" << found.join('\n').toStdString();
}

TEST_F(LangColumnsTest, EveryLanguageKeepsTheEnglishPlaceholdersAndLineBreaks) {
  const QStringList found = PlaceholderMismatches(Shipped());
  EXPECT_TRUE(found.isEmpty()) << found.size() << " texts:\n" << found.join('\n').toStdString();
}

TEST_F(LangColumnsTest, FragmentsKeepTheirBlanksInEveryLanguage) {
  const QStringList found = EdgeBlankMismatches(Shipped());
  EXPECT_TRUE(found.isEmpty()) << found.size() << " texts:\n" << found.join('\n').toStdString();
}

// The rules themselves, on a small file with one fault of each kind beside
// texts that are right.
TEST_F(LangColumnsTest, EachRuleFindsItsFaultAndNothingElse) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QByteArray file;
  const auto group = [&file](int number, const QMap<QString, QString>& texts, const QString& fallback) {
    file += "[STRID_" + QByteArray::number(number) + "]\n";
    for (const char* code : kCodes) {
      if (texts.contains(code) && texts[code].isNull()) continue;  // left out
      // A code not given holds a translation that keeps the English blanks.
      const QString translated = LeadingBlanks(fallback) + "x" + fallback.mid(LeadingBlanks(fallback).size());
      const QString text = texts.contains(code) ? texts[code] : (QLatin1String(code) == "ENG" ? fallback : translated);
      file += QByteArray("LANG_") + code + "=\"" + text.toUtf8().replace("\n", "\\n") + "\"\n";
    }
  };
  group(2, {{"ENG", "Board"}, {"GER", "Tafel"}}, "Board");
  group(3, {{"ENG", " failed"}, {"FRE", "échec"}, {"KOR", " 실패 "}}, " failed");  // blanks lost, added
  group(4, {{"ENG", "Board"}, {"SPA", "Board"}}, "Board");                       // an English copy
  group(5, {{"ENG", "Tessaly"}, {"DUT", "Tessaly"}, {"RUS", "1024"}}, "Tessaly");  // may stay
  group(6, {{"ENG", "%1 of %2\nboards"}, {"ITA", "%1 di\nlavagne"}, {"HUN", "%2 / %1\ntábla"}}, "%1 of %2\nboards");
  group(7, {{"ENG", "100% done: %d"}, {"BOL", "%s gotowe"}, {"TAI", "%d เสร็จ 100%%"}}, "100% done: %d");
  group(8, {{"ENG", "Port"}, {"CHT", QString()}}, "Port");  // one code missing
  QFile out(dir.path() + "/lang.dat");
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(file);
  out.close();
  const Columns columns = ReadColumns(out.fileName());
  ASSERT_EQ(columns.size(), 7);
  EXPECT_EQ(MissingCodes(columns), QStringList{"STRID_8/LANG_CHT is missing or empty"});
  EXPECT_EQ(EnglishCopies(columns), QStringList{"STRID_4/LANG_SPA is the English text: Board"});
  const QStringList placeholders = PlaceholderMismatches(columns);
  ASSERT_EQ(placeholders.size(), 2) << placeholders.join('\n').toStdString();
  EXPECT_TRUE(placeholders[0].startsWith("STRID_6/LANG_ITA holds {\\n %1}")) << placeholders[0].toStdString();
  EXPECT_TRUE(placeholders[1].startsWith("STRID_7/LANG_BOL holds {%s}")) << placeholders[1].toStdString();
  const QStringList blanks = EdgeBlankMismatches(columns);
  ASSERT_EQ(blanks.size(), 2) << blanks.join('\n').toStdString();
  EXPECT_TRUE(blanks[0].startsWith("STRID_3/LANG_KOR")) << blanks[0].toStdString();
  EXPECT_TRUE(blanks[1].startsWith("STRID_3/LANG_FRE")) << blanks[1].toStdString();
}

}  // namespace
