/*
 * Turns one test point into what the test page shows: text rows with their places, and a dot with
 * colour and width. FormatTestPoint chooses the IR or the EM block for the page, and that block
 * fills a PointView by pen type, which is returned without anything being drawn here. The
 * remaining functions are independent helpers for captions, labels and key geometry, and they keep
 * no state between calls.
 */
#include "Gui/Factory/TestPageRows.h"

#include "Base/BoardTraits.h"
#include "Settings/Localisation.h"

namespace testpage {

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kMagenta(255, 0, 255);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kPurple(128, 0, 128);
const QColor kBrown(153, 51, 0);
const QColor kHoneydew(240, 255, 240);
const QColor kBrush(30, 144, 255);

constexpr int kDataWidth = 550;
constexpr int kStatusWidth = 250;

// The IR pens' colours: 1, 5, 9 red; 2, 6, 10 green; 3, 7 magenta; 4, 8 blue.
bool irPenColour(int penID, QColor& colour) {
  // Also protects the table index below, as a negative id would leave a negative rest. The colour
  // is untouched on false.
  if (penID < 1 || penID > 10) return false;
  // Indexed by the rest of division by 4, so blue comes first: 8 leaves 0 and is blue, 10 leaves 2
  // and is green.
  static const QColor* const kByRest[4] = {&kBlue, &kRed, &kGreen, &kMagenta};
  colour = *kByRest[penID % 4];
  return true;
}

// A pen frequency as the rows show it: two decimals.
QString frequencyText(double hz) { return QString::number(hz, 'f', 2); }

void setDot(PointView& v, const QColor& colour, int width) {
  v.dot = true;
  v.dotColour = colour;
  v.dotWidth = width;
}

// Pen contacts get a dot and a row of their own per pen, pen 1 at slot 0. A tray report has no dot
// and goes to slot -1; other pen types add nothing.
void irBlock(int T, const tagTestPointInfo& p, int sx, int sy, const RowPlaces& at, PointView& v) {
  switch (p.penType) {
    case PEN_CONTACT: case PEN_ROVER: case PEN_CONTACT_KIND_14: case PEN_CONTACT_KIND_15: {
      QColor colour;
      if (irPenColour(p.penID, colour)) {
        setDot(v, colour, 2);
      } else {
        setDot(v, Qt::white, 1);
      }
      const QString text = T == 2 ? GetLocalStr(912).arg(p.penID).arg(sx).arg(sy).arg(p.parm1)
                                  : GetLocalStr(911).arg(p.penID).arg(sx).arg(sy);
      v.rows.push_back({at.slot(p.penID - 1), kDataWidth, text});
      break;
    }
    case PEN_TRAY: {
      // Shown in hex and then as its four low bits, highest first: 10 appears as a, then 1, 0, 1,
      // 0.
      const int bits = p.parm2;
      v.rows.push_back({at.slot(-1), kDataWidth,
                        GetLocalStr(916)
                            .arg(p.parm1)
                            .arg(bits, 0, 16)
                            .arg((bits >> 3) & 1)
                            .arg((bits >> 2) & 1)
                            .arg((bits >> 1) & 1)
                            .arg(bits & 1)});
      break;
    }
    default:
      break;
  }
}

// Fills up to two rows: R for the pen's position and F for the frequency pair. A dot is set in the
// same cases that set dotName, so a type without a dot leaves no dot log either.
void emBlock(int T, const tagTestPointInfo& p, int sx, int sy, int clock, const RowPlaces& at, PointView& v) {
  // Pen 2's rows one slot below pen 1's.
  const int first = p.penID == 2 ? 0 : -1;
  // Pen 1 uses slots -1 and 1, pen 2 slots 0 and 2, so the rows of the two pens interleave without
  // overlapping.
  const int R = at.slot(first), F = at.slot(first + 2);
  const bool pen12 = p.penID == 1 || p.penID == 2;
  // Lambdas, so the text is looked up and formatted only in the cases that show it.
  const auto freqs = [&] {
    return GetLocalStr(915).arg(frequencyText(PenFrequency(clock, p.parm3)),
                                frequencyText(PenFrequency(clock, p.parm4)));
  };
  // Every single-frequency row names its pen: pen 1's and pen 2's rows lie
  // one slot apart.
  const auto penRow = [&] {
    return GetLocalStr(913).arg(p.penID).arg(sx).arg(sy).arg(frequencyText(PenFrequency(clock, p.parm1)));
  };
  const char* dotName = nullptr;
  switch (p.penType) {
    case PEN_CONTACT:
      dotName = "PEN_LEFTDOWN";
      if (pen12) {
        const bool composite = Board_TestPageIsComposite(T);
        setDot(v, p.penID == 1 ? (composite ? kPurple : kRed) : (composite ? kBrown : kGreen), 2);
      } else {
        setDot(v, Qt::white, 1);
      }
      v.rows.push_back({R, kDataWidth, penRow()});
      break;
    case PEN_SIDE_BUTTON:
      dotName = "PEN_RIGHTDOWN";
      setDot(v, kYellow, 2);
      v.rows.push_back({R, kDataWidth, penRow()});
      break;
    case PEN_ERASER:
      dotName = "PEN_ERASER";
      setDot(v, kYellow, 4);
      v.rows.push_back({R, kDataWidth, penRow()});
      break;
    case PEN_BRUSH:
      dotName = "PEN_BRUSHDOWN";
      setDot(v, kBrush, 4);
      v.rows.push_back({R, kDataWidth, GetLocalStr(914).arg(sx).arg(sy).arg(p.parm1)});
      v.rows.push_back({F, kDataWidth, freqs()});
      break;
    case PEN_BRUSH_UP:
      // Only the frequency row is renewed; the position row gets no new text and no dot is set.
      v.rows.push_back({F, kDataWidth, freqs()});
      break;
    case PEN_UP:
      dotName = "PEN_LEFTUP";
      if (pen12) {
        setDot(v, kHoneydew, 2);
      } else {
        setDot(v, Qt::white, 1);
      }
      v.rows.push_back({R, kDataWidth, penRow()});
      break;
    case PEN_SIDE_BUTTON2:
      dotName = "PEN_RESERVED";
      if (pen12) {
        setDot(v, kBlue, 2);
      } else {
        setDot(v, Qt::white, 1);
      }
      v.rows.push_back({R, kDataWidth, penRow()});
      break;
    default:
      break;
  }
  // The log gives the point's pixel position, while the rows show the sx and sy passed in.
  if (dotName != nullptr) v.dotLog = QString::asprintf("%s, drawPoint(%d, %d)", dotName, p.pixX, p.pixY);
}

}  // namespace

