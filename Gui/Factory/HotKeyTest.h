#pragma once
// The full-screen hotkey test page: while the boards are in test state it
// shows what the board under test reports: the grid of the main screen, the
// board's calibration points, its hotkey bars with the key pressed, every
// touch and pen point as a coloured dot with its raw values and pen data, and
// the pen lifts. Everything is painted into one image of the desktop's size;
// the page shows that image. C or Delete clears it; Escape ends test state
// for every board and closes the page. GUI thread only: the main window
// forwards the board events to it.

#include <QFont>
#include <QImage>
#include <QList>
#include <QMap>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include "Gui/Factory/TestPageRows.h"
#include "Pub/PubSignals.h"

class QFont;
class QPainter;
class QTimer;

class HotKeyTest : public QWidget {
  Q_OBJECT

 public:
  explicit HotKeyTest(QWidget* parent = nullptr);
  ~HotKeyTest() override;

  // Puts the page over the whole desktop as it is now.
  void placeOverDesktop();
  void drawBackDropImage();
  void drawLeftKeyImageUp();
  void drawRightImageUp();
  void drawLevelImageUp();
  void drawLeftKeyImage(tagTestButtonInfo info);
  void drawRightImage(tagTestButtonInfo info);
  void drawLevelImage(tagTestButtonInfo info);
  void disWorkerea(QPainter* painter, tagTestButtonInfo info);
  void drawPoints();

  void drawAdjustPointImage(int comNo, int boardType, tagTestPointInfo info);
  void drawAdjustPointImageUp();
  void disWorkereaUp(QPainter* painter);
  void drawPenSpeed();
  // Nothing to draw: the main window calls it before a lifted point.
  void drawMaxPtXYRate() {}

  const QImage& image() const { return pageImage; }
  // What the last test point put on the page.
  const testpage::PointView& lastPoint() const { return m_lastPoint; }
  // Where the test points' rows go; the baselines of the hotkey row and of
  // the pen lift's row.
  const testpage::RowPlaces& rowPlaces() const { return m_places; }
  int hotkeyRowY() const { return m_hotkeyY; }
  int penLeftY() const { return m_penLeftY; }
  // What the page shows now, for checks of its layout: each text, grey row
  // box and key, by name, with the rectangle it takes; a text of the
  // backdrop (the information rows, the captions, the points' labels) with
  // the words it shows (its lines apart by line breaks), the type it takes
  // and whether it shows whole.
  struct Painted {
    QString what;
    QRect box;
    QString text;
    qreal points = 0;
    bool whole = true;
  };
  QList<Painted> painted() const;
  // The texts written in the grey rows (the status, data, hotkey and pen
  // lift rows), by the name of their row, as painted() gives them.
  QList<Painted> rowTexts() const;

  QImage pageImage;
  int m_nTextX = 0;
  int m_nTextY = 0;
  QTimer* focusTimer = nullptr;
  QTimer* penSpeedTimer = nullptr;
  int m_nSpeedPasses = 0;
  int m_nCalibrated = 0;
  int m_nLevelKeyGap = 4;
  int m_nSideKeyGap = 4;
  int m_nSideKeyWidth = 30;
  int m_nSideKeyHeight = 0;
  int m_nLevelKeyWidth = 0;
  int m_nLevelKeyHeight = 30;

 public slots:
  void UpdatePenSpeed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void hotkeytestSetFocus();
  // The screens changed while the page is open: it covers the new desktop,
  // takes its text place, key sizes and picture from the new main screen and
  // draws its backdrop afresh.
  void followScreens();

