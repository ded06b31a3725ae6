// Words of lang.dat that a native reader found wrong: each row names a text,
// a language, the word the text must use and the word it must not use. Texts
// shown side by side (a group and its radio button, two check boxes of one
// page, two buttons of one row) that must not read the same. And the terms of
// docs/GLOSSARY.md: a text whose English names a term uses the column's word
// for it, so that one thing has one name in each language.

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <vector>

#include "support/LangFiles.h"
#include "support/TestLanguage.h"

namespace {

QString Text(int number, const char* code) { return tessaly::test::shippedColumns().value(number).value(code); }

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
    // Polish: "saved, but could not be saved" reads as a contradiction.
    {{738}, "BOL", "przesłać do pamięci tablicy", "zapisać w tablicy"},
    {{726}, "BOL", "w pamięci tablicy", "oprogramowaniu"},
    // German: the touch input, the projector's tag, the update.
    {{603, 604, 618}, "GER", "Toucheingabe", "Berührung"},
    {{757, 758}, "GER", "Projektor-NFC-Tag", "Kennung"},
    {{506}, "GER", "Tags", "Kennung"},
    {{880}, "GER", "Update", "Aktualisierung"},
    // Short controls: the firmware and the hotkey by their short words.
    {{726}, "GER", "In Firmware speichern", "der Tafel"},
    {{726}, "SPA", "firmware", "de la pizarra"},
    {{134}, "FRE", "raccourcis", "touches de raccourci"},
    {{487}, "FRE", "raccourci", "touche de raccourci"},
    // A port's name is an adjective, not an adverb.
    {{824}, "BOL", "Bezprzewodowy", "Bezprzewodowo"},
    {{824}, "HUN", "nélküli", nullptr},
    // Russian: the default sensitivity is the standard one, not the board's default.
    {{981, 982}, "RUS", nullptr, "по умолчанию"},
    {{982}, "RUS", "стандартную", nullptr},
    // Spanish: the touch input, not "touch" as a noun; keys at a side, not
    // left-handed keys; a time, not inactivity; the resolution, not the screen.
    {{603, 604}, "SPA", "entrada táctil", nullptr},
    {{618}, "SPA", "Entrada táctil", nullptr},
    {{500, 501}, "SPA", "modo multitáctil", nullptr},
    {{452}, "SPA", "a la izquierda", "izquierdas"},
    {{453}, "SPA", "a la derecha", "derechas"},
    {{454}, "SPA", "abajo", "inferiores"},
    {{962}, "SPA", "tiempo de inactividad", nullptr},
    {{962}, "ITA", "tempo di inattività", nullptr},
    {{962}, "FRE", "délai d'inactivité", nullptr},
    {{962}, "DUT", "De inactieve tijd", nullptr},
    {{963}, "DUT", "Het scaninterval", nullptr},
    {{983}, "SPA", "Resolución", "Pantalla cambiada"},
    {{983}, "ITA", "Risoluzione", "Schermo passato"},
    // The mail program was made to stop; it did not stop by itself.
    {{921}, "SPA", "se forzó su cierre", "se detuvo"},
    {{921}, "GER", "ist nicht rechtzeitig fertig geworden", nullptr},
    {{921}, "DUT", "afgebroken", "gestopt"},
    {{921}, "HUN", "le kellett állítani", "került"},
    {{921}, "TAI", "อาจยังไม่ได้ส่ง", "ไม่ได้ถูกส่ง"},
    // German: the user is addressed as Sie; a key is handled, not run.
    {{975}, "GER", "Verwenden Sie", nullptr},
    {{945}, "GER", "verarbeitet", "ausgeführt"},
    // One name for the NFC tag.
    {{757}, "ITA", "Tag", "tichett"},
    {{758, 506}, "ITA", "tag", "tichett"},
    {{757, 758}, "DUT", "Projectortag", "label"},
    {{506}, "DUT", "de tag", "label"},
    // Italian and Dutch: whole phrases, not telegraphic ones.
    {{637}, "ITA", "simultanee", "contemporanee"},
    {{943}, "ITA", "Non è caricato alcuno schema", nullptr},
    {{687}, "DUT", "van de toepassing", nullptr},
    {{636}, "DUT", "van de clienttoepassing", nullptr},
    {{988}, "DUT", "regel", "vermelding"},
    // French: the brush's angle in the plane, not its tilt.
    {{914}, "FRE", "angle du pinceau", "inclinaison"},
    // Hungarian: an attempt that failed, not a thing that cannot be; no
    // officialese passive.
    {{970, 978, 980, 982, 965, 976}, "HUN", "nem sikerült", nullptr},
    {{823, 943, 944, 946}, "HUN", "elküldése elmaradt", "nem lett elküldve"},
    {{987}, "HUN", "ezen a címen", "ezzel"},
    // Thai asks with กรุณา in every prompt of the dialogs.
    {{502, 509, 538, 971, 972, 973, 974, 984, 985, 986}, "TAI", "กรุณาป้อน", nullptr},
    // The installation's set-up, not a calque of "in this installation".
    {{946}, "KOR", "현재 설치 구성", "이 설치"},
    {{946}, "CHS", "当前安装配置", "此安装"},
    {{946}, "CHT", "目前的安裝設定", "此安裝"},
    // Yes to every one of them, not "Yes, to less".
    {{1025}, "HUN", "Igen, mindenre", "mindre"},
    // The column's touch frame inside the multi-touch frame's name.
    {{688}, "CHS", "红外多点触摸框", "触控框"},
    // Thai joins a sentence and what follows with a blank, not the colon of
    // the English.
    {{463, 472, 975}, "TAI", nullptr, ":"},
    // Polish: the language file is a plik językowy (any case), not a "file of
    // the language".
    {{1010, 1011}, "BOL", "plik językowy", "języka"},
    {{1012}, "BOL", "Pliku językowego", "języka"},
    {{1013}, "BOL", "W pliku językowym", "języka"},
    // A screen supports a resolution; it does not offer it.
    {{846}, "ITA", "non supporta", "offre"},
    {{846}, "SPA", "no admite", "ofrece"},
    {{846}, "DUT", "ondersteunt", "biedt"},
    // The standard buttons' own words.
    {{661, 1035}, "GER", "Anwenden", "Übernehmen"},
    {{1028}, "SPA", "Interrumpir", "Anular"},
    {{1030}, "SPA", "Ignorar", "Omitir"},
    // Full-width parentheses after Chinese words.
    {{842}, "CHS", "（空）", "("},
    {{842}, "CHT", "（空）", "("},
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

// A button of the service's own windows says what the same button of a
// message box says (both from lang.dat): the settings window's OK, Cancel,
// Apply and Restore defaults read as the standard buttons' OK, Cancel, Apply
// and Restore Defaults in every language.
TEST(LangWordsTest, TheWindowsButtonsUseTheStandardButtonsWords) {
  const struct {
    int own, standard;
  } pairs[] = {{206, 1020}, {207, 1032}, {661, 1035}, {658, 1037}};
  for (const auto& p : pairs) {
    for (const char* code : tessaly::test::kLanguageCodes) {
      if (QLatin1String(code) == "ENG") continue;
      const QString own = Text(p.own, code), standard = Text(p.standard, code);
      SCOPED_TRACE(QString("%1 and %2 in %3").arg(p.own).arg(p.standard).arg(code).toStdString());
      ASSERT_FALSE(own.isEmpty());
      EXPECT_EQ(own.toStdString(), standard.toStdString());
    }
  }
}

// A word a column once used wrongly, refused in every text of that column,
// whatever its case or ending: a text added later repeats no mended fault.
TEST(LangWordsTest, NoTextOfAColumnUsesAWordItRefuses) {
  const struct {
    const char* code;
    const char* refused;  // a pattern
    const char* rightWord;
  } refusals[] = {
      {"CHS", "触控框", "触摸框"},
      {"BOL", "plik\\w* języka", "plik językowy"},
      {"HUN", "Igen, mindre", "Igen, mindenre"},
  };
  const tessaly::test::LangColumns& texts = tessaly::test::shippedColumns();
  for (const auto& r : refusals) {
    const QRegularExpression refused(QString::fromUtf8(r.refused), QRegularExpression::CaseInsensitiveOption);
    ASSERT_TRUE(refused.isValid()) << r.refused;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
      const QString text = it.value().value(r.code);
      EXPECT_FALSE(text.contains(refused)) << "STRID_" << it.key() << "/LANG_" << r.code << " [" << text.toStdString()
                                           << "] says " << r.refused << " where the column says " << r.rightWord;
    }
  }
}

