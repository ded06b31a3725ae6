// Localised texts: lookup by number and language code, the language code of
// a language number, and the language number of the system's country.

#include "Settings/Localisation.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <thread>

#include "Settings/SettingsGlobals.h"
#include "support/EndingThread.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

using tessaly::test::TempAppRoot;

namespace {

// Runs the localisation functions against a small language file and a small settings file written
// afresh for each test. The lookup tests set the current language code directly, then compare what
// a text number yields. The number tests go the other way: a country gives a language number, and
// the number gives the code that lookups use. All of this passes through globals, so a test sets
// its language global before the call that reads it.
class LocalisationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before the next line overwrites the buffer, since TearDown needs the old path to put
    // back.
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    // Text 671 has two languages, text 5 only English, and 476 is left out, so a lookup of 476 has
    // to be answered by the built-in copy.
    root_.writeFile("Config/lang.dat",
                    "[STRID_671]\nLANG_ENG=\"Tessaly\"\nLANG_CHT=\"\xe6\x8f\x90\xe7\xa4\xba\"\n"
                    "[STRID_5]\nLANG_ENG=\"with, comma\"\n"
                    "[STRID_42]\nLANG_ENGLI=cut key\n");
    // Number 14 has an entry that is no language code, while 0 and 23 have none; the tests expect
    // ENG for all three.
    root_.writeFile("Config/serverconfig.dat",
                    "[LANGUAGE]\nLangtype=0\nTotal=13\n1=CHS\n2=ENG\n11=CHT\n13=FRE\n14=0\n");
    g_gLocalStr.clear();
  }
  void TearDown() override {
    // The path buffer is global, so without this it would go on naming this test's folder in later
    // tests.
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
  }
  TempAppRoot root_;
  QByteArray savedConfig_;
  tessaly::test::LanguageScope language_;
};

TEST_F(LocalisationTest, LooksUpTextsOfTheCurrentLanguage) {
  g_strCurLang = "ENG";
  EXPECT_EQ(GetLocalStr(671), "Tessaly");
  EXPECT_EQ(g_gLocalStr, "Tessaly");
  EXPECT_EQ(GetLocalStr(5), "with, comma");
  g_strCurLang = "CHT";
  EXPECT_EQ(GetLocalStr(671), QString::fromUtf8("\xe6\x8f\x90\xe7\xa4\xba"));
}

// A text the file lacks in the language is the built-in copy's; where
// neither has the language, the file's English, then the built-in copy's.
TEST_F(LocalisationTest, TextsTheFileLacksComeFromTheBuiltInCopyThenEnglish) {
  g_strCurLang = "FRE";
  // The literal is split after \xa9 because a hex escape takes every hex digit that follows, and
  // the "c" of "cution" is one.
  EXPECT_EQ(GetLocalStr(476), QString::fromUtf8("Tessaly est d\xc3\xa9j\xc3\xa0 en cours d'ex\xc3\xa9" "cution."));
  EXPECT_EQ(GetLocalStr(5), "Cadre tactile IR");
  g_strCurLang = "IDN";
  // The file's English wins over the built-in English here, whereas for FRE above the built-in
  // French won over the file's English.
  EXPECT_EQ(GetLocalStr(5), "with, comma");
  EXPECT_EQ(GetLocalStr(476), "Tessaly is already running.");
}

TEST_F(LocalisationTest, KeyIsCutToNineteenCharacters) {
  // "STRID_42/" takes 9 characters, which leaves 10 of the 19 for "LANG_ENGLI".
  g_strCurLang = "ENGLISH";  // "STRID_42/LANG_ENGLISH" becomes "STRID_42/LANG_ENGLI"
  EXPECT_EQ(GetLocalStr(42), "cut key");
}