 private:
  enum Bar { LeftBar, RightBar, LevelBar };
  // The information rows at the top of the page, in their order.
  enum InfoRow { NotCalibratedRow, ScreenRow, BoardRow, LeftCaption, RightCaption, LevelCaption, HelpRow };
  // Whether a bar is drawn and takes presses: the board's own layout, keys
  // on the bar, hotkeys switched on.
  bool barShown(Bar bar) const;
  QRect keyRect(Bar bar, int key) const;
  QString infoText(InfoRow row) const;
  // Whether the row shows: the warning for a board not calibrated, a
  // caption with its bar.
  bool infoRowShown(InfoRow row) const;
  int infoRowX(InfoRow row) const;
  int infoBaseline(InfoRow row) const;
  // How far a line of text reaches above and below its baseline, with the
  // glyphs its script takes from other fonts (Thai marks stand higher and
  // lower than the page font's own).
  struct TextLine {
    int ascent = 0, descent = 0;
    int pitch() const { return ascent + descent + 2; }
  };
  static TextLine lineOf(const QFont& font, const QStringList& texts);
  // The text place, key sizes and picture of the main screen and desktop as
  // they are now, and the rows laid out for them.
  void fitToScreens();
  // Measures the page's lines in the user's language and places the rows.
  void layOut();
  // The block of rows the test points, the pen lift and the hotkey press
  // write, and the pen-speed column: the labels keep clear of them.
  QRect rowBlock() const;
  QRect speedColumn() const;
  void drawBarUp(Bar bar);
  void drawPress(Bar bar, const tagTestButtonInfo& info);
  // Ends test state and full screen once, whichever way the page closes.
  void endTestState();
  int textRoomLeft() const;
  int textRoomRight() const;
  // A text as drawn: where, its words by line, its type, whether whole.
  struct ShownText {
    QRect box;
    QString words;
    qreal points = 0;
    bool whole = true;
  };
  // Draws a row's text with its first baseline at (x, y), within the room
  // for texts, on at most maxLines lines.
  ShownText drawRow(QPainter* painter, int x, int y, const QString& text, int maxLines) const;
  // The same for a text of the backdrop, kept by name; an information row
  // at its place.
  void showRow(const QString& what, QPainter* painter, int x, int y, const QString& text, int maxLines);
  void showInfoRow(const QString& what, QPainter* painter, InfoRow row);
  // The same for the text of a grey row, on its one line.
  void writeRow(const QString& what, QPainter* painter, int x, int y, const QString& text);
  // Clears a row's grey box for a line with its baseline at y; the
  // rectangle it took.
  QRect clearRow(QPainter* painter, int x, int y, int width, const TextLine& line, int lines = 1) const;
  // Clears the hotkey row's box, as tall as its lines, and forgets its text.
  void clearHotkeyRow(QPainter* painter);
  // The place of the label of dots[n], placed dx, dy from it, width wide.
  QRect labelBox(int n, const QList<QPoint>& dots, int dx, int dy, int width) const;

  bool m_bEnded = false;
  testpage::PointView m_lastPoint;
  // What the page shows now, by name; the words of its backdrop's texts.
  QMap<QString, QRect> m_painted;
  QMap<QString, ShownText> m_paintedText;
  // The texts of the grey rows, by row.
  QMap<QString, ShownText> m_rowTexts;
  // The lines each information row takes; how far the rows stand above
  // their place to leave the rows below room.
  int m_infoRowLines[HelpRow + 1] = {1, 1, 1, 1, 1, 1, 1};
  int m_infoRaise = 0;
  // The lines of the information rows, of the rows in words (pen lift,
  // hotkey press) and of the data rows; where the rows go.
  TextLine m_infoLine, m_wordsLine, m_dataLine, m_labelLine;
  // The room a label's line keeps above its words.
  int m_labelInkTop = 0;
  testpage::RowPlaces m_places;
  int m_hotkeyY = 0, m_penLeftY = 0;
  // The lines the hotkey row takes in the user's language.
  int m_hotkeyLines = 1;
  int m_penLeftWidth = 0;
  // The grey boxes of the status row, the data rows and the hotkey row: as
  // wide as the language's longest text of each, so that a box clears any
  // row written there before.
  int m_statusRowWidth = 0, m_dataRowWidth = 0, m_hotkeyRowWidth = 0;
  // The type of the rows below the information rows.
  QFont m_rowFont;
};
