// Every text number that the code looks up has a text in the shipped
// lang.dat under every language code of the default language list, and every
// column is a translation of the English one: not a copy of it, with the same
// placeholders and line breaks, and with the same blanks at either end, since
// the code joins such pieces to a value (Chinese joins them without a blank).
// A message is one whole text: the code neither shows a tail ("... failed")
// nor joins two texts or a text and words of its own; punctuation belongs to
// each language's text (French sets a no-break space before : ; ! ? and »).

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include "Settings/ConfigFolders.h"
#include "support/LangFiles.h"
#include "support/TestLanguage.h"

namespace {

const auto& kCodes = tessaly::test::kLanguageCodes;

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

// Texts chosen by adding a number to a base: GetLocalStr(30 + code).
struct Range {
  int base;
  QString variable;
  QString file;
};

struct Scan {
  QMap<int, QString> numbers;  // number -> a file that uses it
  QList<Range> ranges;         // every base-plus-number lookup
  QStringList unknown;         // lookups whose ids the scan cannot tell
};

// Every source file of the service, by its path under the source folder.
QMap<QString, QString> ServiceSources() {
  QMap<QString, QString> sources;
  const QString root = TESSALY_SOURCE_DIR;
  QStringList files = {root + "/main.cpp"};
  for (const char* folder : {"Settings", "Pub", "Com", "Platform", "Gui", "qtuio"}) {
    QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
  }
  for (const QString& path : files) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) sources.insert(path.mid(root.size() + 1), QString::fromUtf8(f.readAll()));
  }
  return sources;
}

// The lookup's own declaration and definition name no text.
bool IsParameter(const QString& argument) {
  static const QRegularExpression parameter("^\\s*(?:const\\s+)?[A-Za-z_]\\w*\\s+[A-Za-z_]\\w*\\s*$");
  return parameter.match(argument).hasMatch();
}

// The text numbers a lookup's argument can name in the file that holds it;
// false when the scan cannot tell them. A base plus a known variable also
// gives its range.
bool NumbersOf(const QString& argument, const QString& text, QList<int>* numbers, Range* range) {
  static const QRegularExpression literal("^\\s*(\\d+)\\s*$");
  static const QRegularExpression choice("^[^?]+\\?\\s*(\\d+)\\s*:\\s*(\\d+)\\s*$");
  static const QRegularExpression offset(
      "^\\s*(?:(\\d+)\\s*\\+\\s*([A-Za-z_]\\w*)|([A-Za-z_]\\w*)\\s*\\+\\s*(\\d+))\\s*$");
  static const QRegularExpression variable("^\\s*([A-Za-z_]\\w*)\\s*$");
  QRegularExpressionMatch m;
  if ((m = literal.match(argument)).hasMatch()) {
    *numbers << m.captured(1).toInt();
  } else if ((m = choice.match(argument)).hasMatch()) {
    *numbers << m.captured(1).toInt() << m.captured(2).toInt();
  } else if ((m = offset.match(argument)).hasMatch()) {
    const int base = (m.captured(1).isEmpty() ? m.captured(4) : m.captured(1)).toInt();
    const QString name = m.captured(1).isEmpty() ? m.captured(3) : m.captured(2);
    if (!KnownOffsets().contains(name)) return false;
    for (int v = KnownOffsets()[name].first; v <= KnownOffsets()[name].second; ++v) *numbers << base + v;
    if (range != nullptr) *range = Range{base, name, QString()};
  } else if ((m = variable.match(argument)).hasMatch()) {
    // An id held in a variable: every number the file assigns to it.
    const QRegularExpression assigned("\\b" + m.captured(1) + "\\s*=\\s*(\\d+)\\s*;");
    auto values = assigned.globalMatch(text);
    while (values.hasNext()) *numbers << values.next().captured(1).toInt();
  }
  return !numbers->isEmpty();
}

