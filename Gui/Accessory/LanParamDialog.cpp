/*
 * Lets the user choose whether a LAN board is not used, found by IP or found by MAC address, and
 * edits the address that goes with the choice. g_stLANParm is the shared record: the dialog is
 * filled from it, and Check and Set write to it. A change of choice goes through UpdateView, which
 * throws both address rows away and builds them again from the record. Check searches for the
 * board on the peers' worker and stores the port it finds; Set saves mode and address to
 * serverconfig.dat without a search. Both pass the text through addressValid before takeAddress
 * copies it.
 */
#include "Gui/Accessory/LanParamDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QSettings>
#include <QStatusBar>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Lan/LanBoard.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "Settings/IniFile.h"

namespace {

// Four numbers from 0 to 255 with dots between. 250 to 255 and 200 to 249 have their own branches,
// the third takes up to 199 and allows leading zeros. Example: 256 fits no branch whole, as
// 25[0-5] stops at the 6 and the third branch takes only two digits after a leading 2.
const char kIpPattern[] = "((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)";
// Six pairs of hex digits in either case, joined by hyphens; colons are not accepted. takeAddress
// splits at the same hyphen, so the two must change together.
const char kMacPattern[] =
    "[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}";
constexpr int kCheckConnectMs = 1000;

// These numbers are stored in g_stLANParm.enableLan and under LAN/enableLan, so changing one would
// give saved settings another meaning.
enum LanMode { kNotUsed = 0, kByIp = 1, kByMac = 2 };

// Reads exactly six bytes. Bytes 0, 26 and 255 come out as 00-1A-FF, the form kMacPattern accepts,
// so an address that was not edited passes the check.
QString macText(const uint8_t* mac) {
  return QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace

SetLanParam::SetLanParam() : OneDialogWindow(nullptr) { OnInitDialog(); }

// Widgets, validators and the layouts in the dialog's layout are Qt children
// and go with it; an address row not in the area has no owner but this.
SetLanParam::~SetLanParam() { deleteHiddenRows(); }

// A row inside m_pAddressLayout belongs to that layout and is left alone; a row outside it is
// deleted here. The members are not reset, so the caller must rebuild the rows at once or be the
// destructor.
void SetLanParam::deleteHiddenRows() {
  for (QHBoxLayout* row : {m_pIPLayout, m_pMacLayout}) {
    if (row != nullptr && m_pAddressLayout->indexOf(row) < 0) delete row;
  }
}

// Makes both rows whatever the choice is, filled from g_stLANParm. Text typed but not yet taken by
// Check or Set is therefore gone after a change of choice. The two row layouts start without an
// owner; the caller adds at most one of them to the address area.
void SetLanParam::buildAddressRows() {
  m_pIPLabel = new QLabel("IP", this);
  m_pIPLabel->setFixedWidth(50);
  m_pMacLabel = new QLabel("Mac", this);
  m_pMacLabel->setFixedWidth(50);
  m_pIPEdit = new QLineEdit(this);
  m_pIPEdit->setFixedWidth(110);
  // The validator limits what can be typed but lets an unfinished address stand, so addressValid
  // still has to match the whole text later.
  m_pIPValidator = new QRegExpValidator(QRegExp(kIpPattern, Qt::CaseSensitive), this);
  m_pIPEdit->setValidator(m_pIPValidator);
  m_pIPEdit->setText(tessaly::settings::fromSystem(g_stLANParm.IP, sizeof g_stLANParm.IP));
  m_pMacEdit = new QLineEdit(this);
  m_pMacEdit->setFixedWidth(110);
  m_pMacValidator = new QRegExpValidator(QRegExp(kMacPattern, Qt::CaseSensitive), this);
  m_pMacEdit->setValidator(m_pMacValidator);
  const QString mac = macText(g_stLANParm.mac);
  LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  szMac == %s", mac.toLatin1().constData());
  m_pMacEdit->setText(mac);
  m_pIPLayout = new QHBoxLayout();
  m_pIPLayout->addWidget(m_pIPLabel);
  m_pIPLayout->addWidget(m_pIPEdit);
  m_pIPLayout->addStretch();
  m_pMacLayout = new QHBoxLayout();
  m_pMacLayout->addWidget(m_pMacLabel);
  m_pMacLayout->addWidget(m_pMacEdit);
  m_pMacLayout->addStretch();
}

void SetLanParam::OnInitDialog() {
  m_pNotUseLan = new QRadioButton(GetLocalStr(535), this);
  m_pUseLanIP = new QRadioButton(GetLocalStr(536), this);
  m_pUseLanMac = new QRadioButton(GetLocalStr(537), this);
  // Checked before the connections are made: building runs no slot. A stored
  // value outside 0..2 checks nothing and leaves Check disabled.
  const int mode = g_stLANParm.enableLan;
  if (mode == kNotUsed) m_pNotUseLan->setChecked(true);
  if (mode == kByIp) m_pUseLanIP->setChecked(true);
  if (mode == kByMac) m_pUseLanMac->setChecked(true);
  // Kept in step with the choice by the toggled slots. The answer to a search reads it to decide
  // whether Check may be enabled again.
  m_bUseLan = mode == kByIp || mode == kByMac;

  buildAddressRows();
  m_pBtnCheck = new QPushButton(GetLocalStr(564), this);
  m_pBtnCheck->setFixedHeight(30);
  m_pBtnCheck->setEnabled(m_bUseLan);
  m_pBtnSet = new QPushButton(GetLocalStr(478), this);
  m_pBtnSet->setFixedHeight(30);
  m_pBtnClose = new QPushButton(GetLocalStr(10), this);
  m_pBtnClose->setFixedHeight(30);
  m_pStatusBar = new QStatusBar(this);
  // The window's size is fixed: no grip to offer a resize.
  m_pStatusBar->setSizeGripEnabled(false);
  m_pStatusLabel = new QLabel(m_pStatusBar);
  m_pStatusLabel->setObjectName("m_pStatusLabel");
  m_pStatusLabel->setTextFormat(Qt::RichText);
  m_pStatusBar->addWidget(m_pStatusLabel, 1);
  WrapStatusLine(m_pStatusLabel);

  m_pAddressLayout = new QVBoxLayout();
  // Adding the row hands it over to the address area. The other row, or both when no address is
  // used, stays outside and is left to deleteHiddenRows.
  if (mode == kByIp) m_pAddressLayout->addLayout(m_pIPLayout);
  if (mode == kByMac) m_pAddressLayout->addLayout(m_pMacLayout);
  // Needs both rows and the address area to exist, so it can't move further up.
  hideRowsNotShown();
  m_pLeftLayout = new QVBoxLayout();
  m_pLeftLayout->addWidget(m_pNotUseLan);
  m_pLeftLayout->addWidget(m_pUseLanIP);
  m_pLeftLayout->addWidget(m_pUseLanMac);
  m_pLeftLayout->addStretch();
  m_pLeftLayout->addLayout(m_pAddressLayout);
  m_pLeftLayout->addStretch();
  m_pRightLayout = new QVBoxLayout();
  m_pRightLayout->addStretch();
  m_pRightLayout->addWidget(m_pBtnCheck);
  m_pRightLayout->addStretch();
  m_pRightLayout->addWidget(m_pBtnSet);
  m_pRightLayout->addStretch();
  m_pRightLayout->addWidget(m_pBtnClose);
  m_pMainLayout = new QHBoxLayout();
  m_pMainLayout->addLayout(m_pLeftLayout);
  m_pMainLayout->addLayout(m_pRightLayout);
  // The status line runs under both columns: as it grows, the window grows
  // below the rows, which keep their place.
  auto* outer = new QVBoxLayout();
  outer->addLayout(m_pMainLayout);
  outer->addWidget(m_pStatusBar);
  setLayout(outer);

  connect(m_pBtnCheck, &QPushButton::clicked, this, &SetLanParam::DealWithCheck);
  connect(m_pBtnSet, &QPushButton::clicked, this, &SetLanParam::DealWithSet);
  connect(m_pBtnClose, &QPushButton::clicked, this, &QWidget::close);
  connect(m_pNotUseLan, &QRadioButton::toggled, this, &SetLanParam::DealWithNotUseLantoggled);
  connect(m_pUseLanIP, &QRadioButton::toggled, this, &SetLanParam::DealWithUseLanIPtoggled);
  connect(m_pUseLanMac, &QRadioButton::toggled, this, &SetLanParam::DealWithUseLanMactoggled);
  // 400 x 200, or what the choices' texts ask in a longer language.
  const QSize least = outer->totalMinimumSize();
  setFixedSize(std::max(400, least.width()), std::max(200, least.height()));
}

// Rebuilds the address area for the choice now checked. Hidden rows must be deleted before the
// area is emptied: once taken out, the shown row would count as hidden too and be deleted twice.
void SetLanParam::UpdateView() {
  // Taking the shown row out of the area and deleting it leaves its widgets
  // with the dialog; they go next, and so does the row that was not shown.
  deleteHiddenRows();
  while (QLayoutItem* item = m_pAddressLayout->takeAt(0)) delete item;
  // The widgets and validators are children of the dialog, not of the rows. Without these deletes,
  // each change of choice would leave another set behind until the dialog closes.
  delete m_pIPLabel;
  delete m_pIPEdit;
  delete m_pMacLabel;
  delete m_pMacEdit;
  delete m_pIPValidator;
  delete m_pMacValidator;
  buildAddressRows();
  // With no address choice checked, the area stays empty and hideRowsNotShown hides both rows.
  if (m_pUseLanIP->isChecked()) {
    m_pAddressLayout->addLayout(m_pIPLayout);
  } else if (m_pUseLanMac->isChecked()) {
    m_pAddressLayout->addLayout(m_pMacLayout);
  }
  hideRowsNotShown();
}

void SetLanParam::hideRowsNotShown() {
  // The widgets of a row outside the area are still the dialog's children:
  // shown with it they would sit over the choices.
  const bool ipShown = m_pAddressLayout->indexOf(m_pIPLayout) >= 0;
  const bool macShown = m_pAddressLayout->indexOf(m_pMacLayout) >= 0;
  m_pIPLabel->setVisible(ipShown);
  m_pIPEdit->setVisible(ipShown);
  m_pMacLabel->setVisible(macShown);
  m_pMacEdit->setVisible(macShown);
}

// A change of choice fires toggled twice, once for the button going off and once for the one going
// on. Acting only on the second rebuilds the rows once; moving from IP to MAC does its work in the
// MAC slot alone.
void SetLanParam::DealWithNotUseLantoggled(bool checked) {
  if (!checked) return;
  m_bUseLan = false;
  m_pBtnCheck->setEnabled(false);
  UpdateView();
}

void SetLanParam::DealWithUseLanIPtoggled(bool checked) {
  if (!checked) return;
  m_bUseLan = true;
  m_pBtnCheck->setEnabled(true);
  UpdateView();
}

void SetLanParam::DealWithUseLanMactoggled(bool checked) {
  if (!checked) return;
  m_bUseLan = true;
  m_pBtnCheck->setEnabled(true);
  UpdateView();
}

// Checks only the address of the checked choice and puts the reason for a refusal in the status
// line. With neither address choice checked there is nothing to test and the result is true.
bool SetLanParam::addressValid() {
  struct Rule {
    QRadioButton* choice;
    QLineEdit* edit;
    const char* pattern;
    QString emptyText, malformedText;
  };
  const Rule rules[] = {
      {m_pUseLanIP, m_pIPEdit, kIpPattern, GetLocalStr(509), GetLocalStr(511)},
      {m_pUseLanMac, m_pMacEdit, kMacPattern, GetLocalStr(538), GetLocalStr(539)},
  };
  for (const Rule& r : rules) {
    if (!r.choice->isChecked()) continue;
    const QString text = r.edit->text();
    // Tested before the pattern, which an empty text would fail as well, so that a missing address
    // gets its own message.
    if (text.isEmpty()) {
      m_pStatusLabel->setText(FormatErrString(r.emptyText));
      return false;
    }
    // exactMatch asks for the whole text to fit: 192.168.1 can stand in the field while typing but
    // is refused here.
    if (!QRegExp(r.pattern, Qt::CaseSensitive).exactMatch(text)) {
      m_pStatusLabel->setText(FormatErrString(r.malformedText));
      return false;
    }
  }
  return true;
}

// Call it only after addressValid has returned true, as it does no checking itself. Only the
// address of the checked choice is written; the other one in the record stays as it was.
void SetLanParam::takeAddress() {
  if (m_pUseLanIP->isChecked()) {
    // Whole, terminated: a shorter address leaves nothing of the longer one.
    tessaly::settings::copyToField(g_stLANParm.IP, sizeof g_stLANParm.IP, m_pIPEdit->text());
  } else if (m_pUseLanMac->isChecked()) {
    // Each part is read as hex: 0A-1B gives the bytes 10 and 27. The loop is bounded by both the
    // six bytes of the record and the number of parts.
    const QStringList parts = m_pMacEdit->text().split('-');
    for (int i = 0; i < 6 && i < parts.size(); ++i) g_stLANParm.mac[i] = static_cast<uint8_t>(parts[i].toUInt(nullptr, 16));
  }
}

// Returns 0 once the search is handed over, not when a board is found; the outcome appears later
// in the status line. -1 means no search was begun.
int SetLanParam::DealWithCheck() {
  static const char* f = "DealWithCheck";
  // Check is disabled while the not-used choice is selected.
  if (!m_pUseLanIP->isChecked() && !m_pUseLanMac->isChecked()) return -1;
  // The lookup mode changes in memory before the address is looked at.
  const bool byIp = m_pUseLanIP->isChecked();
  g_stLANParm.enableLan = byIp ? kByIp : kByMac;
  if (!addressValid()) return -1;
  takeAddress();
  // Stays disabled until the answer comes or another address choice enables it.
  m_pBtnCheck->setEnabled(false);
  // The search takes a copy: Set may change the record meanwhile. The port it
  // finds is stored here, on the GUI thread.
  struct Found {
    // Anything but 0 counts as not found, so the result starts as a failure.
    int result = 1;
    int port = 0;
  };
  const tagLANParm checked = g_stLANParm;
  // The first function runs on the worker and touches only its own copy of the record; the second
  // gets its result and may use the widgets. byIp is captured so that the message names the kind
  // of search that was made, even if the choice has changed since.
  peerwork::call<Found>(
      this,
      [checked] {
        Found found;
        found.result = LanDeviceDetect_Start(&checked, kCheckConnectMs, &found.port);
        return found;
      },
      [this, byIp](Found found) {
        // Not simply true: the user may have switched to the not-used choice during the search,
        // and Check must then stay disabled.
        m_pBtnCheck->setEnabled(m_bUseLan);
        if (found.result == 0) {
          // Stored on success only; after a failed search the record keeps its earlier port.
          g_stLANParm.port = found.port;
          LogToDebugFile(DBG_GUI, f, 6, "  LanDeviceDetect OK! enableLan(%d)", g_stLANParm.enableLan);
          m_pStatusLabel->setText(FormatOKString(GetLocalStr(byIp ? 572 : 573)));
        } else {
          LogToDebugFile(DBG_GUI, f, 3, "  LanDeviceDetect failed! enableLan(%d)", g_stLANParm.enableLan);
          m_pStatusLabel->setText(FormatErrString(GetLocalStr(byIp ? 574 : 575)));
        }
      });
  return 0;
}

// Saves the choice first and its address only if valid. A refused address gives -1, yet the new
// mode is already in the record and among the settings.
int SetLanParam::DealWithSet() {
  m_pStatusLabel->clear();
  char path[400];
  std::snprintf(path, sizeof path, "%s/serverconfig.dat", g_szConfigPath);
  // Must be matched by the FILE_ATTR_AFTER_WRITE call at the end, so a refused address sets result
  // instead of returning early.
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  tessaly::settings::IniFile file(QString::fromLocal8Bit(path), tessaly::settings::Codec::System,
                                  tessaly::settings::IniFile::ReadWrite);
  QSettings& settings = file.settings();
  int mode = kByMac;
  if (m_pNotUseLan->isChecked()) {
    mode = kNotUsed;
  } else if (m_pUseLanIP->isChecked()) {
    mode = kByIp;
  }
  g_stLANParm.enableLan = mode;
  settings.setValue("LAN/enableLan", mode);
  int result = 0;
  // When the LAN is not used, the address fields are not looked at, and the addresses in the
  // record and the settings stay for a later change back.
  if (mode != kNotUsed) {
    if (addressValid()) {
      if (mode == kByIp)
        settings.setValue("LAN/IP", m_pIPEdit->text());
      else
        settings.setValue("LAN/mac", m_pMacEdit->text());  // as typed
      // Brings the record in line with the text just put in the settings.
      takeAddress();
    } else {
      result = -1;
    }
  }
  // On a refusal addressValid has already written its message, which must not be overwritten here.
  if (result == 0) m_pStatusLabel->setText(FormatOKString(GetLocalStr(498)));
  QString why;
  // Runs after a refused address too, since the mode has changed. A failed save is logged and
  // leaves the result as it is.
  if (!file.save(&why))
    LogToDebugFile(DBG_GUI, "DealWithSet", 3, "saving %s failed: it %s", path, why.toLocal8Bit().constData());
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  return result;
}
