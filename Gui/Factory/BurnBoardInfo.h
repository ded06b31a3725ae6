#pragma once
// The production page: the factory dialog on which a technician programs one
// board attached over USB HID. It detects the board, offers the family's
// default entries (boardinfo.dat), takes the serial number, writes the board
// information, leads through the factory calibrations and the burn step
// (unplug and replug the USB line), and writes the hotkeys last. With
// reading enabled (COMMON/readflash 1) it is a read-back page instead.
//
// Nothing in the service opens it: whoever does stops the scan and the
// connections, reads both data files once, creates the page, sets the
// one-dialog flag and shows it. While it exists the page is the main
// window's production-page pointer and holds the flash-mode flag at 1, so
// that calibration points reach the factory pages; closing clears both.
//
// Every exchange with the board runs on the peers' worker, off the GUI
// thread: the detection, the information write, the connection for
// calibration that may follow it, the hotkey write and the read-back. The
// page goes on painting and answering meanwhile; the buttons that open the
// board and the inputs its records come from wait for the step, and the step
// works on copies of the records, taken when it starts. A flash step is
// started by a 100 ms single-shot timer after its status line is shown. The
// USB line waits poll every 100 ms, and closing the page ends them. Quit
// closes the page at once and stops the local TCP service and the board
// connections on the worker, after any step still there; the close restarts
// the scan only after whatever the worker still runs.

#include <QDialog>
#include <QString>
#include <functional>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
#include "Gui/DialogKit/OneDialogWindow.h"
#include "Gui/Factory/ProductionPage.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QTimer;
class QVBoxLayout;
class HotkeyCalibrate;

class BurnBoardInfo : public OneDialogWindow<QDialog>, public ProductionPageCalls {
  Q_OBJECT

 public:
  // Values of SetButtonStatus.
  enum button_type { BTN_DETECT = 0, BTN_WRITE = 1, BTN_CALIBRATE = 2, BTN_QUIT = 3, BTN_READ = 4, BTN_BURN = 5,
                     BTN_MULTICALIBRATE = 6 };
  // Values of SetLineEditStatus.
  enum lineedit_type { EDIT_BOARDTYPE = 0, EDIT_SERIALNUM = 1 };

  explicit BurnBoardInfo(QWidget* parent = nullptr);
  ~BurnBoardInfo() override;

  // ProductionPageCalls: what the factory calibration pages call.
  void SetButtonStatus(int button, bool enabled) override;
  bool IsHotkeyCoordValid() override;
  void SetNoDriverRealKeyInfo() override;

  bool IsHotkeyCoordAllZero();
  void SetLineEditStatus(int edit, bool readOnly);

  // Display helpers (0 success; -1/-2 for a null argument, logged).
  int SetSubTypeInfo(int boardType);
  int SetBoardTypeInfo();
  int GetBoardInfo(int boardType, tagBoardInfo* record);
  int SetHotkeyInfo(int left, int right, int bottom);
  int SetCommonInfo(tagBoardInfo* record, QTextEdit* edit);
  int SetIrUniqueInfo(tagBoardInfo* record, QTextEdit* edit);
  int SetEmUniqueInfo(tagBoardInfo* record, QTextEdit* edit);
  int SetOtUniqueInfo(tagBoardInfo* record, QTextEdit* edit);
  int SetEiUniqueInfo(tagBoardInfo* record, QTextEdit* edit);
  int SetMultiIrUniqueInfo(tagBoardInfo* record, QTextEdit* edit);
  int SetCapUniqueInfo(tagBoardInfo* record, QTextEdit* edit);
  int SetOtherInfo(QString name, int value, QTextEdit* edit);
  int SetOtherInfoString(QString name, const char* value, QTextEdit* edit);
  int ClearData();
  int ClearBoardTypeData();
  int ClearSubtypeData();
  int SetStatusBarText(QString text);
  int CheckSerialNum();
  int CreateHotkeyCalibrate();