Scan TextNumbersInSources(const QMap<QString, QString>& sources = ServiceSources()) {
  Scan scan;
  const QRegularExpression call("GetLocalStr\\s*\\(([^()]*)\\)");
  for (auto source = sources.cbegin(); source != sources.cend(); ++source) {
    const QString& text = source.value();
    const QString& file = source.key();
    auto matches = call.globalMatch(text);
    while (matches.hasNext()) {
      const QString argument = matches.next().captured(1);
      if (IsParameter(argument)) continue;
      QList<int> numbers;
      Range range{-1, QString(), file};
      if (!NumbersOf(argument, text, &numbers, &range)) {
        scan.unknown << file + ": GetLocalStr(" + argument + ")";
        continue;
      }
      for (int n : numbers) scan.numbers.insert(n, file);
      if (range.base >= 0) scan.ranges << Range{range.base, range.variable, file};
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
  // words for every maker code, a dialog's two outcomes, a dialog
  // helper's board names.
  for (int id : {30, 33, 39, 55, 60, 63, 69, 85, 977, 982, 475, 532}) EXPECT_TRUE(numbers.contains(id)) << id;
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
using Columns = tessaly::test::LangColumns;

// Texts that stand the same in every language: the product's name, and the
// network name's label as the access-point box and every device print it.
// A text without any letter (a number, a sign) needs no entry. And the
// standard buttons' words that a language shares with English.
bool MayStayEnglish(QLatin1String code, const QString& text) {
  static const QSet<QString> kSame = {"Tessaly", "SSID"};
  static const QMap<QString, QSet<QString>> kShared = {
      {"OK", {"BOL", "HUN", "ITA", "DUT", "GER", "FRE"}},
      {"No", {"ITA", "SPA"}},
      {"Help", {"DUT"}},
  };
  return kSame.contains(text) || kShared.value(text).contains(QString(code)) || !text.contains(QRegularExpression("\\p{L}"));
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
    const bool copy = code != QLatin1String("ENG") && !text.isEmpty() && text == english && !MayStayEnglish(code, text);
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

bool IsChinese(QLatin1String code) { return code == QLatin1String("CHS") || code == QLatin1String("CHT"); }

QStringList EdgeBlankMismatches(const Columns& columns) {
  return TextsBreaking(columns, [](QLatin1String code, const QString& text, const QString& english) {
    if (IsChinese(code)) return QString();  // ChineseSpacingFaults
    const bool same = LeadingBlanks(text) == LeadingBlanks(english) && TrailingBlanks(text) == TrailingBlanks(english);
    return same ? QString() : " [" + text + "] has other blanks at its ends than [" + english + "]";
  });
}

// Chinese joins its pieces without a blank, and its colon and parentheses are
// the full-width ones, with no blank after any full-width sign.
QStringList ChineseSpacingFaults(const Columns& columns) {
  static const QRegularExpression blankAfterSign("[\\x{3001}\\x{3002}\\x{FF0C}\\x{FF1A}\\x{FF1B}\\x{FF1F}\\x{FF01}]\\s");
  return TextsBreaking(columns, [](QLatin1String code, const QString& text, const QString&) {
    if (!IsChinese(code)) return QString();
    if (text != text.trimmed()) return " [" + text + "] has a blank at an end";
    if (text.contains(':')) return " [" + text + "] has a Latin colon";
    if (text.contains(QRegularExpression("[()]"))) return " [" + text + "] has a Latin parenthesis";
    if (text.contains(blankAfterSign)) return " [" + text + "] has a blank after a full-width sign";
    return QString();
  });
}

// French sets a space before : ; ! ? and » and after «, and one that does not
// break: a label's word wrap would otherwise start a line with the mark. A
// web address's "://" is no colon of a sentence.
QStringList FrenchPunctuationFaults(const Columns& columns) {
  // A blank of any kind; one that breaks is any but the no-break, narrow
  // no-break and figure spaces.
  static const QString breaking = "[^\\S\\x{00A0}\\x{202F}\\x{2007}]";
  static const QRegularExpression breaks(breaking + "[:;!?»]|«" + breaking,
                                         QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression tight("\\S[:;!?»](?!//)|«\\S", QRegularExpression::UseUnicodePropertiesOption);
  return TextsBreaking(columns, [](QLatin1String code, const QString& text, const QString&) -> QString {
    if (code != QLatin1String("FRE")) return {};
    if (text.contains(tight)) return " [" + text + "] has no blank before a : ; ! ? » or after a «";
    if (text.contains(breaks)) return " [" + text + "] has a blank that breaks before a : ; ! ? » or after a «";
    return {};
  });
}

// ---- whole messages in the sources ----

QString EnglishOf(const Columns& columns, int number) { return columns.value(number).value("ENG"); }

// A text that begins with a blank is the tail of a sentence: what goes
// before it is its subject. Only these follow a value of their own: a
// calibration place's caption; and the about text's version word after the
// driver's name (text 93).
bool TailAfterAValue(int number) { return (number >= 60 && number <= 85) || number == 842; }

// Tails the sources look up: each is a fragment shown alone or joined onto
// another text.
QStringList TailsLookedUp(const QMap<int, QString>& numbers, const Columns& columns) {
  QStringList found;
  for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
    const QString english = EnglishOf(columns, it.key());
    if (!english.isEmpty() && english[0].isSpace() && !TailAfterAValue(it.key()))
      found << QString("text %1 [%2] in %3").arg(it.key()).arg(english, it.value());
  }
  return found;
}

// Two texts joined into one sentence, or a text joined with words or signs
// of the code's own, right after it or after a value (markup and blanks do
// not count).
QStringList JoinsInSources(const QMap<QString, QString>& sources) {
  static const QString lookup = R"(GetLocalStr\s*\([^()]*\)(?:\.arg\([^()]*\))*)";
  static const QString literal = R"re("((?:[^"\\]|\\.)*)")re";
  static const QRegularExpression twoTexts(lookup + R"(\s*\+\s*)" + lookup);
  static const QRegularExpression textThenLiteral(lookup + R"([^;",]*?\+\s*)" + literal);
  static const QRegularExpression literalThenText(literal + R"(\s*\+\s*)" + lookup);
  static const QRegularExpression markup("<[^>]*>|\\s");
  // The about text's version line: the driver's name and the version word.
  static const QSet<QString> kAboutVersion = {"GetLocalStr(93) + GetLocalStr(60 + code)",
                                              "GetLocalStr(93) + GetLocalStr(maker + 60)"};
  QStringList found;
  for (auto source = sources.cbegin(); source != sources.cend(); ++source) {
    for (const QRegularExpression* join : {&twoTexts, &textThenLiteral, &literalThenText}) {
      auto it = join->globalMatch(source.value());
      while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (join == &twoTexts && kAboutVersion.contains(m.captured(0))) continue;
        if (join != &twoTexts && QString(m.captured(1)).remove(markup).isEmpty()) continue;
        found << source.key() + ": " + m.captured(0);
      }
    }
  }
  return found;
}

// A value joined after a text ("text " + size) reads right only where the
// value ends the sentence in every language's word order: the text must be a
// label, ending in its colon, in every column (Thai, which sets no colon after
// a verb, in the blank before the value). A sentence that takes a value
// inside takes it as %1. A named string constant of the file is no value:
// markup may follow a text, words of the code's own may not.
QStringList ValuesJoinedToSentences(const QMap<QString, QString>& sources, const Columns& columns) {
  static const QRegularExpression join(
      R"(GetLocalStr\s*\(([^()]*)\)(?:\.arg\([^()]*\))*\s*\+\s*(?!GetLocalStr\b)([A-Za-z_][\w:.]*))");
  static const QRegularExpression label("[:\\x{FF1A}]\\s*$");
  static const QRegularExpression thaiLabel("[:\\s]$");
  static const QRegularExpression markup("<[^>]*>|\\s");
  QStringList found;
  for (auto source = sources.cbegin(); source != sources.cend(); ++source) {
    auto it = join.globalMatch(source.value());
    while (it.hasNext()) {
      const QRegularExpressionMatch m = it.next();
      const QRegularExpression constant("\\b" + QRegularExpression::escape(m.captured(2)) +
                                        R"(\s*\[\s*\]\s*=\s*"((?:[^"\\]|\\.)*)\")");
      const QRegularExpressionMatch named = constant.match(source.value());
      if (named.hasMatch()) {
        if (!QString(named.captured(1)).remove(markup).isEmpty())
          found << source.key() + ": " + m.captured(0) + " (words of the code: " + named.captured(1) + ")";
        continue;
      }
      QList<int> numbers;
      if (!NumbersOf(m.captured(1), source.value(), &numbers, nullptr)) continue;  // the scan reports it
      QStringList sentences;
      for (int number : numbers) {
        for (auto text = columns.value(number).cbegin(); text != columns.value(number).cend(); ++text)
          if (!text.value().contains(text.key() == "TAI" ? thaiLabel : label))
            sentences << QString("%1/%2").arg(number).arg(text.key());
      }
      if (!sentences.isEmpty())
        found << source.key() + ": " + m.captured(0) + " (no label: " + sentences.mid(0, 4).join(' ') + ")";
    }
  }
  return found;
}

// Texts chosen by a number added to a base (the about box's 30 + customer
// code) read as their base text in every language wherever their English
// does, and differ from it wherever their English does.
QStringList RangesOutOfStep(const QList<Range>& ranges, const Columns& columns) {
  QStringList found;
  QSet<QString> seen;
  for (const Range& range : ranges) {
    const QPair<int, int> values = KnownOffsets().value(range.variable);
    const QMap<QString, QString> base = columns.value(range.base + values.first);
    for (int v = values.first + 1; v <= values.second; ++v) {
      const int number = range.base + v;
      const QMap<QString, QString> texts = columns.value(number);
      const bool sameEnglish = texts.value("ENG") == base.value("ENG");
      for (auto text = texts.cbegin(); text != texts.cend(); ++text) {
        if (text.key() == "ENG" || (text.value() == base.value(text.key())) == sameEnglish) continue;
        const QString line = Where(number, text.key()) + " [" + text.value() + "] " +
                             (sameEnglish ? "differs from" : "copies") + " its base text " +
                             Where(range.base + values.first, text.key()) + " [" + base.value(text.key()) + "]";
        if (!seen.contains(line)) found << line;
        seen << line;
      }
    }
  }
  return found;
}

class LangColumnsTest : public ::testing::Test {
 protected:
  static const Columns& Shipped() { return tessaly::test::shippedColumns(); }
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

TEST_F(LangColumnsTest, ChineseJoinsWithoutBlanksAndUsesItsOwnColonAndParentheses) {
  const QStringList found = ChineseSpacingFaults(Shipped());
  EXPECT_TRUE(found.isEmpty()) << found.size() << " texts:\n" << found.join('\n').toStdString();
}

// The repository's file and the copy built into the program.
TEST_F(LangColumnsTest, FrenchSetsANoBreakSpaceBeforeItsPunctuation) {
  for (const QString& path : {tessaly::test::shippedLangPath(), BuiltInShippedFile("lang.dat")}) {
    SCOPED_TRACE(path.toStdString());
    const Columns columns = tessaly::test::langColumns(path);
    ASSERT_GT(columns.size(), 300);
    const QStringList found = FrenchPunctuationFaults(columns);
    EXPECT_TRUE(found.isEmpty()) << found.size() << " texts:\n" << found.join('\n').toStdString();
  }
}

TEST_F(LangColumnsTest, NoMessageIsAFragmentAloneOrJoinedOntoAnotherText) {
  const QMap<QString, QString> sources = ServiceSources();
  const QStringList tails = TailsLookedUp(TextNumbersInSources(sources).numbers, Shipped());
  EXPECT_TRUE(tails.isEmpty()) << tails.join('\n').toStdString();
  const QStringList joins = JoinsInSources(sources);
  EXPECT_TRUE(joins.isEmpty()) << joins.join('\n').toStdString();
  const QStringList values = ValuesJoinedToSentences(sources, Shipped());
  EXPECT_TRUE(values.isEmpty()) << values.join('\n').toStdString();
}

TEST_F(LangColumnsTest, TextsOfABaseAndANumberReadAsTheirBaseText) {
  const Scan scan = TextNumbersInSources();
  // The about box's and the about file's title and version texts.
  ASSERT_GE(scan.ranges.size(), 4);
  const QStringList found = RangesOutOfStep(scan.ranges, Shipped());
  EXPECT_TRUE(found.isEmpty()) << found.size() << " texts:\n" << found.join('\n').toStdString();
}

// The rule on a range of three customer texts: one that left its base in
// one language, one whose English names another customer but whose column
// copies the base, and one in step.
TEST_F(LangColumnsTest, ARangeTextOutOfStepWithItsBaseIsFound) {
  Columns columns;
  columns[30] = {{"ENG", "Touch service"}, {"RUS", "Служба сенсорного ввода"}, {"GER", "Touch-Dienst"}};
  columns[31] = {{"ENG", "Touch service"}, {"RUS", "Сенсорная служба"}, {"GER", "Touch-Dienst"}};
  columns[32] = {{"ENG", "Other maker's service"}, {"RUS", "Служба сенсорного ввода"}, {"GER", "Dienst"}};
  for (int n = 33; n <= 55; ++n) columns[n] = columns[30];
  const QList<Range> ranges = {{30, "code", "a.cpp"}, {30, "maker", "b.cpp"}};
  EXPECT_EQ(RangesOutOfStep(ranges, columns),
            (QStringList{QString::fromUtf8("STRID_31/LANG_RUS [Сенсорная служба] differs from its base text "
                                           "STRID_30/LANG_RUS [Служба сенсорного ввода]"),
                         QString::fromUtf8("STRID_32/LANG_RUS [Служба сенсорного ввода] copies its base text "
                                           "STRID_30/LANG_RUS [Служба сенсорного ввода]")}));
}

// The source rules on a few lines of each kind.
TEST_F(LangColumnsTest, SourceRulesFindTailsAndJoins) {
  Columns columns;
  columns[60]["ENG"] = " version: ";
  columns[546]["ENG"] = " failed";
  columns[469]["ENG"] = "Write to the board";
  columns[961]["ENG"] = "Writing to the board failed";
  const QMap<QString, QString> sources = {
      {"a.cpp", "x(GetLocalStr(546)); y(GetLocalStr(469) + GetLocalStr(546)); z(GetLocalStr(961));"},
      {"b.cpp", "t = GetLocalStr(93) + GetLocalStr(60 + code); u = GetLocalStr(409) + url + \"?\";"},
      {"c.cpp", "v = \"<p>\" + GetLocalStr(961) + \"</p> \"; w = GetLocalStr(563) + \": \" + name;"},
      {"d.cpp", "n = \"NDEF\" + GetLocalStr(599);"},
  };
  const Scan scan = TextNumbersInSources(sources);
  EXPECT_EQ(TailsLookedUp(scan.numbers, columns), QStringList{"text 546 [ failed] in a.cpp"});
  EXPECT_EQ(JoinsInSources(sources),
            (QStringList{"a.cpp: GetLocalStr(469) + GetLocalStr(546)", "b.cpp: GetLocalStr(409) + url + \"?\"",
                         "c.cpp: GetLocalStr(563) + \": \"", "d.cpp: \"NDEF\" + GetLocalStr(599)"}));
}

// A value joined after a sentence, against labels that may take one.
TEST_F(LangColumnsTest, SourceRulesFindAValueJoinedToASentence) {
  Columns columns;
  columns[846] = {{"ENG", "The screen does not offer the resolution "}, {"GER", "Auflösung nicht verfügbar: "}};
  // Thai's label may end in the blank before the value, not in a word.
  columns[847] = {{"ENG", "The resolution could not be changed to: "},
                  {"GER", "Die Auflösung konnte nicht geändert werden auf "},
                  {"TAI", "เปลี่ยนความละเอียดไม่ได้"}};
  columns[452] = {{"ENG", "Left keys: "}, {"CHS", "左侧按键数："}, {"TAI", "จำนวนปุ่มด้านซ้าย: "}};
  columns[463] = {{"ENG", "Length: "}, {"CHS", "序列号长度必须为"}, {"TAI", "ความยาวต้องเป็น "}};
  columns[692] = {{"ENG", "Test build"}};
  columns[801] = {{"ENG", "Not saved: "}};
  columns[802] = {{"ENG", "Not writable "}};
  for (int n = 60; n <= 85; ++n) columns[n] = {{"ENG", " version: "}};
  const QMap<QString, QString> sources = {
      {"a.cpp", "tip = GetLocalStr(846) + size; tip = GetLocalStr(847) + QString::number(w);"},
      {"b.cpp", "l->setText(GetLocalStr(452) + QString::number(n)); s->setText(GetLocalStr(463) + QString::number(14));"},
      {"c.cpp", "const char kEnd[] = \"</font></h3>\"; t = GetLocalStr(692) + kEnd + GetLocalStr(60 + code) + v();"},
      {"d.cpp", "Warn(GetLocalStr(full ? 801 : 802) + folder); ok = GetLocalStr(846).arg(size) + GetLocalStr(452);"},
      {"e.cpp", "const char kWord[] = \"pixels\"; t = GetLocalStr(452).arg(n) + kWord;"},
  };
  EXPECT_EQ(ValuesJoinedToSentences(sources, columns),
            (QStringList{"a.cpp: GetLocalStr(846) + size (no label: 846/ENG)",
                         "a.cpp: GetLocalStr(847) + QString::number (no label: 847/GER 847/TAI)",
                         "b.cpp: GetLocalStr(463) + QString::number (no label: 463/CHS)",
                         "d.cpp: GetLocalStr(full ? 801 : 802) + folder (no label: 802/ENG)",
                         "e.cpp: GetLocalStr(452).arg(n) + kWord (words of the code: pixels)"}));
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
      QString translated = LeadingBlanks(fallback) + "x" + fallback.mid(LeadingBlanks(fallback).size());
      if (IsChinese(QLatin1String(code))) translated = translated.trimmed().replace(": ", "\uFF1A").replace(':', "\uFF1A");
      if (QLatin1String(code) == "FRE") translated.replace(QRegularExpression("(?<=\\S)([:?!;])"), "\u00A0\\1");
      const QString text = texts.contains(code) ? texts[code] : (QLatin1String(code) == "ENG" ? fallback : translated);
      file += QByteArray("LANG_") + code + "=\"" + text.toUtf8().replace("\n", "\\n") + "\"\n";
    }
  };
  group(2, {{"ENG", "Board"}, {"GER", "Tafel"}}, "Board");
  group(3, {{"ENG", " failed"}, {"FRE", "échec"}, {"KOR", " 실패 "}}, " failed");  // blanks lost, added
  group(4, {{"ENG", "Board"}, {"SPA", "Board"}}, "Board");                       // an English copy
  group(5, {{"ENG", "Tessaly"}, {"DUT", "Tessaly"}, {"RUS", "1024"}}, "Tessaly");  // may stay
  group(12, {{"ENG", "OK"}, {"GER", "OK"}, {"SPA", "OK"}}, "OK");  // German shares the word, Spanish not
  group(6, {{"ENG", "%1 of %2\nboards"}, {"ITA", "%1 di\nlavagne"}, {"HUN", "%2 / %1\ntábla"}}, "%1 of %2\nboards");
  group(7, {{"ENG", "100% done: %d"}, {"BOL", "%s gotowe"}, {"TAI", "%d เสร็จ 100%%"}}, "100% done: %d");
  group(8, {{"ENG", "Port"}, {"CHT", QString()}}, "Port");  // one code missing
  group(9, {{"ENG", "Port: "}, {"CHS", "端口："}, {"CHT", "連接埠: "}, {"FRE", "Porte: "}}, "Port: ");
  group(10, {{"ENG", " failed"}, {"CHS", " 失败"}, {"CHT", "失敗"}, {"FRE", " échec\u00A0: encore\u202F?"}}, " failed");
  group(11, {{"ENG", "Esc: cancel"}, {"CHS", "Esc：取消"}, {"CHT", "Esc： 取消"}, {"FRE", "Voir http://x\u202F; ok\u202F!"}},
        "Esc: cancel");
  group(13, {{"ENG", " (empty)"}, {"CHS", "(空)"}, {"CHT", "（空）"}}, " (empty)");
  // French: a blank that breaks before a mark or after «, or none inside «.
  group(14, {{"ENG", "Port: "}, {"FRE", "Porte : "}}, "Port: ");
  group(15, {{"ENG", "Say hi"}, {"FRE", "Dire «\u00A0salut » maintenant"}}, "Say hi");
  group(16, {{"ENG", "Say hi"}, {"FRE", "Dire « salut\u202F»"}}, "Say hi");
  group(17, {{"ENG", "Say hi"}, {"FRE", "Dire «salut\u202F»"}}, "Say hi");
  group(18, {{"ENG", "Ready?"}, {"FRE", "Prêt\u2009?"}}, "Ready?");
  QFile out(dir.path() + "/lang.dat");
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(file);
  out.close();
  const Columns columns = tessaly::test::langColumns(out.fileName());
  ASSERT_EQ(columns.size(), 17);
  EXPECT_EQ(MissingCodes(columns), QStringList{"STRID_8/LANG_CHT is missing or empty"});
  EXPECT_EQ(EnglishCopies(columns),
            (QStringList{"STRID_4/LANG_SPA is the English text: Board", "STRID_12/LANG_SPA is the English text: OK"}));
  const QStringList placeholders = PlaceholderMismatches(columns);
  ASSERT_EQ(placeholders.size(), 2) << placeholders.join('\n').toStdString();
  EXPECT_TRUE(placeholders[0].startsWith("STRID_6/LANG_ITA holds {\\n %1}")) << placeholders[0].toStdString();
  EXPECT_TRUE(placeholders[1].startsWith("STRID_7/LANG_BOL holds {%s}")) << placeholders[1].toStdString();
  const QStringList blanks = EdgeBlankMismatches(columns);
  ASSERT_EQ(blanks.size(), 2) << blanks.join('\n').toStdString();
  EXPECT_TRUE(blanks[0].startsWith("STRID_3/LANG_KOR")) << blanks[0].toStdString();
  EXPECT_TRUE(blanks[1].startsWith("STRID_3/LANG_FRE")) << blanks[1].toStdString();
  const QStringList chinese = ChineseSpacingFaults(columns);
  ASSERT_EQ(chinese.size(), 4) << chinese.join('\n').toStdString();
  EXPECT_TRUE(chinese[0].startsWith("STRID_9/LANG_CHT")) << chinese[0].toStdString();   // blank at the end
  EXPECT_TRUE(chinese[1].startsWith("STRID_10/LANG_CHS")) << chinese[1].toStdString();  // blank at the start
  EXPECT_TRUE(chinese[2].startsWith("STRID_11/LANG_CHT")) << chinese[2].toStdString();  // blank after the colon
  EXPECT_TRUE(chinese[3].startsWith("STRID_13/LANG_CHS")) << chinese[3].toStdString();  // Latin parenthesis
  const QString breaks = "] has a blank that breaks before a : ; ! ? » or after a «";
  EXPECT_EQ(FrenchPunctuationFaults(columns),
            (QStringList{"STRID_9/LANG_FRE [Porte: ] has no blank before a : ; ! ? » or after a «",
                         "STRID_14/LANG_FRE [Porte : " + breaks, "STRID_15/LANG_FRE [Dire «\u00A0salut » maintenant" + breaks,
                         "STRID_16/LANG_FRE [Dire « salut\u202F»" + breaks,
                         "STRID_17/LANG_FRE [Dire «salut\u202F»] has no blank before a : ; ! ? » or after a «",
                         "STRID_18/LANG_FRE [Prêt\u2009?" + breaks}));
}

}  // namespace
