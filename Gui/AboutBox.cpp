#include "Gui/AboutBox.h"

#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "Base/DebugLog.h"
#include "Gui/DialogKit/DialogPhase.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/AboutFile.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"

namespace {

const char kFunction[] = "About";
const char kRedHeading[] = "<h3><font color='red'>";
const char kRedHeadingEnd[] = "</font></h3>";
const char kDashes[] = "------------------";
const char kModelLine[] = "Model: Norvale";
// The customer whose boards show a model line instead of serial numbers.
constexpr int kModelCustomer = 17;

QString driverVersion() {
  char version[50] = {0};
  Pub_GetDriverVersion(version);
  return QString::fromLocal8Bit(version);
}

QString aboutFilePath() { return QString::fromLocal8Bit(g_szConfigPath) + "/" + "about.dat"; }

// Title lines shared by both branches: text 93, the customer's product text and
// the driver version.
QString versionLine(int code) { return GetLocalStr(93) + GetLocalStr(60 + code) + driverVersion(); }

// The closing lines: text 654 (and 655, 656) for the model customer, else 90.
QString closingLines(int code) {
  QString text = "<p>" + (code == kModelCustomer ? GetLocalStr(654) : GetLocalStr(90));
  if (code == kModelCustomer) text += "<p>" + GetLocalStr(655) + "<p>" + GetLocalStr(656);
  return text;
}

}  // namespace

QString AboutTextLive() {
  const int code = g_nManufacture;
  // The box comes to the front as it opens: no other window of the service
  // is shown with it.
  QString text = "<p>" + GetLocalStr(30 + code) + "<p>";
  if (g_gui_nIsRelease == 0) text += QString(kRedHeading) + GetLocalStr(692) + kRedHeadingEnd + "<p>";
  text += versionLine(code);
  const QString driver = driverVersion();
  const int total = g_cPool.m_nTotalNum;
  for (int i = 0; i < total; ++i) {
    const int seq = g_cPool.GetValidSeq(i);
    if (seq < 0) continue;
    char version[BOARDINFO_VERSION_LEN] = {0};
    char firmware[BOARDINFO_FIRMWARE_LEN] = {0};
    char description[BOARDINFO_CODE_LEN] = {0};
    char serial[BOARDINFO_SERIAL_LEN] = {0};
    if (g_cPool.GetBoardInfo(seq, version, firmware, description, serial) != 0) continue;
    LogToDebugFile(DBG_GUI, kFunction, 6, "dversion(gui_seqNo=%d, dversion=%s, hardVersion=%s,boardType=%s,SN=%s)!!!!",
                   gui_seqNo, driver.toLocal8Bit().constData(), firmware, description, serial);
    // Board texts come from the board: escaped, so that they show literally
    // in the rich-text box instead of being taken as markup.
    text += "<p>" + QString::fromLocal8Bit(description).toHtmlEscaped() +
            QString::fromLocal8Bit(firmware).toHtmlEscaped() + "<p>";
    if (code == kModelCustomer) {
      text += QString(kModelLine) + "  " + kAboutModelNumber;
    } else {
      text += " SN: " + QString::fromLocal8Bit(serial).toHtmlEscaped();
    }
    text += "</p>";
  }
  text += closingLines(code);
  LogToDebugFile(DBG_GUI, kFunction, 6, "drstr == %s", text.toLocal8Bit().constData());
  return text;
}

QString AboutTextFromFile() {
  const int code = g_nManufacture;
  // Read as every reader of about.dat reads it: missing, refused (a pipe or
  // a device in its place, never waited on) or damaged, it gives no text.
  QString text = GetAboutData();
  if (text.isEmpty()) {
    text = "<p>" + GetLocalStr(30 + code) + "<p>" + versionLine(code);
    text += QString("<p>") + kDashes + (code == kModelCustomer ? kModelLine : " SN: ") + kDashes;
    text += closingLines(code);
  }
  text = kRedHeading + text + kRedHeadingEnd;
  LogToDebugFile(DBG_GUI, kFunction, 6, "drstr from file read: %s", text.toLocal8Bit().constData());
  return text;
}

QString AboutPicturePath(int code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 14: case 16:
    case 18: case 19: case 20: case 21: case 24:
      return QStringLiteral(":/images/iconok.png");
    case 6: case 9: case 10: case 11: case 12: case 13: case 15: case 22: case 23:
      return QString(":/images/aboutmark%1.png").arg(code, 2, 10, QChar('0'));
    default:
      return QString();
  }
}

void SetAboutPicture(QMessageBox* box, int code) {
  if (box == nullptr) return;
  if (code == kModelCustomer) {
    box->setWindowTitle(GetLocalStr(657));
    return;
  }
  const QString picture = AboutPicturePath(code);
  if (!picture.isEmpty()) box->setIconPixmap(QPixmap(picture));
}

void ShowAboutBox(QWidget* mainWindow) {
  // Held until this call returns, whichever way it does.
  const DialogPhase::Handle phase = DialogPhase::begin(g_gui_nWindowOpened);
  if (!phase) return;

  LogToDebugFile(DBG_GUI, kFunction, 6, "File:about.dat full path: %s", aboutFilePath().toLocal8Bit().constData());
  if (gui_seqNo == -1) gui_seqNo = 0;

  QMessageBox* box = g_gui_aboutMsgBox;
  if (box == nullptr) {
    // Start-up failed to make the box; nothing to show, and the flag must not
    // stay set or every tool dialog would be locked out.
    LogToDebugFile(DBG_GUI, kFunction, 3, "g_gui_aboutMsgBox == NULL");
    return;
  }

  const QString text = g_cPool.m_nTotalNum != 0 ? AboutTextLive() : AboutTextFromFile();

  // Titled as the tray menu entry that opens it, in the user's language.
  box->setWindowTitle(GetLocalStr(136));
  box->setTextFormat(Qt::RichText);
  box->setText(text);
  SetAboutPicture(box, g_nManufacture);

  // The quit may run inside the box's exec() and free the box (and end the
  // logs): after it returns, touch only what still exists, and stop when the
  // service is quitting.
  QPointer<QMessageBox> shown(box);
  QPointer<QWidget> window(mainWindow);
  if (!box->isVisible()) box->exec();
  if (shown.isNull() || DebugLogEnded()) return;
  LogToDebugFile(DBG_GUI, kFunction, 6, "  OS information:%s", g_strCurOsInfo.toLocal8Bit().constData());

  if (window != nullptr) {
    window->resize(box->width() + 50, box->height() + 100);
    window->update();
  }
}