// ---- the glossary ----

const auto& kCodes = tessaly::test::kLanguageCodes;

// English term -> language code -> the language's word.
using Glossary = QMap<QString, QMap<QString, QString>>;
// number -> language code -> text
using Texts = tessaly::test::LangColumns;

// The tables of GLOSSARY.md: a header "| ENG | <code> | ..." and its rows. An
// English term's note in brackets ("tray (icon, menu)") is no part of it.
Glossary ReadGlossary(const QString& markdown) {
  Glossary glossary;
  QStringList header;
  const auto cells = [](const QString& line) {
    QStringList list = line.trimmed().split('|');
    list = list.mid(1, list.size() - 2);
    for (QString& cell : list) cell = cell.trimmed();
    return list;
  };
  for (const QString& line : markdown.split('\n')) {
    if (!line.startsWith('|')) {
      header.clear();
    } else if (line.startsWith("| ENG ")) {
      header = cells(line);
    } else if (!header.isEmpty() && !line.startsWith("|-")) {
      const QStringList row = cells(line);
      const QString term = QString(row.value(0)).remove(QRegularExpression("\\s*\\(.*\\)")).toLower();
      for (int i = 1; i < header.size() && i < row.size(); ++i) glossary[term][header[i]] = row[i];
    }
  }
  return glossary;
}

