/*
 * Copies calibration points between a board's connection slot, the preset table g_stBoardCalInfo
 * and serverconfig.dat. Saving reads the points from g_cPool, puts them with a name into the table
 * and writes them to a ClassN group; applying goes the other way, from the table into the pool and
 * then into a PointInfoN group. A shared base builds the places, buttons and status line, and each
 * dialog calls layOut from its own constructor once its extra widgets exist. The chosen radio
 * reaches both through the virtual choose, which keeps the index that save and apply use.
 */
#include "Gui/Calibration/CalibrationPresets.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/MainWindow.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Pub/ConnectPool.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "Settings/IniFile.h"

namespace {

// The preset's name is kept in the entry's SN field as text in the system encoding, so it is
// converted here for display.
QString presetName(int place) {
  return tessaly::settings::fromSystem(g_stBoardCalInfo[place].SN, sizeof g_stBoardCalInfo[place].SN);
}

// A place's radio caption: its preset's name; a place without a name is
// named by its number, and one that holds no points says it is empty.
QString placeCaption(int place) {
  // A name wins even when the place is not marked used. Without one, place 2 is captioned with the
  // number 3, and the empty marker is added unless used is 1.
  const QString name = presetName(place);
  if (!name.isEmpty()) return name;
  QString caption = GetLocalStr(841).arg(place + 1);
  if (g_stBoardCalInfo[place].used != 1) caption += GetLocalStr(842);
  return caption;
}

// The status line's least width: each of the dialog's status texts fits in
// two lines of the line's large type, in any language.
void fitStatusLine(QLabel* label, const QStringList& texts) {
  qreal widest = 0;
  for (const QString& text : texts) {
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setHtml(FormatErrString(text));
    widest = std::max(widest, document.idealWidth());
  }
  // Half the widest text, rounded up, would be enough only if the words broke exactly in the
  // middle; two line heights are added as slack. A text 601 wide in a font 20 high gives 301 + 40
  // = 341.
  const int twoLines = static_cast<int>(std::ceil(widest / 2)) + label->fontMetrics().height() * 2;
  label->setMinimumWidth(std::max(label->minimumWidth(), twoLines));
}

// The places and the buttons side by side, the status line across the foot:
// a line that wraps grows the window downwards, and only the line takes the
// new height, so the rows above it keep their places.
QLayout* placesAboveStatus(QGroupBox* places, QLayout* buttons, QStatusBar* status) {
  auto* top = new QHBoxLayout;
  top->addWidget(places);
  top->addLayout(buttons);
  auto* main = new QVBoxLayout;
  main->addLayout(top, 0);
  main->addWidget(status, 1);
  return main;
}

// Taking the array by reference keeps its size, so sizeof gives 400 and not the size of a pointer.
// A longer path is cut off, still terminated.
void serverConfigPath(char (&path)[400]) { snprintf(path, sizeof path, "%s/serverconfig.dat", g_szConfigPath); }

// The screen-assignment dialog comes back when a preset dialog closes; the
// main window's pointer may be to a dialog already released.
void showScreenDialogAgain() {
  if (GUI_SS != nullptr && GUI_SS->setScreen != nullptr) GUI_SS->setScreen->show();
}

}  // namespace

// ---- what both have ----

CalPresetDialog::CalPresetDialog(const QString& title, const QString& action) : CalPresetWindow(nullptr) {
  setWindowTitle(title);
  m_pClassGroup = new QGroupBox(this);
  auto* places = new QVBoxLayout;
  for (int k = 0; k < 8; ++k) {
    m_pClassRadio[k] = new QRadioButton(placeCaption(k), this);
    places->addWidget(m_pClassRadio[k]);
    // Changing the choice makes two radios emit toggled, one off and one on. Only the one switched
    // on is passed to choose, so the index is set once per change.
    connect(m_pClassRadio[k], &QRadioButton::toggled, this, [this, k](bool on) {
      if (on) choose(k);
    });
  }
  m_pClassGroup->setLayout(places);
  // No slot is connected here: each derived class reaches this button through actionButton() and
  // connects its own action. Its member initialiser runs after this constructor, so the button
  // must be created here.
  m_pAction = new QPushButton(action, this);
  m_pCloseBtn = new QPushButton(GetLocalStr(10), this);
  connect(m_pCloseBtn, &QPushButton::clicked, this, &QDialog::close);
  m_pStatusBar = new QStatusBar(this);
  m_pStatusLabel = new QLabel(this);
  m_pStatusLabel->setObjectName("m_pStatusLabel");
  m_pStatusBar->addWidget(m_pStatusLabel, 1);
  WrapStatusLine(m_pStatusLabel);
  setWindowFlags(Qt::WindowCloseButtonHint);
}

