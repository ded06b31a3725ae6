// The languages with scripts of their own can be drawn: Qt finds an installed
// font for the writing system, and the font it chooses for that system holds
// every character of the language's texts in the shipped lang.dat. Without
// such a font the menus and dialogs show empty boxes.

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QSettings>

#include "support/GuiTestSupport.h"

namespace {

struct Script {
  const char* code;
  QFontDatabase::WritingSystem system;
  QChar::Script script;
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.code; }

const Script kScripts[] = {
    {"CHS", QFontDatabase::SimplifiedChinese, QChar::Script_Han},
    {"CHT", QFontDatabase::TraditionalChinese, QChar::Script_Han},
    {"KOR", QFontDatabase::Korean, QChar::Script_Hangul},
    {"TAI", QFontDatabase::Thai, QChar::Script_Thai},
};

// The notice that a board is not calibrated: a whole sentence of the language.
constexpr int kSentence = 160;

QString Hex(uint c) { return QString("U+%1").arg(c, 4, 16, QChar('0')).toUpper(); }

class LangGlyphsTest : public ::testing::TestWithParam<Script> {};

TEST_P(LangGlyphsTest, AnInstalledFontHoldsEveryCharacterOfTheLanguage) {
  const Script& s = GetParam();
  tessaly::test::ensureApplication();
  QSettings lang(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", QSettings::IniFormat);
  lang.setIniCodec("UTF-8");
  const QStringList groups = lang.childGroups();
  ASSERT_GT(groups.size(), 300);
  // The column is written in its script, so the check below has something to find.
  const QString sentence = lang.value(QString("STRID_%1/LANG_%2").arg(kSentence).arg(s.code)).toString();
  int inScript = 0;
  for (uint c : sentence.toUcs4()) inScript += QChar::script(c) == s.script;
  ASSERT_GE(inScript, 8) << sentence.toStdString();

  const QStringList families = QFontDatabase().families(s.system);
  ASSERT_FALSE(families.isEmpty()) << "no installed font supports this writing system";
  const QRawFont font = QRawFont::fromFont(QFont(), s.system);
  ASSERT_TRUE(font.isValid());
  EXPECT_TRUE(families.contains(font.familyName())) << font.familyName().toStdString();

  QStringList missing;
  for (const QString& group : groups) {
    const QString text = lang.value(group + "/LANG_" + s.code).toString();
    for (uint c : text.toUcs4())
      if (!QChar::isSpace(c) && !font.supportsCharacter(c)) missing << group + " " + Hex(c);
  }
  EXPECT_TRUE(missing.isEmpty()) << font.familyName().toStdString() << " lacks " << missing.size()
                                 << " characters: " << missing.mid(0, 20).join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(ScriptLanguages, LangGlyphsTest, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.code); });

}  // namespace
