#pragma once
// The full-screen calibration page: one target at a time, raw touches of the
// board averaged into one point per target, the screen targets and then the
// targets on the board's hotkey bars; when the sequence is complete the 17
// points become the board's calibration, go into serverconfig.dat and, for a
// HID board, into its flash. The page ends itself from its repaint handler
// (completion, quit request, board gone) by counting 50 ms repaints.
//
// Four sequences by g_nFakeCalibrate and the customer code: normal (9 or 11
// screen targets), the customer board's column order, 21 targets, 4 corners.

#include <QDialog>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

class QTimer;
class QPainter;

class Calibrate : public QDialog {
  Q_OBJECT

 public:
  explicit Calibrate(QWidget* parent = nullptr);
  ~Calibrate() override;

  // Where the page lies: a screen, or one half of the main screen (one board
  // of a left/right pair).
  enum class Area { MainScreen, SubScreen, LeftHalf, RightHalf };
  // The rectangle of an area on the screens as they are now.
  static QRect areaRect(Area area);
  // Puts the page on that area before it opens; while it is open it stays
  // there as the screens change (an area on a sub screen that has gone gives
  // way to the main screen, as the board does).
  void placeOn(Area area);

  void OnInitDialog();
  // Places the targets, crosses and progress bars for a page of W x H
  // pixels (the opening does it for the page's screen).
  void layOut(int W, int H);
  void StartFlash();
  void OnWBClicked(int nX, int nY);
  void OnWBPenLeftBoard();
  void SetBoardConnectStatus(int status);

  void GotoNextPoint(int x, int y);
  void GotoPrePoint();
  void OstrabelBoardGotoNextPoint(int x, int y);
  void InitFakeCalibrate();
  void FakeGotoNextPoint(int x, int y);
  void FakeGotoPrePoint();
  void Fake4GotoNextPoint(int x, int y);
  void Fake4GotoPrePoint();
  void SetHotkeyPictureInfo();

  void DrawTextInfo(QPainter* painter, int x, int y, QString text);
  void DrawNotifyInfo(QPainter* painter);
  void DrawCorrdinate(int index, QPainter* painter);
  void DrawFake4Coordinate(int index, QPainter* painter);
  void DrawFakeCoordinate(int index, QPainter* painter);
  void FakeHotkeyCalibrateNotify(QPainter* painter);
  void OstrabelBoardDrawPointEllipse(QPainter* painter);
  void OstrabelBoardDrawNotifyInfo(QPainter* painter);
  void OstrabelBoardDrawHotkey(QPainter* painter);

  // State read by the routing and the tests.
  int m_nQuitFlag = 0;
  tagPoint m_Pointsbuf[17] = {};
  tagPoint m_FakePointsbuf[27] = {};
  QRect m_rectTarget[11];
  QRect m_rectFakeTarget[21];
  int m_nAdjustCount = 0;
  int m_nPaintCount = 0;
  int m_nPrePointTop = 0;
  int m_nOldX = 0xFFFF, m_nOldY = 0xFFFF;
  int m_nCalibrateOK = 0;
  int m_nBoardConnectStatus = 0;
  int m_nEffectivePoints = 0;
  int m_nEffectiveX = 0, m_nEffectiveY = 0;
  int m_nPreX = 0, m_nPreY = 0;
  bool m_bShowProgress = false;
  bool m_bIsOstrabelBoard = false;
  int m_nFlashCount = 0;
  int m_nFlashSaveStatus = 0;
  int m_nOKPaintCount = 0, m_nQuitPaintCount = 0, m_nDisconnectPaintCount = 0;
  int m_nAutoCaliParamReady = 0;
  tagAutoCaliParamInfo m_stAutoCaliParam = {0, 0, 0, 0};
  int m_nScreenWidth = 0, m_nScreenHeight = 0;
  int m_nProgressX[19] = {}, m_nProgressY[19] = {};
  int m_nFakeProgressX[27] = {}, m_nFakeProgressY[27] = {};
  int m_nCrossHX1[11] = {}, m_nCrossHY1[11] = {}, m_nCrossHX2[11] = {}, m_nCrossHY2[11] = {};
  int m_nCrossVX1[11] = {}, m_nCrossVY1[11] = {}, m_nCrossVX2[11] = {}, m_nCrossVY2[11] = {};
  int m_nFakeCrossHX1[21] = {}, m_nFakeCrossHY1[21] = {}, m_nFakeCrossHX2[21] = {}, m_nFakeCrossHY2[21] = {};
  int m_nFakeCrossVX1[21] = {}, m_nFakeCrossVY1[21] = {}, m_nFakeCrossVX2[21] = {}, m_nFakeCrossVY2[21] = {};
  int m_nProgressWidth = 60, m_nProgressHeight = 10;
  int m_nIsOnlyLeftHotkey = 0, m_nIsOnlyRightHotkey = 0, m_nIsOnlyLevelHotkey = 0;
  QString m_szCalBasicPic, m_szCalLUpPic, m_szCalLDownPic, m_szCalRUpPic, m_szCalRDownPic, m_szCalBLeftPic,
      m_szCalBRightPic;
  QTimer* m_pFlashTimer = nullptr;
  QTimer* m_pSaveTimer = nullptr;
  QTimer* setFocusTimer = nullptr;
  QTimer* m_pFlashSaveTimer = nullptr;

