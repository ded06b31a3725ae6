// The test page's rows, dots and captions by table: what each kind of point,
// pen and board puts where, in which colour.

#include "Gui/Factory/TestPageRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFile>
#include <QRegularExpression>

#include "Base/BoardTraits.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsGlobals.h"
#include "support/LanguageScreens.h"
#include "support/TestLanguage.h"

using namespace testpage;

namespace {

// The rows are looked up in the shipped lang.dat, in English unless a test
// says otherwise.
class TestPageRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Assigning the char buffer to a QByteArray copies its bytes, which is needed because the next
    // line overwrites that buffer. TearDown writes the copy back, so the path set here does not
    // reach later tests in the same process.
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", TESSALY_SOURCE_DIR "/Config");
    language_.use("ENG");
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
  }
  QByteArray savedConfig_;
  tessaly::test::LanguageScope language_;
};

// Pen 1's row, the line pitch and the status row's baseline.
constexpr int Yb = 500, P = 27, kStatus = 380;
// With these numbers pen 1's row is at 500, pen 4's at 500 + 3 * 27 = 581 and pen 0's at 473, one
// line above pen 1. The status row at 380 coincides with none of the expected pen rows, so a row
// put in the wrong place shows up as a wrong y.
const RowPlaces kPlaces{kStatus, Yb, P};
// The coordinates written in the texts. They differ from the pixel position 40, 50 given to the
// point, so a row that printed the pixel position would fail.
constexpr int SX = 1234, SY = 567;
// A frequency is this clock divided by one of the point's parameters, printed with two decimals:
// 1111111 / 1000 gives 1111.11, / 2000 gives 555.56 and / 500 gives 2222.22.
constexpr int kClock = 1111111;

// One input point and the output expected for it. T and A go to FormatTestPoint as its first two
// arguments. The colour and width are compared only when dot is true; dotLog is compared in either
// case.
struct RowCase {
  const char* name;
  int T, A, penType, penID, parm1, parm2, parm3, parm4;
  std::vector<Row> rows;  // after the status row
  bool dot;
  QColor colour;
  int width;
  const char* dotLog;
};

const QColor kWhite(255, 255, 255), kRed(255, 0, 0), kGreen(0, 255, 0), kMagenta(255, 0, 255), kBlue(0, 0, 255),
    kYellow(255, 255, 0), kPurple(128, 0, 128), kBrown(153, 51, 0), kHoneydew(240, 255, 240), kBrush(30, 144, 255);

