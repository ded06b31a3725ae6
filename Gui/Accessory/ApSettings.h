#pragma once
// The access-point settings dialog: the 2.4 GHz and 5 GHz network names and
// passwords, this computer's LAN address and the NDEF text, for the
// access-point box and the NFC tag. What it does depends on g_nIsAPNFC:
//   1 (external box): the box's values are fetched at opening and changed
//     values are sent to the box at set; a set the box did not take ends there
//     (error line 710 + 546): the record keeps what the box holds, and neither
//     the tag nor the apply step gets credentials the box never took;
//   2 (local Wi-Fi): the values live in serverconfig.dat only; the box address
//     and the NDEF row are hidden and the LAN address can be edited.
// Opening and every set write g_stAPParm to the NFC tag; every set is followed
// by the apply step (the box applies, and is probed 50 ticks later). Every way
// out (cancel, the close button, Escape) clears g_gui_nWindowOpened.
// The box's exchanges run on the peers' worker (Gui/DialogKit/PeerWork): the
// dialog is painted and answers while the box is silent; Set is disabled
// while the box is asked. g_stAPParm is written under AP_ParamLock().

#include <QDialog>
#include <QString>
#include <functional>

#include "Base/AccessoryRecords.h"
#include "Gui/DialogKit/OneDialogWindow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWidget;
class ipLine;

class Ui_SetAP {
 public:
  QWidget* widget = nullptr;  // the left column of page buttons
  QPushButton* pushButton_wifi = nullptr;
  QPushButton* pushButton_5G = nullptr;
  QPushButton* pushButton_ip = nullptr;
  QStackedWidget* stackedWidget = nullptr;
  QWidget* page = nullptr;
  QWidget* page_2 = nullptr;
  QWidget* page_3 = nullptr;
  QWidget* page_4 = nullptr;
  QLabel* apIPLabel = nullptr;
  ipLine* apIpEdit = nullptr;
  QLabel* labelIP = nullptr;
  ipLine* iplineEdit = nullptr;
  QLabel* ndefLabel = nullptr;
  QLineEdit* ndefEdit = nullptr;
  QLabel* showPicLabel = nullptr;
  QPushButton* returnButton = nullptr;
  QLabel* tipsLabel = nullptr;
  QLabel* labelSSID_5G = nullptr;
  QLineEdit* lineEditSSID_5G = nullptr;
  QLabel* labelPwd_5G = nullptr;
  QLineEdit* lineEditPwd_5G = nullptr;
  QCheckBox* showPswBox_2 = nullptr;
  QLabel* labelSSID = nullptr;
  QLineEdit* lineEditSSID = nullptr;
  QLabel* labelPwd = nullptr;
  QLineEdit* lineEditPwd = nullptr;
  QCheckBox* showPswBox = nullptr;
  QLabel* labelStatus = nullptr;
  QProgressBar* progressBar = nullptr;
  QPushButton* setBtn = nullptr;
  QPushButton* pushButtonCancel = nullptr;
  QPushButton* markButton = nullptr;

  void setupUi(QDialog* dialog);
  void retranslateUi(QDialog* dialog);
};

// Periods of the dialog's timers in milliseconds; tests shorten them through
// SetAP::times(), dialogs made later take the values of that moment.
struct ApSettingsTimes {
  int nfcPollMs = 1000;
  int progressTickMs = 1000;
};

class SetAP : public OneDialogWindow<QDialog> {
  Q_OBJECT

 public:
  explicit SetAP(QWidget* parent = nullptr);
  ~SetAP() override;

  static ApSettingsTimes& times();

  void OnInitWidget();
  void GetValue();
  // 0 the entries were taken, -1 an entry was refused (its error line shown).
  int CheckInput();
  void InitParamString(tagAPParam& rec);
  void ApplyAPParam();
  void SetAPParamToNFC();

  Ui_SetAP* ui = nullptr;
  QString strIP;
  QString strPasswd;
  QString strSSID;
  QString strPasswd_5G;
  QString strSSID_5G;
  QString strNdef;
  QString strApIP;
  QTimer* m_pNfcTimer = nullptr;
  QTimer* m_pProgressTimer = nullptr;

 public slots:
  void on_setBtn_clicked();
  void slotUpdateProgressBarTimeout();
  void SlotSetToNFCStatus();
  void on_showPswBox_clicked(bool checked);
  void on_showPswBox_2_clicked(bool checked);
  void on_lineEditPwd_editingFinished();
  void on_lineEditPwd_5G_editingFinished();
  void on_returnButton_clicked();
  // A page button shows its page and takes the pages' colour.
  void SlotChangeButtonSkin();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showLine(bool ok, const QString& text);
  // The box's answer to a set or an apply: okText, or that the box did not
  // take it (710 + 546).
  void showBoxAnswer(int rc, const QString& okText);
  // request runs on the peers' worker with a copy of rec, wiped afterwards
  // (it holds the passwords); done gets its code while this dialog exists.
  void askBox(tagAPParam rec, int (*request)(tagAPParam*), std::function<void(int)> done);
  // The tag write's line: below a failure already shown, else in its place.
  void showTagLine(bool ok, const QString& text);
  // The checked entries into the record, then the tag write and the apply.
  void takeEntries();
  void warnShortPassword(QLineEdit* edit);

  ApSettingsTimes times_;
  bool deferTagWrite_ = false;
};
