#pragma once
// The settings window: a tree of pages on the left, the selected page on the
// right and Default, OK, Cancel and Apply below. The constructor loads the
// general and special pages from the settings globals; OK and Apply copy the
// controls back and run the save sequence (settings file, proximity threshold,
// language code, tray menu); Default reloads the factory copy into the live
// globals; Cancel, Esc and the close button leave without saving. The
// production and factory pages are built hidden and nothing loads or saves
// them. A closed window deletes itself from the event loop. GUI thread only.

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPair>

#include "Gui/DialogKit/OneDialogWindow.h"

class QComboBox;
class QGroupBox;
class PageScrollArea;
class QLineEdit;
class QRegExpValidator;
class QScrollArea;
class QScrollBar;
class QSlider;
class QTimer;
class QTreeWidgetItem;
class Ui_SetConfig;

class SetConfigDetail : public OneDialogWindow<QMainWindow> {
  Q_OBJECT

 public:
  explicit SetConfigDetail(QWidget* parent = nullptr);
  ~SetConfigDetail() override;

  // Loads the general and special pages from the settings globals.
  void OnInitWidget();
  // The save sequence of OK and Apply.
  void ManageParamSave();

  // The production and factory pages: their loaders and savers exist but
  // nothing in the window calls them.
  void OnInitManufactureCfgWidget();
  void SaveManufactureCfg();
  void OnInitProductCfgWidget();
  void SaveProductCfg();
  // Key count of a hotkey-count row (0 for a row not in the table).
  int GetHotkeyNum(int row) const;
  // Makes current the lowest row whose key count is count, row 0 when none.
  void SetHotkeyComboBoxIndex(QComboBox* box, int count);

  // Poll interval and give-up time of the sleep-parameter write (1000 ms and
  // 120000 ms unless changed).
  void SetSleepParmTimings(int pollMs, int giveUpMs);

 private slots:
  void on_browseAppPathBtn_clicked();
  void on_cloudPathScanBtn_clicked();
  void on_selectAppScanBtn_clicked();
  void on_applyBtn_clicked();
  void on_cancelBtn_clicked();
  void on_defaultBtn_clicked();
  void on_netBoardComboBox_currentIndexChanged(int index);
  void on_openMTCheckBox_stateChanged(int state);
  void on_okBtn_clicked();
  void SliderValueChanged(int value);
  void on_apSettingBox_currentIndexChanged(int index);
  void ScrollBarValueChanged(int value);
  void on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void SlotPortButtonGroupClicked(int id);
  void on_burnnerButton_clicked();
  void SlotTimerOut();
  void SlotCloseTimer();
  void SlotTuiocurrentIndexChanged(int index);

 private:
  void InitVariable();
  void OnInitGeneralCfgWidget();
  void SaveGeneralCfg();
  void OnInitSpecialCfgWidget();
  void SaveSpecialCfg();
  void InitParameter();
  // Groups as large as their texts ask, the tree as wide as its longest
  // entry, and the window as large as its frame's layout then asks (at least
  // the form's size); the status lines of the groups wrap and grow their
  // groups downward.
  void FitPagesToTexts();
  void SetFlagValue(QList<bool>& flags, int index);
  void SetGroupBoxStyle();
  // The shortcut group's rule: shown with its tree item for customer code 10.
  void ApplyShortcutGroupRule();
  // Asks for a file starting at current; true with the chosen path's bytes
  // when they fit capacity - 1 (a longer path is logged and refused).
  bool BrowsePath(const char* function, const char* current, size_t capacity, const char* cancelLine,
                  QByteArray& chosen);
  void TakeAccessPointParams();
  // The network board's port, IP and MAC from their editors.
  void SaveLanParams();
  // TUIO port and address, then the server stopped or restarted.
  void SaveTuioParams();

  Ui_SetConfig* ui = nullptr;
  QRegExpValidator* m_pValidator = nullptr;
  QMap<QSlider*, QPair<QLineEdit*, int*> > m_mapSliderEdit;
  QMap<int, int> m_mapHotkeyNum;
  QList<int> m_listKeyScheme;
  QList<QGroupBox*> m_listGroupBox;
  QMap<QScrollBar*, int> m_mapScrollBarPage;
  QList<bool> m_listGeneralFlag;
  QList<bool> m_listSpecialFlag;
  QList<bool> m_listManufactureFlag;
  QList<bool> m_listProductFlag;
  // Each child item of the tree and its group box.
  QMap<QTreeWidgetItem*, QGroupBox*> m_mapItemGroupBox;
  QList<QTreeWidgetItem*> m_listTopItem;
  QMap<QTreeWidgetItem*, QPair<QScrollArea*, int> > m_mapItemScrollArea;
  QList<PageScrollArea*> m_listScrollArea;
  // Set while a tree choice scrolls its page: the scroll handler keeps out.
  bool m_bChoosingInTree = false;
  // Set while the tree follows a page that moved to show a control taking
  // the focus: the choice frames the group and leaves the page where it is.
  bool m_bFollowingFocus = false;
  QTimer* m_timerSleepParm = nullptr;
  // One give-up per window, restarted by each accepted press, so an earlier
  // press never ends a later write's poll.
  QTimer* m_timerGiveUp = nullptr;
  int m_nSleepPollMs = 1000;
};