// Builds the table anew for each call. Two tests use it: one checks the exact English output, the
// other takes only the inputs and checks that the rows exist in each language.
std::vector<RowCase> cases() {
  // With A 0, pen 1's row is at Yb; with A 1 it is one line higher, so pen 2 lands on Yb. A brush
  // point's frequency row is two lines below its coordinate row: Yb - P and Yb + P for pen 1, and
  // Yb + 2 * P for pen 2, whose type 13 point writes no coordinates. The tray state 0xa is binary
  // 1010 and is printed highest bit first as "1 0 1 0".
  return {
      {"ir_pen1", 0, 0, 1, 1, 0, 0, 0, 0, {{Yb, 550, "Pen 1: X 1234, Y 567"}}, true, kRed, 2, ""},
      {"ir_rover_pen4", 8, 0, 8, 4, 0, 0, 0, 0, {{Yb + 3 * P, 550, "Pen 4: X 1234, Y 567"}}, true, kBlue, 2, ""},
      {"ir_pen11", 13, 0, 14, 11, 0, 0, 0, 0, {{Yb + 10 * P, 550, "Pen 11: X 1234, Y 567"}}, true, kWhite, 1, ""},
      {"ir_pen0", 15, 0, 15, 0, 0, 0, 0, 0, {{Yb - P, 550, "Pen 0: X 1234, Y 567"}}, true, kWhite, 1, ""},
      {"ps_resistance", 2, 0, 1, 2, 321, 0, 0, 0,
       {{Yb + P, 550, "Pen 2: X 1234, Y 567, resistance 321"}}, true, kGreen, 2, ""},
      {"pen_tray", 0, 0, 10, 1, 0x1a, 0xa, 0, 0, {{Yb - P, 550, "Pen tray: pen 26, state 0xa: 1 0 1 0"}}, false,
       kWhite, 1, ""},
      {"ir_lift_no_row", 0, 0, 3, 1, 0, 0, 0, 0, {}, false, kWhite, 1, ""},
      {"em_pen1", 1, 1, 1, 1, 1000, 0, 0, 0, {{Yb - P, 550, "Pen 1: X 1234, Y 567, frequency 1111.11"}}, true, kRed,
       2, "PEN_LEFTDOWN, drawPoint(40, 50)"},
      {"em_pen2_below", 10, 1, 1, 2, 0, 0, 0, 0, {{Yb, 550, "Pen 2: X 1234, Y 567, frequency 0.00"}}, true, kGreen,
       2, "PEN_LEFTDOWN, drawPoint(40, 50)"},
      {"em_pen3_white", 12, 1, 1, 3, 0, 0, 0, 0, {{Yb - P, 550, "Pen 3: X 1234, Y 567, frequency 0.00"}}, true,
       kWhite, 1, "PEN_LEFTDOWN, drawPoint(40, 50)"},
      {"em_side", 1, 1, 4, 1, 2000, 0, 0, 0, {{Yb - P, 550, "Pen 1: X 1234, Y 567, frequency 555.56"}}, true, kYellow, 2,
       "PEN_RIGHTDOWN, drawPoint(40, 50)"},
      {"em_eraser", 1, 1, 6, 1, 0, 0, 0, 0, {{Yb - P, 550, "Pen 1: X 1234, Y 567, frequency 0.00"}}, true, kYellow, 4,
       "PEN_ERASER, drawPoint(40, 50)"},
      {"brush_two_rows", 1, 1, 11, 1, 45, 0, 1000, 500,
       {{Yb - P, 550, "X 1234, Y 567, angle 45"}, {Yb + P, 550, "Frequency 1: 1111.11, frequency 2: 2222.22"}}, true,
       kBrush, 4, "PEN_BRUSHDOWN, drawPoint(40, 50)"},
      {"brush_up_freqs_only", 1, 1, 13, 2, 0, 0, 0, 1000, {{Yb + 2 * P, 550, "Frequency 1: 0.00, frequency 2: 1111.11"}}, false,
       kWhite, 1, ""},
      {"em_lift_honeydew", 1, 1, 3, 2, 0, 0, 0, 0, {{Yb, 550, "Pen 2: X 1234, Y 567, frequency 0.00"}}, true,
       kHoneydew, 2, "PEN_LEFTUP, drawPoint(40, 50)"},
      {"em_reserved", 1, 1, 5, 1, 1000, 0, 0, 0, {{Yb - P, 550, "Pen 1: X 1234, Y 567, frequency 1111.11"}}, true, kBlue, 2,
       "PEN_RESERVED, drawPoint(40, 50)"},
      {"composite_em_pen1_purple", 7, 1, 1, 1, 0, 0, 0, 0,
       {{Yb - P, 550, "Pen 1: X 1234, Y 567, frequency 0.00"}}, true, kPurple, 2, "PEN_LEFTDOWN, drawPoint(40, 50)"},
      {"composite_em_pen2_brown", 11, 1, 1, 2, 0, 0, 0, 0,
       {{Yb, 550, "Pen 2: X 1234, Y 567, frequency 0.00"}}, true, kBrown, 2, "PEN_LEFTDOWN, drawPoint(40, 50)"},
      {"composite_ir_half", 11, 0, 1, 3, 0, 0, 0, 0, {{Yb + 2 * P, 550, "Pen 3: X 1234, Y 567"}}, true, kMagenta, 2,
       ""},
  };
}

TEST_F(TestPageRows, EachPointKindGivesItsRowsAndDot) {
  for (const RowCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Value initialisation zeroes the fields not set below, so inHotkey is 0 for these points.
    tagTestPointInfo p{};
    p.penID = c.penID;
    p.penType = c.penType;
    p.pixX = 40;
    p.pixY = 50;
    p.parm1 = c.parm1;
    p.parm2 = c.parm2;
    p.parm3 = c.parm3;
    p.parm4 = c.parm4;
    const PointView v = FormatTestPoint(c.T, c.A, p, SX, SY, kClock, kPlaces);
    // The extra row is the status row, which comes first. The check has to stop the test on a
    // mismatch, because the lines below index v.rows without looking at its size.
    ASSERT_EQ(v.rows.size(), c.rows.size() + 1);
    EXPECT_EQ(v.rows[0].y, kStatus);
    // The status row clears a narrower strip than the rows below it, which expect 550.
    EXPECT_EQ(v.rows[0].clearWidth, 250);
    EXPECT_EQ(v.rows[0].text.toStdString(), QString("Pen %1, pen type %2").arg(c.penID).arg(c.penType).toStdString());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(v.rows[i + 1].y, c.rows[i].y) << i;
      EXPECT_EQ(v.rows[i + 1].clearWidth, c.rows[i].clearWidth) << i;
      EXPECT_EQ(v.rows[i + 1].text.toStdString(), c.rows[i].text.toStdString()) << i;
    }
    EXPECT_EQ(v.dot, c.dot);
    // Without a dot the colour and width carry no meaning, so the white and 1 in those table lines
    // are only fillers.
    if (c.dot) {
      EXPECT_EQ(v.dotColour, c.colour);
      EXPECT_EQ(v.dotWidth, c.width);
    }
    // Stands outside the condition on purpose: a point without a dot must leave the log text
    // empty, and so must the A 0 points that do draw one.
    EXPECT_EQ(v.dotLog.toStdString(), std::string(c.dotLog));
  }
}