  // The progress fill width of the current sample run (pixels).
  int progressFillWidth() const;
  // Further boards that the page's end takes out of calibrate state (the
  // no-driver entry switches every board).
  void setAlsoEndedPorts(const QList<int>& ports) { m_alsoEndedPorts = ports; }
  // True once the page's end steps have run.
  bool ended() const { return m_bEnded; }

  // What the last repaint drew, for checks of the page's layout: the box and
  // words of each page text, and each target's circle with its number's box.
  struct DrawnText {
    QRect box;
    QString text;
  };
  struct DrawnTarget {
    QRect circle;
    QRect number;
  };
  const QList<DrawnText>& drawnTexts() const { return m_drawnTexts; }
  const QList<DrawnTarget>& drawnTargets() const { return m_drawnTargets; }
  // The board's picture of a hotkey step and the step's progress bar, where
  // the last repaint put them (empty when it showed none).
  QRect pictureRect() const { return m_pictureRect; }
  QRect progressRect() const { return m_progressRect; }

 signals:
  // The page has ended (completed, quit, board gone, or closed from
  // outside); the application is hidden right after.
  void pageEnded();

 public slots:
  void SaveCalibrate();
  void CalibrateSetFocus();
  void CheckCalFlashSaveStatus();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void FlashCalibrate();
  // The screens changed while the page is open: the page moves onto its area
  // again and lays its targets out for the area's new size; the points taken
  // so far stay (each target keeps its share of the area).
  void followScreens();

 private:
  enum class EndReason { Quit, Disconnected, Completed };
  // The page's end steps, queued by the repaint that decides them.
  void endPage(EndReason reason);
  // One repaint of the completed state: the save (first), the threshold write.
  void completedRepaintSteps(bool first);
  void endCalibrateState(int port);
  void pushPrePoint(tagPoint* stack, int capacity, int x, int y);
  void popPrePoint(const tagPoint* stack);
  void completeNormalSequence(const char* function, int finalPaint);
  bool stepThroughBars(int first, int x, int y, const char* function, const char* flagName);
  void zeroPointsOfBarsWithoutKeys();
  // A hotkey step's notice: its text and place, the board's picture and
  // where the picture goes.
  struct HotkeyNotice {
    QString text;
    int x = 0, y = 0;
    QPixmap picture;
    QPoint at;
  };
  bool hotkeyNotice(int index, HotkeyNotice& notice) const;
  int hotkeyNoticeIndex() const;
  static QFont noticeFont();
  void drawHotkeyNotice(QPainter* painter, int index);
  void drawProgressBar(QPainter* painter, QPoint at);
  QRect progressPlace() const;
  bool freePlace(const QRect& box, QRect& place) const;
  // A target's coordinates beside it, moved as little as keeps them clear.
  void drawCoordinateText(QPainter* painter, int x, int y, const QString& text);
  // A target's circle with its number inside it, in type small enough to fit.
  void drawTarget(QPainter* painter, const QRect& circle, int number);
  int boardPort() const;
  bool barCheckPasses() const;
  bool leftKeys() const;
  bool rightKeys() const;
  bool levelKeys() const;
  bool extraPointsVariant() const;
  bool middleHotkeyVariant() const;
  const tagConnectInfo* board() const;
  const tagHotKeyInfo* hotkeys() const;
  void serverConfigPath(char (&path)[400]) const;

  tagPoint m_PrePointStack[18] = {};
  tagPoint m_FakePrePointStack[28] = {};
  int m_nSumX = 0, m_nSumY = 0;
  bool m_bBlinkPhase = false;
  double m_dTargetWidth = 20.0, m_dTargetHeight = 20.0;
  bool m_bEnded = false;
  bool m_bEndQueued = false;
  // Whether, and from which clock reading, a failed flash save is shown.
  bool m_bFlashFailureShown = false;
  int m_nFlashFailureShownAt = 0;
  // The mode the page opened in (g_nFakeCalibrate may change meanwhile).
  int m_nMode = 0;
  Area m_area = Area::MainScreen;
  QList<int> m_alsoEndedPorts;
  QList<DrawnText> m_drawnTexts;
  QList<DrawnTarget> m_drawnTargets;
  // The board's picture of this repaint (empty when none is shown).
  QRect m_pictureRect;
  // The progress bar of this repaint's step (empty when the step has none).
  QRect m_progressRect;
};