void CalPresetDialog::layOut(QLayout* aboveButtons, const QStringList& statusTexts) {
  // statusTexts must list each message the dialog can show, or a longer one added later may need
  // more than the two lines reserved here.
  fitStatusLine(m_pStatusLabel, statusTexts);
  auto* buttons = new QVBoxLayout;
  buttons->addStretch();
  if (aboveButtons != nullptr) {
    buttons->addLayout(aboveButtons);
    buttons->addStretch();
  }
  buttons->addWidget(m_pAction);
  buttons->addStretch();
  buttons->addWidget(m_pCloseBtn);
  setLayout(placesAboveStatus(m_pClassGroup, buttons, m_pStatusBar));
}

void CalPresetDialog::choose(int place) { m_nClassIndex = place; }

void CalPresetDialog::ClearStatusText() { m_pStatusLabel->clear(); }

void CalPresetDialog::closeEvent(QCloseEvent* event) {
  showScreenDialogAgain();
  CalPresetWindow::closeEvent(event);
}

// ---- saving a preset ----

// The title names the whole task; the button keeps the short verb.
SaveCalDlg::SaveCalDlg() : CalPresetDialog(GetLocalStr(840), GetLocalStr(478)) {
  // The name field has to exist before layOut places it and before a radio is checked, since
  // choose writes into it.
  m_pNameEdit = new QLineEdit(this);
  m_pNameEdit->setMaxLength(30);
  // Room for a name of the allowed length however wide the captions grow.
  m_pNameEdit->setMinimumWidth(m_pNameEdit->fontMetrics().averageCharWidth() * 30);
  m_pNameLabel = new QLabel(GetLocalStr(496), this);
  auto* name = new QHBoxLayout;
  name->addWidget(m_pNameLabel);
  name->addWidget(m_pNameEdit);
  layOut(name, {GetLocalStr(502), GetLocalStr(479), GetLocalStr(800)});
  m_pStatusTimer = new QTimer(this);
  m_pStatusTimer->setSingleShot(true);
  connect(m_pStatusTimer, &QTimer::timeout, this, &SaveCalDlg::ClearStatusText);
  // Checking the first radio runs this class's choose through the toggled signal, which sets the
  // index to 0 and fills in the name. Done before m_pNameEdit is created, it would use a null
  // pointer.
  m_pClassRadio[0]->setChecked(true);
  connect(m_pSaveBtn, &QPushButton::clicked, this, &SaveCalDlg::DealWithSave);
}

// Switching places replaces whatever was typed. A place without a name empties the field, and
// DealWithSave then refuses until a name is entered.
void SaveCalDlg::choose(int place) {
  CalPresetDialog::choose(place);
  m_pNameEdit->setText(presetName(place));
}

int SaveCalDlg::DealWithSave() {
  ClearStatusText();
  char path[400];
  serverConfigPath(path);
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  tessaly::settings::IniFile file(QString::fromLocal8Bit(path), tessaly::settings::Codec::System,
                                  tessaly::settings::IniFile::ReadWrite);
  QSettings& settings = file.settings();
  // A timer still running from an earlier empty-name message would otherwise wipe the result of
  // this save before its time.
  if (m_pStatusTimer->isActive()) m_pStatusTimer->stop();
  const QString name = m_pNameEdit->text();
  if (name.isEmpty()) {
    m_pStatusLabel->setText(FormatErrString(GetLocalStr(502)));
    // Only this message disappears by itself, after 5 seconds; the success and failure texts stay
    // until the next save clears them.
    m_pStatusTimer->start(5000);
    return -1;
  }
  const int p = m_nClassIndex;
  // The caption and the table entry change before the file is written, so they hold for this run
  // even if the write fails.
  m_pClassRadio[p]->setText(name);
  tagBoardCalInfo& entry = g_stBoardCalInfo[p];
  tessaly::settings::copyToField(entry.SN, sizeof entry.SN, name);
  // Places count from 0 and groups from 1: place 2 is written as Class3/name, Class3/px0,
  // Class3/py0 and so on.
  const QString group = QString::asprintf("Class%d/", p + 1);
  settings.setValue(group + "name", name);
  tagCalMapInfo cal;
  memset(&cal, 0, sizeof cal);
  g_cPool.GetCalInfo(g_gui_nSeqNo, cal);  // a free slot leaves the points zero
  for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
    entry.points[i] = cal.CalPoints[i];
    settings.setValue(group + QString::asprintf("px%d", i), cal.CalPoints[i].x);
    settings.setValue(group + QString::asprintf("py%d", i), cal.CalPoints[i].y);
  }
  // SetCalDlg offers only places whose used is 1, so this makes the preset available there.
  entry.used = 1;
  QString why;
  const bool saved = file.save(&why);
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  if (!saved) {
    LogToDebugFile(DBG_GUI, "DealWithSave", 3, "preset %d could not be written to %s: it %s", p + 1, path,
                   why.toLocal8Bit().constData());
    m_pStatusLabel->setText(FormatErrString(GetLocalStr(800)));
    return 0;
  }
  m_pStatusLabel->setText(FormatOKString(GetLocalStr(479)));
  return 0;
}