// Every IR pen 1..10 has its own row, a line below the previous one, and
// its colour.
TEST_F(TestPageRows, IrPensOneToTenEachOwnRowAndColour) {
  // The four colours repeat, so pen 5 is red again like pen 1, and pen 10 is green like pen 2.
  const QColor colours[10] = {kRed, kGreen, kMagenta, kBlue, kRed, kGreen, kMagenta, kBlue, kRed, kGreen};
  for (int pen = 1; pen <= 10; ++pen) {
    tagTestPointInfo p{};
    p.penID = pen;
    p.penType = 1;
    // The clock can be 0 here because these rows show no frequency.
    const PointView v = FormatTestPoint(0, 0, p, SX, SY, 0, kPlaces);
    ASSERT_EQ(v.rows.size(), 2u) << pen;
    // Pen 10, the last one, is expected at 500 + 27 * 9 = 743.
    EXPECT_EQ(v.rows[1].y, Yb + P * (pen - 1)) << pen;
    EXPECT_EQ(v.dotColour, colours[pen - 1]) << pen;
    EXPECT_EQ(v.dotWidth, 2) << pen;
  }
}

// Types without a block (4, 5, 6, a composite's pen-tray half, unknown
// types) only clear the hotkey row for a point outside the bars.
TEST_F(TestPageRows, TypesWithoutBlockWriteNothing) {
  // The pairs matter, not T alone: 7 and 11 give rows with A 1 in the table above but nothing with
  // A 2. The values -1 and 16 must be handled without output as well.
  const struct {
    int T, A;
  } none[] = {{4, 0}, {5, 0}, {6, 1}, {7, 2}, {11, 2}, {-1, 0}, {16, 0}};
  for (const auto& c : none) {
    SCOPED_TRACE(std::to_string(c.T) + "/" + std::to_string(c.A));
    for (int inHotkey : {0, 1}) {
      tagTestPointInfo p{};
      p.penID = 1;
      p.penType = 1;
      p.inHotkey = inHotkey;
      const PointView v = FormatTestPoint(c.T, c.A, p, SX, SY, kClock, kPlaces);
      // Even the status row is absent here, unlike for the points in the table, which have it even
      // when no other row follows.
      EXPECT_TRUE(v.rows.empty());
      EXPECT_FALSE(v.dot);
      EXPECT_EQ(v.clearHotkeyRow, inHotkey == 0);
    }
  }
}

TEST_F(TestPageRows, ShownCoordinatesExceedRawByZeroToNine) {
  const struct {
    // The result is raw * multiple plus the last decimal digit of random: 100 * 1 + 9 = 109 for
    // random 19, 100 * 3 + 7 = 307, and 0 * 2 + 5 = 5 for 12345. Passing the random number in
    // keeps the function repeatable.
    int raw, multiple, random, shown;
  } rows[] = {{100, 1, 0, 100}, {100, 1, 19, 109}, {100, 3, 7, 307}, {0, 2, 12345, 5}};
  for (const auto& r : rows) EXPECT_EQ(ShownCoordinate(r.raw, r.multiple, r.random), r.shown);
  // A divisor of zero yields 0 instead of a division; the next line is the plain case, 3600000 /
  // 1800 = 2000.
  EXPECT_DOUBLE_EQ(PenFrequency(1111111, 0), 0.0);
  EXPECT_DOUBLE_EQ(PenFrequency(3600000, 1800), 2000.0);
}