TEST_F(LocalisationTest, EachThreadKeepsItsOwnText) {
  g_strCurLang = "ENG";
  GetLocalStr(671);
  QString other;
  tessaly::test::EndingThread t("the other reader");
  t.start([&] {
    for (int i = 0; i < 50; ++i) GetLocalStr(5);
    // Read inside the thread, because the same name in the test's own thread gives that thread's
    // text.
    other = g_gLocalStr;
  });
  for (int i = 0; i < 50; ++i) GetLocalStr(671);
  // The join comes before the checks, so that the write to other is finished when it is read.
  t.join();
  EXPECT_EQ(other, "with, comma");
  EXPECT_EQ(g_gLocalStr, "Tessaly");
}

TEST_F(LocalisationTest, LanguageCodeOfTheLanguageNumber) {
  struct Case {
    int number;
    const char* code;
  } cases[] = {{1, "CHS"}, {11, "CHT"}, {13, "FRE"}, {23, "ENG"}, {14, "ENG"}, {0, "ENG"}};
  for (const Case& c : cases) {
    g_nLanguage = c.number;
    EXPECT_EQ(GetLangInfo(), 0);
    EXPECT_EQ(g_strCurLang, c.code) << c.number;
    EXPECT_EQ(g_nLanguage, c.number);  // a number without a code keeps its value
  }
}

TEST_F(LocalisationTest, LanguageNumberOfTheCountry) {
  struct Case {
    QLocale::Country country;
    int number;
    const char* line;
  } cases[] = {
      {QLocale::China, 1, "  LocalCountry:China"},
      {QLocale::UnitedStates, 2, "  LocalCountry:Unkown Country will set language to English"},
      {QLocale::Poland, 3, "  LocalCountry:Poland"},
      {QLocale::RepublicOfKorea, 7, "  LocalCountry:DemocraticRepublicOfKorea or RepublicOfKorea"},
      {QLocale::DemocraticRepublicOfKorea, 7, "  LocalCountry:DemocraticRepublicOfKorea or RepublicOfKorea"},
      {QLocale::Taiwan, 11, "  LocalCountry:Taiwan or HongKong"},
      {QLocale::HongKong, 11, "  LocalCountry:Taiwan or HongKong"},
      {QLocale::France, 13, "  LocalCountry:France"},
      {QLocale::Iran, 15, "  LocalCountry:Iran or Afghanistan"},
      {QLocale::Libya, 16,
       "  LocalCountry:SaudiArabia or UnitedArabEmirates or LibyanArabJamahiriya or SyrianArabRepublic"},
      {QLocale::Sweden, 23, "  LocalCountry:Sweden"},
      {QLocale::CzechRepublic, 24, "  LocalCountry:CzechRepublic"},
  };
  for (const Case& c : cases) {
    // Reset for each row, so a call that sets no line fails the comparison instead of passing on
    // the previous row's text.
    const char* line = nullptr;
    EXPECT_EQ(LanguageForCountry(c.country, &line), c.number) << c.country;
    EXPECT_STREQ(line, c.line);
  }
  // The country numbers the table was made with.
  EXPECT_EQ(QLocale::Taiwan, 208);
  EXPECT_EQ(QLocale::Sweden, 205);
  EXPECT_EQ(QLocale::China, 44);
}

TEST_F(LocalisationTest, SetLanguageUsesTheSystemCountry) {
  // No row of the country table expects 99, so a call that left the number alone would show.
  g_nLanguage = 99;
  SetLanguage();
  // The expected number is worked out from the machine's own country, so the test doesn't depend
  // on where it runs.
  EXPECT_EQ(g_nLanguage, LanguageForCountry(QLocale::system().country()));
}

TEST_F(LocalisationTest, SwedenGivesEnglishTextsWithTheDefaultCodes) {
  // Sweden gives 23, which has no entry in the settings file, so the code falls back to ENG while
  // the number stays 23.
  g_nLanguage = LanguageForCountry(QLocale::Sweden);
  GetLangInfo();
  EXPECT_EQ(g_nLanguage, 23);
  EXPECT_EQ(g_strCurLang, "ENG");
  EXPECT_EQ(GetLocalStr(671), "Tessaly");
  const QByteArray log = root_.readFile("log/debug_gui.txt");
  EXPECT_TRUE(log.contains("  g_nLanguage:23 is not support now, will set it to ENG")) << log.constData();
}

}  // namespace