// ---- applying a preset ----

SetCalDlg::SetCalDlg() : CalPresetDialog(GetLocalStr(503), GetLocalStr(503)) {
  layOut(nullptr, {GetLocalStr(504), GetLocalStr(498), GetLocalStr(800)});
  connect(m_pSetBtn, &QPushButton::clicked, this, &SetCalDlg::DealWithSet);
  bool any = false;
  for (int k = 0; k < 8; ++k) {
    if (g_stBoardCalInfo[k].used == 1) {
      any = true;
    } else {
      // Hidden places keep their radio and index, so a visible radio's number still matches its
      // table entry. No radio is checked at the start, which leaves m_nClassIndex at -1 until the
      // user picks one.
      m_pClassRadio[k]->hide();
    }
  }
  if (!any) {
    m_pSetBtn->setEnabled(false);
    m_pStatusLabel->setText(FormatErrString(GetLocalStr(504)));
  }
}

// An apply that stored nothing in the file is reported as such: the mapping
// has changed for this run only.
int SetCalDlg::DealWithSet() {
  ClearStatusText();
  // Reached with -1 when the button is pressed before a place is chosen; nothing is changed then.
  if (m_nClassIndex < 0 || m_nClassIndex > 7) return -1;
  char path[400];
  serverConfigPath(path);
  // The pool gets the points first, so the running mapping changes whatever the outcome of the
  // file write below.
  g_cPool.SetCalInfo(g_gui_nSeqNo, CALIBRATE_POINT_NUM, g_stBoardCalInfo[m_nClassIndex].points);
  if (SaveCalToFile(path)) {
    m_pStatusLabel->setText(FormatOKString(GetLocalStr(498)));
  } else {
    m_pStatusLabel->setText(FormatErrString(GetLocalStr(800)));
  }
  return 0;
}

bool SetCalDlg::SaveCalToFile(const char* path) {
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, "SaveCalToFile", 0, "szConfigFilePath == NULL");
    return false;
  }
  if (m_nClassIndex < 0 || m_nClassIndex > 7) return false;
  LogToDebugFile(DBG_GUI, "SaveCalToFile", 6, "server.dat file full path == %s", path);
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  tessaly::settings::IniFile file(QString::fromLocal8Bit(path), tessaly::settings::Codec::System,
                                  tessaly::settings::IniFile::ReadWrite);
  QSettings& settings = file.settings();
  // The slot number is checked before it indexes m_stConnectInfo. One out of range gives -1, which
  // takes the same exit as a board for which GetCalibrateSeq finds no set.
  const int seqNo = g_gui_nSeqNo >= 0 && g_gui_nSeqNo < MAX_CONNECT_NUM ? g_gui_nSeqNo : -1;
  const int n = seqNo >= 0 ? GetCalibrateSeq(g_cPool.m_stConnectInfo[seqNo]) : -1;
  LogToDebugFile(DBG_GUI, "SaveCalToFile", 6, "   GetCalibrateSeq() = %d", n);
  if (n == -1) {
    LogToDebugFile(DBG_GUI, "SaveCalToFile", 3, "GetCalibrateSeq error!!!");
    return false;
  }
  const tagBoardCalInfo& entry = g_stBoardCalInfo[m_nClassIndex];
  for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
    // The points are filed under the set number, not the slot: with n = 2 the first point goes to
    // PointInfo2/px0 and PointInfo2/py0, replacing what that set held.
    settings.setValue(QString::asprintf("PointInfo%d/px%d", n, i), entry.points[i].x);
    settings.setValue(QString::asprintf("PointInfo%d/py%d", n, i), entry.points[i].y);
  }
  QString why;
  const bool saved = file.save(&why);
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  if (!saved) {
    LogToDebugFile(DBG_GUI, "SaveCalToFile", 3, "calibration set %d could not be written to %s: it %s", n, path,
                   why.toLocal8Bit().constData());
    return false;
  }
  return true;
}