TEST_F(TestPageRows, HotkeyRowNamesTheBar) {
  const struct {
    int posFlag;
    const char* text;
  } rows[] = {{0, "Hotkey: left bar, key 3, offset X 12, Y 34"},
              {1, "Hotkey: right bar, key 3, offset X 12, Y 34"},
              {2, "Hotkey: bottom bar, key 3, offset X 12, Y 34"},
              {3, "K:"},
              {-1, "K:"}};
  // For flags 0 to 2 the text names the bar and the given prefix does not appear in it. For other
  // flags the prefix comes back alone, without key or offset.
  for (const auto& r : rows) {
    tagTestButtonInfo b{};
    b.buttonNo = 3;
    b.posFlag = r.posFlag;
    EXPECT_EQ(FormatHotkeyRow("K:", b, 12, 34).toStdString(), r.text);
  }
}

TEST_F(TestPageRows, CaptionsAndBoardRows) {
  EXPECT_EQ(BarCaption(0, 120, 8, -3).toStdString(), "Left bar key height: 120, gap: 8, offset: -3");
  EXPECT_EQ(BarCaption(1, 96, 4, 17).toStdString(), "Right bar key height: 96, gap: 4, offset: 17");
  EXPECT_EQ(BarCaption(2, 150, 6, 0).toStdString(), "Bottom bar key width: 150, gap: 6, offset: 0");
  // A bar number outside 0 to 2 gives an empty caption.
  EXPECT_TRUE(BarCaption(3, 1, 2, 3).isEmpty());
  EXPECT_TRUE(BarCaption(-1, 1, 2, 3).isEmpty());
  EXPECT_EQ(FormatScreenRow("S ", 800, 60).toStdString(), "S (800, 60)");
  EXPECT_EQ(FormatBoardRow("IR", "Port: ", 17).toStdString(), "IR   Port: 17");
  // A port of -1 drops both the label and the number, so with an empty name only the three
  // separating spaces remain.
  EXPECT_EQ(FormatBoardRow("", "Port: ", -1).toStdString(), "   ");
  EXPECT_EQ(FormatPointLabel(123, -4).toStdString(), "[123,-4]");
  EXPECT_EQ(FormatPenSpeed(7).toStdString(), "7/s");
}

TEST_F(TestPageRows, BoardNamesByTheTestPagesOwnList) {
  const struct {
    int type, text;
  } rows[] = {{0, 2},    {1, 3},    {10, 3},   {12, 3},  {2, 4},   {3, 5},  {7, 475}, {11, 475}, {8, 531},
              {16, 531}, {9, 532},  {14, 532}, {13, 688}, {15, 707}, {4, 0}, {5, 0},   {6, 0},    {-1, 0},
              {17, 0}};
  // Two lookups in a row: the board type gives a name, and the name gives a text number. Several
  // types share one name, such as 1, 10 and 12, and types without a name end at 0.
  for (const auto& r : rows) EXPECT_EQ(BoardNameText(Board_TestPageName(r.type)), r.text) << r.type;
}

TEST_F(TestPageRows, KeyPressOffsetAndKeySizes) {
  QPoint at;
  // Each axis is scaled on its own: 30 * 500 / 1000 = 15 and 60 * 250 / 1000 = 15.
  ASSERT_TRUE(KeyPressOffset(30, 60, 500, 250, 1000, 1000, at));
  EXPECT_EQ(at, QPoint(15, 15));
  for (auto zone : {std::pair<int, int>{0, 1000}, {1000, 0}, {0, 0}}) {
    // Set again on each pass to a value the function would not produce by itself, so the check
    // below proves that a refused call leaves the output point untouched.
    at = QPoint(-7, -7);
    EXPECT_FALSE(KeyPressOffset(30, 60, 500, 250, zone.first, zone.second, at));
    EXPECT_EQ(at, QPoint(-7, -7));
  }
  // Three quarters of the length is shared among the key count plus two. The left count wins when
  // it is above zero, so the 9 on the right has no effect here.
  EXPECT_EQ(SideKeyHeight(800, 4, 9), 100);   // left first: 600 / 6
  EXPECT_EQ(SideKeyHeight(800, 0, 10), 50);   // else right: 600 / 12
  EXPECT_EQ(SideKeyHeight(800, 0, 0), 0);
  EXPECT_EQ(SideKeyHeight(800, -5, 0), 0);    // a count below zero: no keys
  EXPECT_EQ(LevelKeyWidth(1280, 6), 120);     // 960 / 8
  EXPECT_EQ(LevelKeyWidth(1280, 0), 0);
  // Needs its own guard: the same formula with -4 keys would give 960 / -2, a negative width.
  EXPECT_EQ(LevelKeyWidth(1280, -4), 0);
}