// The terms an English text names, the longer first: a term inside a longer
// one ("hotkey" in "hotkey bar", "touch frame" in "multi-touch frame") is
// that one's, not its own.
QStringList TermsNamedIn(QString english, const Glossary& glossary) {
  QStringList terms = glossary.keys();
  std::sort(terms.begin(), terms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  QStringList named;
  english = english.toLower();
  for (const QString& term : terms) {
    QString word = QRegularExpression::escape(term).replace("\\ ", "\\s+");
    // calibrate, calibrates, calibrated, calibrating; board, boards
    word = term.endsWith('e') ? word.chopped(1) + "(?:e|es|ed|ing)" : word + "(?:s|es)?";
    const QRegularExpression mention("(?<![\\w-])" + word + "(?![\\w-])");
    if (english.contains(mention)) {
      named << term;
      english.replace(mention, "#");
    }
  }
  return named;
}

bool IsEastAsianOrThai(const QString& code) {
  return code == "CHS" || code == "CHT" || code == "KOR" || code == "TAI";
}

// What a text of the language must hold to use the word: the word itself in
// the scripts without inflection, else each word's stem, its ending free.
QStringList StemsOf(const QString& code, const QString& word) {
  if (IsEastAsianOrThai(code)) return {word};
  static const QSet<QString> kLinkWords = {"der", "de", "la", "della", "van", "het"};
  const int ending = (code == "BOL" || code == "HUN" || code == "RUS") ? 3 : 2;
  QStringList stems;
  for (const QString& part : word.toLower().split(QRegularExpression("[\\s-]+"), Qt::SkipEmptyParts)) {
    if (kLinkWords.contains(part)) continue;
    const int keep = part.size() > 4 ? part.size() - ending : part.size() - 1;
    stems << part.left(std::max(3, keep));
  }
  return stems;
}

bool UsesWord(const QString& code, const QString& text, const QString& word) {
  const QString folded = text.toLower();
  // Thai names the act by its verb after another verb: เพื่อปรับเทียบ.
  if (code == "TAI" && word.startsWith(QString::fromUtf8("การ")) && folded.contains(word.mid(3))) return true;
  for (const QString& stem : StemsOf(code, word))
    if (!folded.contains(stem)) return false;
  return true;
}

struct Allowance {
  int number;
  const char* code;
  const char* term;
};

// Texts whose word the glossary's own notes let differ.
const Allowance kAllowances[] = {
    // Short controls: the hotkey as raccourci, the firmware without the board.
    {134, "FRE", "hotkey"},
    {487, "FRE", "hotkey"},
    {726, "GER", "firmware"},
    {726, "SPA", "firmware"},
    {726, "BOL", "firmware"},
    // Saving a preset: the verb says "saved", the noun is the calibration.
    {479, "RUS", "calibration preset"},
    {479, "TAI", "calibration preset"},
    {840, "RUS", "calibration preset"},
    {840, "GER", "calibration preset"},
    {840, "DUT", "calibration preset"},
    {840, "TAI", "calibration preset"},
    // The imperative "Kalibreer" changes the verb's stem.
    {160, "DUT", "calibrate"},
    // The frame's name: the column's touch frame 触摸框 after 多点, so the
    // multi-touch's 多点触控 does not stand in it whole.
    {688, "CHS", "multi-touch"},
};

QStringList GlossaryFaults(const Glossary& glossary, const Texts& texts, const std::vector<Allowance>& allowed) {
  QSet<QString> excused;
  for (const Allowance& a : allowed) excused << QString("%1/%2/%3").arg(a.number).arg(a.code, a.term);
  QStringList faults;
  for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
    for (const QString& term : TermsNamedIn(it.value().value("ENG"), glossary)) {
      for (const char* code : kCodes) {
        const QString word = glossary[term].value(code);
        const QString text = it.value().value(code);
        if (word.isEmpty() || text.isEmpty() || UsesWord(code, text, word)) continue;
        if (excused.contains(QString("%1/%2/%3").arg(it.key()).arg(code, term))) continue;
        faults << QString("STRID_%1/LANG_%2 [%3] names \"%4\" without \"%5\"").arg(it.key()).arg(code, text, term, word);
      }
    }
  }
  return faults;
}