 public slots:
  int SetBoardDetailInfo();
  int ResetInfo(int index);
  int DealWithQuit();
  int RefreshStatusText();
  int DealWithWriteDefaultParam();
  int DealWithWrite();
  int DealWithSerialNum(const QString& text);
  int DealWithIsNeedSN(int state);
  int DealWithCalibrate();
  int DealWithMultiCalibrate();
  int DealWithBurn();
  int DealWithWriteHotkey();
  int DealWithRead();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnInitDialog();
  bool readingEnabled() const;
  // The unique lines of a family into edit; readBack picks the read-back
  // column (some families show none there).
  void appendUniqueInfo(int boardType, tagBoardInfo* record, QTextEdit* edit, bool readBack);
  void stopTimers();
  void leaveFlashMode();
  void fitWidthToTexts();
  // One step of a burn's line wait, run by poll's timer: until the USB line
  // is present (or absent) it polls again; then it says so in the status
  // line and starts next. step names the wait in the log, once a wait.
  void waitForUsbLine(const char* step, QTimer* poll, bool present, QTimer* next);
  // Runs a step that exchanges with the board on the peers' worker. The
  // buttons that open the board and the inputs its records come from wait
  // meanwhile; done has work's result once they are given back, and only
  // while the page exists.
  template <typename R>
  void onBoard(std::function<R()> work, std::function<void(R)> done);
  // The steps' results on the page.
  void showDetection(int result, int boardType);
  void showInformationWritten(int code, const tagBoardInfo& written);
  void showHotkeysWritten(int result);
  void showReadBack(int result);

 public:
  // Widgets, in the order the page declares them; public for the tests.
  QPushButton* m_pBtnDetect = nullptr;
  QComboBox* m_pSubTypeCombo = nullptr;
  QPushButton* m_pBtnWriteInfo = nullptr;
  QPushButton* m_pBtnQuit = nullptr;
  QHBoxLayout* m_pSerialNumLayout = nullptr;
  QHBoxLayout* m_pMainLayout = nullptr;
  QLabel* m_pLeftKeyLabel = nullptr;
  QLabel* m_pRightKeyLabel = nullptr;
  QLabel* m_pBottomKeyLabel = nullptr;
  QLabel* m_pSerialNumLabel = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QTextEdit* m_pDefaultInfoEdit = nullptr;
  QLineEdit* m_pSerialNumEdit = nullptr;
  QLabel* m_pBoardTypeLabel = nullptr;
  QLineEdit* m_pBoardTypeEdit = nullptr;
  QHBoxLayout* m_pBoardTypeLayout = nullptr;
  QPushButton* m_pBtnCalibrate = nullptr;
  QLabel* m_pStatusLabel = nullptr;
  QPushButton* m_pBtnRead = nullptr;
  QPushButton* m_pBtnBurn = nullptr;
  QTextEdit* m_pReadInfoEdit = nullptr;
  QHBoxLayout* m_pInfoLayout = nullptr;
  QVBoxLayout* m_pLeftLayout = nullptr;
  QVBoxLayout* m_pButtonLayout = nullptr;
  QHBoxLayout* m_pKeyCountLayout = nullptr;
  QPushButton* m_pBtnMultiCalibrate = nullptr;
  QCheckBox* m_pNeedSNCheck = nullptr;
  bool m_bHotkeyByCalibration = true;
  bool m_bSNSaved = false;
  tagPoint m_astHotkeyPoints[6] = {};
  char m_szSavedSN[30] = {};
  QTimer* m_pWriteHotkeyTimer = nullptr;
  QTimer* m_pLineOnTimer = nullptr;
  QTimer* m_pLineOffTimer = nullptr;
  QTimer* m_pWriteTimer = nullptr;
  HotkeyCalibrate* m_pHotkeyCalibrate = nullptr;

 private:
  // The line wait in progress logs its name once, not at every poll.
  bool m_bLineWaitLogged = false;
};