// In every language each row the page writes is one of that language's texts
// with its values in place: no English literal, no text joined from parts.
// Each bar's caption is its bar's own text of the language, word for word
// and sign for sign, its three values in their places.
TEST_F(TestPageRows, EveryRowIsOneTextOfTheUsersLanguage) {
  // The file is read directly here, so the expected texts do not come through the lookup that is
  // being tested.
  QFile file(TESSALY_SOURCE_DIR "/Config/lang.dat");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString dat = QString::fromUtf8(file.readAll());
  for (const char* language : tessaly::test::kLayoutLanguages) {
    SCOPED_TRACE(language);
    language_.use(language);
    // Each text of the language as a pattern: its words as they are, a value
    // (a number, hexadecimal digits, a frequency) for each %n.
    std::vector<QRegularExpression> texts;
    // The multiline option lets ^ and $ match at each line, so one pass over the whole file finds
    // this language's line in every group.
    const QRegularExpression entry(QString("^LANG_%1=\"(.*)\"$").arg(language), QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(dat); it.hasNext();) {
      QString pattern = QRegularExpression::escape(it.next().captured(1));
      // Escaping has already turned %1 into a backslash, the percent sign and the digit, so the
      // search must include that backslash. The replacement also accepts a minus sign, a decimal
      // point and the digits a to f, but no space; a row such as "1 0 1 0" therefore needs a
      // separate placeholder for each value.
      pattern.replace(QRegularExpression("\\\\%\\d"), "[-0-9a-f.]+");
      // Anchoring makes the pattern cover the whole row; otherwise a row with extra words around a
      // known text would pass.
      texts.emplace_back(QRegularExpression::anchoredPattern(pattern));
    }
    // Catches a language that is missing from the file or whose lines no longer fit the pattern,
    // before each row below fails for that reason. It ends the whole test, so the languages after
    // it are not checked.
    ASSERT_GT(texts.size(), 300u);
    // Records a failure without stopping, so one run reports each row that has no matching text.
    auto expectOneText = [&](const QString& row, const std::string& what) {
      bool found = false;
      for (const QRegularExpression& text : texts) found = found || text.match(row).hasMatch();
      EXPECT_TRUE(found) << what << ": \"" << row.toStdString() << "\" is no text of the language";
    };
    for (const RowCase& c : cases()) {
      tagTestPointInfo p{};
      p.penID = c.penID;
      p.penType = c.penType;
      p.parm1 = c.parm1;
      p.parm2 = c.parm2;
      p.parm3 = c.parm3;
      p.parm4 = c.parm4;
      // The loop binds to a data member of the returned temporary, which keeps the whole object
      // alive until the loop ends. The status row is checked here too, since no row is skipped.
      for (const Row& row : FormatTestPoint(c.T, c.A, p, SX, SY, kClock, kPlaces).rows) expectOneText(row.text, c.name);
    }
    for (int bar : {0, 1, 2}) {
      tagTestButtonInfo b{};
      b.buttonNo = 3;
      b.posFlag = bar;
      // Only flags 0 to 2 are tried, as other flags return just the prefix, here text 331.
      expectOneText(FormatHotkeyRow(GetLocalStr(331), b, 12, 34), "hotkey row " + std::to_string(bar));
    }
    // The bars' captions: texts 1000 (left), 1001 (right), 1002 (bottom).
    for (int bar : {0, 1, 2}) {
      // The closing bracket and line break are part of the search, so a longer number that starts
      // with the same digits cannot match.
      const QString group = QString("[STRID_%1]\n").arg(1000 + bar);
      const int at = dat.indexOf(group);
      ASSERT_GE(at, 0) << group.toStdString();
      const QRegularExpression own(QString("^LANG_%1=\"(.*)\"$").arg(language), QRegularExpression::MultilineOption);
      // The search is limited to the group, up to the next blank line. Without that limit, a
      // language missing from this group would be found in a later one and the wrong text
      // compared.
      const QRegularExpressionMatch text = own.match(dat.mid(at, dat.indexOf("\n\n", at) - at));
      ASSERT_TRUE(text.hasMatch()) << group.toStdString();
      // The placeholders are filled one after another, which works because none of the inserted
      // values contains a percent sign. The negative offset checks that the sign is kept.
      const QString expected = text.captured(1).replace("%1", "60").replace("%2", "5").replace("%3", "-12");
      EXPECT_EQ(BarCaption(bar, 60, 5, -12).toStdString(), expected.toStdString()) << "bar " << bar;
    }
    // The pen speeds: a number and a unit every language reads alike.
    EXPECT_TRUE(QRegularExpression("^\\d+/s$").match(FormatPenSpeed(250)).hasMatch());
  }
}

}  // namespace