TEST(LangGlossaryTest, EveryTextNamesATermByItsGlossaryWord) {
  QFile file(QString(TESSALY_SOURCE_DIR) + "/docs/GLOSSARY.md");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Glossary glossary = ReadGlossary(QString::fromUtf8(file.readAll()));
  ASSERT_GE(glossary.size(), 20);
  for (const char* code : kCodes) {
    if (QLatin1String(code) == "ENG") continue;
    EXPECT_FALSE(glossary["whiteboard"].value(code).isEmpty()) << code;
  }
  const Texts& texts = tessaly::test::shippedColumns();
  const QStringList faults =
      GlossaryFaults(glossary, texts, std::vector<Allowance>(std::begin(kAllowances), std::end(kAllowances)));
  EXPECT_TRUE(faults.isEmpty()) << faults.size() << " texts:\n" << faults.join('\n').toStdString();
  // Each allowance still excuses a text that differs: one mended since goes.
  const QStringList unexcused = GlossaryFaults(glossary, texts, {});
  for (const Allowance& a : kAllowances) {
    const QString where = QString("STRID_%1/LANG_%2 ").arg(a.number).arg(a.code);
    EXPECT_TRUE(std::any_of(unexcused.begin(), unexcused.end(), [&](const QString& f) { return f.startsWith(where); }))
        << where.toStdString() << "needs no allowance for " << a.term;
  }
}

// The check on a small glossary: a term used in another word ("솔루션",
// "Плата"), inflected ("досок", "Tafeln", "калибровки", เพื่อปรับเทียบ), inside a
// longer term ("multi-touch frame"), inside a longer English word
// ("Onboard"), and excused.
TEST(LangGlossaryTest, TheCheckFindsAnotherWordAndLetsInflectionsPass) {
  const Glossary glossary = ReadGlossary(
      "# words\n\n| ENG | KOR | RUS | GER | TAI |\n|---|---|---|---|---|\n"
      "| board | 보드 | доска | Tafel | บอร์ด |\n| solution (a scheme) | 구성표 | схема | Schema | ชุดปุ่มลัด |\n"
      "| touch frame | 터치 프레임 | сенсорная рамка | Touch-Rahmen | กรอบสัมผัส |\n"
      "| calibration | 보정 | калибровка | Kalibrierung | การปรับเทียบ |\n\ntext | ENG | after\n");
  ASSERT_EQ(glossary.size(), 4);
  EXPECT_EQ(glossary["solution"]["KOR"], QString::fromUtf8("구성표"));
  Texts texts;
  const auto add = [&texts](int n, const char* eng, const char* kor, const char* rus, const char* ger,
                            const char* tai) {
    texts[n] = {{"ENG", eng}, {"KOR", QString::fromUtf8(kor)}, {"RUS", QString::fromUtf8(rus)},
                {"GER", QString::fromUtf8(ger)}, {"TAI", QString::fromUtf8(tai)}};
  };
  add(1, "Enter a solution number.", "솔루션 번호를 입력하십시오.", "Введите номер схемы.",
      "Geben Sie eine Schemanummer ein.", "กรุณาป้อนหมายเลขชุดปุ่มลัด");
  add(2, "No board on the boards' list", "목록에 보드 없음", "Нет досок в списке", "Keine Tafeln in der Liste",
      "ไม่มีบอร์ด");
  add(3, "IR multi-touch frame", "적외선 멀티터치 프레임", "ИК-рамка мультитач", "IR-Mehrfingerrahmen",
      "กรอบมัลติทัชอินฟราเรด");
  add(4, "Connecting for calibration failed", "보정 연결 실패", "Сбой подключения для калибровки",
      "Verbinden zur Kalibrierung fehlgeschlagen", "เชื่อมต่อเพื่อปรับเทียบล้มเหลว");
  add(5, "Touch frame found", "터치 프레임 찾음", "Найдена рамка", "Touch-Rahmen gefunden", "พบกรอบสัมผัส");
  add(6, "Onboard tool", "도구", "Инструмент", "Werkzeug", "เครื่องมือ");
  add(7, "Board not found", "보드를 찾을 수 없음", "Плата не найдена", "Tafel nicht gefunden", "ไม่พบบอร์ด");
  const std::vector<Allowance> none;
  EXPECT_EQ(GlossaryFaults(glossary, texts, none),
            (QStringList{QString::fromUtf8("STRID_1/LANG_KOR [솔루션 번호를 입력하십시오.] names \"solution\" without \"구성표\""),
                         QString::fromUtf8("STRID_5/LANG_RUS [Найдена рамка] names \"touch frame\" without \"сенсорная рамка\""),
                         QString::fromUtf8("STRID_7/LANG_RUS [Плата не найдена] names \"board\" without \"доска\"")}));
  EXPECT_EQ(GlossaryFaults(glossary, texts, {{1, "KOR", "solution"}, {5, "RUS", "touch frame"}, {7, "RUS", "board"}}),
            QStringList{});
}

}  // namespace
