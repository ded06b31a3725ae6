#pragma once
// The LAN board dialog: whether a LAN board is used and how its
// serial-to-Ethernet module is found, by its IPv4 address or by its MAC
// address. It shows what g_stLANParm holds, checks a typed address for form,
// Check looks the module up on the network at once (LanDeviceDetect_Start,
// nothing stored), Set stores the choice and the address (LAN/enableLan,
// LAN/IP, LAN/mac) and puts them into g_stLANParm, where the device scan's
// next LAN step finds them. Switching the choice shows the stored address
// again; typed text that was neither checked nor set is dropped. Closing
// (close button, Escape, the window's close button) clears the one-dialog
// flag. The search runs on the peers' worker (Gui/DialogKit/PeerWork) on a copy
// of the record, with Check disabled until its line is shown; the dialog
// answers meanwhile, and the port found is stored with the line.

#include <QDialog>

#include "Gui/DialogKit/OneDialogWindow.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QRegExpValidator;
class QStatusBar;
class QVBoxLayout;

class SetLanParam : public OneDialogWindow<QDialog> {
  Q_OBJECT

 public:
  SetLanParam();
  ~SetLanParam() override;

  void OnInitDialog();
  // The address area rebuilt for the selected choice from g_stLANParm.
  void UpdateView();

  QRadioButton* m_pUseLanIP = nullptr;
  QRadioButton* m_pUseLanMac = nullptr;
  QRadioButton* m_pNotUseLan = nullptr;
  QLabel* m_pIPLabel = nullptr;
  QLabel* m_pMacLabel = nullptr;
  QLineEdit* m_pIPEdit = nullptr;
  QLineEdit* m_pMacEdit = nullptr;
  QPushButton* m_pBtnSet = nullptr;
  QPushButton* m_pBtnClose = nullptr;
  QPushButton* m_pBtnCheck = nullptr;
  QHBoxLayout* m_pIPLayout = nullptr;
  QHBoxLayout* m_pMacLayout = nullptr;
  QVBoxLayout* m_pLeftLayout = nullptr;
  QVBoxLayout* m_pRightLayout = nullptr;
  QVBoxLayout* m_pAddressLayout = nullptr;
  QHBoxLayout* m_pMainLayout = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* m_pStatusLabel = nullptr;
  QRegExpValidator* m_pIPValidator = nullptr;
  QRegExpValidator* m_pMacValidator = nullptr;
  bool m_bUseLan = false;

 public slots:
  void DealWithNotUseLantoggled(bool checked);
  void DealWithUseLanIPtoggled(bool checked);
  void DealWithUseLanMactoggled(bool checked);
  // 0 module found, 1 not found, -1 address missing or malformed.
  // -1 the address was refused (its line shown), 0 the search was started.
  int DealWithCheck();
  // 0 stored, -1 address missing or malformed (the choice is stored anyway).
  int DealWithSet();

 private:
  // Captions, edits (with new validators) and the two rows, from g_stLANParm.
  void buildAddressRows();
  // Hides the widgets of the address rows that are not in the area.
  void hideRowsNotShown();
  // Deletes the address rows that are not in the address area.
  void deleteHiddenRows();
  // The address of the checked choice: false with its error line when it is
  // empty or malformed.
  bool addressValid();
  // The checked choice's address into g_stLANParm (after addressValid).
  void takeAddress();
};
