#pragma once
// The texts, places and pens of what the hotkey test page writes and draws,
// as pure functions of the values shown: the page only paints what these
// return, and tests check them by table.

#include <QColor>
#include <QPoint>
#include <QString>
#include <vector>

#include "Base/BoardTraits.h"
#include "Pub/PubSignals.h"

namespace testpage {

// One text row: its baseline, the width of the grey box cleared before it,
// and its text (white unless the page says otherwise).
struct Row {
  int y = 0;
  int clearWidth = 0;
  QString text;
};

// Everything a test point puts on the page.
struct PointView {
  bool clearHotkeyRow = false;  // a point outside the bars removes the last key report
  bool ir = false;              // the IR block ran
  bool em = false;              // the EM block ran
  std::vector<Row> rows;        // status row first, then the data rows
  bool dot = false;             // a dot at (pixX, pixY) (when the board is calibrated)
  QColor dotColour = Qt::white;
  int dotWidth = 1;
  QString dotLog;               // the log line that precedes an EM dot
};

// Text id of a board name group in the board row; 0 for none.
int BoardNameText(TestPageName group);
// That text in the user's language; empty for none.
QString BoardName(TestPageName group);

// Shown value of a raw coordinate: raw x multiple + (random mod 10).
int ShownCoordinate(int raw, int fakeMultiple, int random);
// A pen frequency from its period: clock / period, 0.0 for a period of 0.
double PenFrequency(int clock, int period);

// Where a test point's rows go: the status row's baseline, and the data rows'
// slots, one line (pitch) apart, slot 0 (pen 1's row) at pen1; the pen-tray
// row and the first EM row take slot -1.
struct RowPlaces {
  int status = 0;
  int pen1 = 0;
  int pitch = 20;
  int slot(int n) const { return pen1 + n * pitch; }
};

// The rows and the dot of one test point. T is the type of the board under
// test, A the type the point came with, shownX/Y the displayed coordinates,
// freqClock the board's pen-frequency reference.
PointView FormatTestPoint(int T, int A, const tagTestPointInfo& p, int shownX, int shownY, int freqClock,
                          const RowPlaces& at);

// The hotkey row's text after its prefix (text 331): the bar, key and shown offsets.
QString FormatHotkeyRow(const QString& prefix, const tagTestButtonInfo& b, int shownX, int shownY);
// A bar's caption, one text of the user's language: the size of the bar's
// keys (a side bar's key height, the bottom bar's key width), the gap between
// them and the bar's offset. The bar as a key report names it: 0 left,
// 1 right, 2 bottom; empty for any other.
QString BarCaption(int bar, int keySize, int gap, int offset);
// The screen row: text 300 and the main screen's size.
QString FormatScreenRow(const QString& text300, int width, int height);
// The board row: the type's name, three blanks, and the port after text 307
// when a port is known (not -1).
QString FormatBoardRow(const QString& name, const QString& text307, int comNo);
// A calibration point's label: "[x,y]".
QString FormatPointLabel(int x, int y);
// One entry of the pen-speed column.
QString FormatPenSpeed(int pointsPerSecond);

// Where inside a key of keyWidth x keyHeight pixels a press lies whose offset
// in the key's zone (zoneWidth x zoneHeight board units) is (offX, offY).
// False when the zone has no width or height (a bar not calibrated).
bool KeyPressOffset(int keyWidth, int keyHeight, int offX, int offY, int zoneWidth, int zoneHeight, QPoint& out);

// Key sizes of the page: the side keys share ScreenY x 3 / 4 among the keys
// and two spare places, the bottom keys ScreenX x 3 / 4; 0 without keys.
int SideKeyHeight(int screenY, int leftKeys, int rightKeys);
int LevelKeyWidth(int screenX, int levelKeys);

}  // namespace testpage