// 0 means the group has no name, and BoardName turns that into an empty string.
int BoardNameText(TestPageName group) {
  int id;
  switch (group) {
    case TestPageName::IrBoard: id = 2; break;
    case TestPageName::EmBoard: id = 3; break;
    case TestPageName::PsBoard: id = 4; break;
    case TestPageName::IrFrame: id = 5; break;
    case TestPageName::Composite: id = 475; break;
    case TestPageName::IrMulti: id = 531; break;
    case TestPageName::TouchFrame: id = 532; break;
    case TestPageName::IrMulti2: id = 688; break;
    case TestPageName::Cap: id = 707; break;
    default: return 0;
  }
  return id;
}

QString BoardName(TestPageName group) {
  const int id = BoardNameText(group);
  return id != 0 ? GetLocalStr(id) : QString();
}

// The multiple makes room for an invented last digit: raw 123, multiple 10 and random 47 give
// 1237.
int ShownCoordinate(int raw, int fakeMultiple, int random) { return raw * fakeMultiple + random % 10; }

// A period of 0 yields 0 instead of a division by zero. Both values are widened first, so 1000
// over 3 gives 333.33 and not 333.
double PenFrequency(int clock, int period) {
  return period == 0 ? 0.0 : static_cast<double>(clock) / static_cast<double>(period);
}

