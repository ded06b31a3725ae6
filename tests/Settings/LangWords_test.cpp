// Words of lang.dat that a native reader found wrong: each row names a text,
// a language, the word the text must use and the word it must not use. And
// texts shown side by side (a group and its radio button, two check boxes of
// one page, two buttons of one row) that must not read the same.

#include <gtest/gtest.h>

#include <QSettings>
#include <vector>

namespace {

QString Text(int number, const char* code) {
  QSettings lang(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", QSettings::IniFormat);
  lang.setIniCodec("UTF-8");
  return lang.value(QString("STRID_%1/LANG_%2").arg(number).arg(code)).toString();
}

struct WordCase {
  std::vector<int> numbers;  // texts that take the same words
  const char* code;
  const char* uses;     // nullptr: no word asked for
  const char* notUses;  // nullptr: no word refused
};

const WordCase kWords[] = {
    // The two-finger scroll, not the mobile network's roaming.
    {{703}, "KOR", "두 손가락", "로밍"},
    {{703}, "TAI", "สองนิ้ว", "โรมมิ่ง"},
    // The set-up of the duplicated-display mode, not a copy of the configuration.
    {{737}, "CHS", "模式", nullptr},
    {{737}, "CHT", "模式", nullptr},
    {{737}, "KOR", "모드", "구성 복제"},
    {{737}, "TAI", "แสดงผลซ้ำ", "ทำสำเนา"},
    // What was done to the board: its information written.
    {{466}, "CHS", "写入", "白板已完成"},
    {{466}, "CHT", "寫入", "白板已完成"},
    // A hotkey scheme; a calibration target is a 표적.
    {{485}, "KOR", "구성표", "솔루션"},
    {{100, 101, 686, 748}, "KOR", "표적", "대상"},
    // The log is not the word of Save; a preset is not "the saved one saved".
    {{625}, "TAI", "บันทึกการทำงาน", nullptr},
    {{840}, "TAI", nullptr, "ที่บันทึกไว้"},
    {{732}, "HUN", "Haladó", "Speciális"},
    // Russian: the touch input, the sleep mode, plain button words.
    {{206}, "RUS", "ОК", "Принять"},
    {{658}, "RUS", "Сбросить настройки", "умолчания"},
    {{603, 604}, "RUS", "сенсорный ввод", "касание"},
    {{618}, "RUS", "Сенсорный ввод", "Касание"},
    {{733}, "RUS", "спящего режима", "сна"},
    {{734}, "RUS", "спящем режиме", "во сне"},
    {{621}, "RUS", "пера", "берут"},
    {{686}, "RUS", "к предыдущей мишени", "на мишень назад"},
    {{30}, "RUS", "сенсорного ввода", "Сенсорная служба"},
    // Writing to the board stores into it; it does not write on its surface.
    {{469}, "GER", "In die Tafel", "Auf die Tafel"},
    {{471, 738}, "GER", "in die Tafel", "auf die Tafel"},
    {{469, 471, 738}, "HUN", "táblába", "táblára"},
    {{469, 471, 738}, "RUS", "в память доски", nullptr},
    {{469, 471, 738}, "ITA", "nella lavagna", "sulla lavagna"},
    {{469, 471, 738}, "FRE", "dans le tableau", "sur le tableau"},
    {{469}, "SPA", "Grabar", "Escribir"},
    {{471}, "SPA", "Grabación", "Escritura"},
    {{738}, "SPA", "grabar", "escribir"},
    {{469, 471}, "BOL", "w tablicy", "na tablicy"},
    {{738}, "BOL", "w tablicy", "do tablicy"},
    // German: the touch input, the projector's tag, the update.
    {{603, 604, 618}, "GER", "Toucheingabe", "Berührung"},
    {{757, 758}, "GER", "Projektor-Tag", "Kennung"},
    {{506}, "GER", "Tags", "Kennung"},
    {{880}, "GER", "Update", "Aktualisierung"},
    // Short controls: the firmware and the hotkey by their short words.
    {{726}, "GER", "In Firmware speichern", "der Tafel"},
    {{726}, "SPA", "firmware", "de la pizarra"},
    {{134}, "FRE", "raccourcis", "touches de raccourci"},
    {{487}, "FRE", "raccourci", "touche de raccourci"},
};

TEST(LangWordsTest, EachTextUsesItsWord) {
  for (const WordCase& c : kWords) {
    for (int number : c.numbers) {
      const QString text = Text(number, c.code);
      SCOPED_TRACE(QString("STRID_%1/LANG_%2 [%3]").arg(number).arg(c.code, text).toStdString());
      ASSERT_FALSE(text.isEmpty());
      if (c.uses) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.uses))) << "lacks " << c.uses;
      }
      if (c.notUses) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(c.notUses))) << "uses " << c.notUses;
      }
    }
  }
}

// Pairs of texts on one page that a reader must tell apart: they may not
// read the same, nor share their first word.
TEST(LangWordsTest, TextsShownTogetherReadDifferently) {
  const struct {
    int first, second;
    std::vector<const char*> codes;
  } pairs[] = {
      {628, 642, {"CHS", "CHT", "KOR"}},  // the group "Use" and its radio button "Used"
      {625, 478, {"TAI"}},                // "Log" and "Save"
      {732, 616, {"HUN"}},                // "Advanced" and "Special settings"
      {206, 661, {"RUS"}},                // "OK" and "Apply"
  };
  for (const auto& p : pairs) {
    for (const char* code : p.codes) {
      const QString a = Text(p.first, code), b = Text(p.second, code);
      SCOPED_TRACE(QString("%1 [%2] and %3 [%4] in %5").arg(p.first).arg(a).arg(p.second).arg(b).arg(code).toStdString());
      EXPECT_NE(a, b);
      EXPECT_NE(a.section(' ', 0, 0), b.section(' ', 0, 0));
    }
  }
}

}  // namespace