PointView FormatTestPoint(int T, int A, const tagTestPointInfo& p, int sx, int sy, int freqClock, const RowPlaces& at) {
  PointView v;
  // Set before the early return, so the caller gets it for pages with neither block too.
  v.clearHotkeyRow = p.inHotkey == 0;
  v.ir = Board_TestPageIrBlock(T, A);
  // IR wins when both tests would hold, so at most one block is filled.
  v.em = !v.ir && Board_TestPageEmBlock(T, A);
  if (!v.ir && !v.em) return v;
  v.rows.push_back({at.status, kStatusWidth, GetLocalStr(910).arg(p.penID).arg(p.penType)});
  if (v.ir) {
    irBlock(T, p, sx, sy, at, v);
  } else {
    emBlock(T, p, sx, sy, freqClock, at, v);
  }
  return v;
}

QString FormatHotkeyRow(const QString& prefix, const tagTestButtonInfo& b, int sx, int sy) {
  // One whole text per bar: left, right, bottom.
  QString text;
  switch (b.posFlag) {
    case 0: text = GetLocalStr(917); break;
    case 1: text = GetLocalStr(918); break;
    case 2: text = GetLocalStr(919); break;
    // The prefix is used only here, for a position outside the three bars.
    default: return prefix;
  }
  return text.arg(b.buttonNo).arg(sx).arg(sy);
}

QString BarCaption(int bar, int keySize, int gap, int offset) {
  // One whole text per bar: left, right, bottom.
  QString text;
  switch (bar) {
    case 0: text = GetLocalStr(1000); break;
    case 1: text = GetLocalStr(1001); break;
    case 2: text = GetLocalStr(1002); break;
    default: return QString();
  }
  return text.arg(keySize).arg(gap).arg(offset);
}

QString FormatScreenRow(const QString& text300, int width, int height) {
  return text300 + QString::asprintf("(%d, %d)", width, height);
}

QString FormatBoardRow(const QString& name, const QString& text307, int comNo) {
  QString row = name + "   ";
  // -1 stands for no port number; the row is then the name with its three trailing spaces.
  if (comNo != -1) row += text307 + QString::number(comNo);
  return row;
}

QString FormatPointLabel(int x, int y) { return "[" + QString::number(x) + "," + QString::number(y) + "]"; }

// Points a second, in the one notation every language reads.
QString FormatPenSpeed(int pointsPerSecond) { return QString("%1/s").arg(pointsPerSecond); }

// Scales a press inside a zone to the key's own size: offset 50 in a zone 100 wide is 30 on a key
// 60 wide. Multiplying first matters, as 50 / 100 would already be 0 in integers. An empty zone
// returns false and leaves out unchanged.
bool KeyPressOffset(int keyWidth, int keyHeight, int offX, int offY, int zoneWidth, int zoneHeight, QPoint& out) {
  if (zoneWidth == 0 || zoneHeight == 0) return false;
  out = QPoint(keyWidth * offX / zoneWidth, keyHeight * offY / zoneHeight);
  return true;
}

// Three quarters of the screen height is shared by the keys plus two more key heights: 1080 and 8
// keys give 810 / 10 = 81. The left count decides when both bars have keys; without side keys the
// result is 0.
int SideKeyHeight(int screenY, int leftKeys, int rightKeys) {
  const int n = leftKeys != 0 ? leftKeys + 2 : rightKeys != 0 ? rightKeys + 2 : 0;
  return n <= 0 ? 0 : (screenY * 3 / 4) / n;
}

// The same share across the width: 1920 and 10 keys give 1440 / 12 = 120, and no keys give 0.
int LevelKeyWidth(int screenX, int levelKeys) {
  const int m = levelKeys != 0 ? levelKeys + 2 : 0;
  return m <= 0 ? 0 : (screenX * 3 / 4) / m;
}

}  // namespace testpage
