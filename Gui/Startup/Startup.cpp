#include "Gui/Startup/Startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTextCodec>
#include <atomic>
#include <cstdio>
#include <utility>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Base/ProcessStart.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/TuioControl.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/QtTexts.h"
#include "Gui/Update/XmlFiles.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsHooks.h"
#include "Settings/SingleKeySettings.h"

namespace {
// Whether a termination signal ended the last warning box before the user
// answered it: a box answered a moment before a signal was seen all the
// same. Read once.
bool g_lastWarningUnanswered = false;
}  // namespace

void InstallSettingsHooks() {
  SettingsHooks& hooks = Settings_Hooks();
  hooks.applyPsThreshold = [](int threshold) { SetPSThreshold_Start(threshold, 0); };
  hooks.applyTuio = [](bool enable, const char* host, int port) {
    if (enable)
      UseTuioServer_Start(host, port);
    else
      UseTuioServer_Stop();
  };
  hooks.warnUser = [](const QString& text) { WarningMsgBox(text); };
  hooks.lastWarningUnanswered = [] { return std::exchange(g_lastWarningUnanswered, false); };
  hooks.showFatalVersionBox = [](const QString& copy) { ShowFatalVersionBox(copy); };
  hooks.showFolderNotWritableBox = [](const QString& folder) { ShowFolderNotWritableBox(folder); };
  hooks.showSettingsNotReadBox = [](const QString& path, const QString& why) { ShowSettingsNotReadBox(path, why); };
  hooks.languageChanged = [](const QString& code) { QtTextsFollowLanguage(code); };
}

int SetDriverVerisonInClientXml() {
  const QString path = QString::fromLocal8Bit(g_szConfigPath) + "/ClientUpdate.xml";
  char driver[50] = {0};
  Pub_GetDriverVersion(driver);
  const QString version = QString("3.") + driver;
  g_updateConfigXml = new XmlFiles(path);
  QFile file(path);
  g_updateConfigXml->SetNodeValue("Version", version, file);
  delete g_updateConfigXml;
  g_updateConfigXml = nullptr;
  return 1;
}

int GuiInit() {
  char settings[400] = {0};
  snprintf(settings, sizeof settings, "%s/serverconfig.dat", g_szConfigPath);

  // For the steps before the settings load, which reads them again.
  ReadStartUpKeys(QString::fromLocal8Bit(settings));
  // Files set aside before the level was known are logged now.
  LogPendingFileEvents();
  // Once the level is known: a description that cannot be read is logged.
  // A run whose working folder was refused writes nothing into the shipped
  // folder it uses in its place.
  if (RefusedWorkingFolder().folder.isEmpty()) SetDriverVerisonInClientXml();

  Pub_FreshScreenInfo();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6,
                 "g_nSubScreenX == %d, g_nSubScreenY == %d, g_nSubStartX == %d, g_nSubStartY == %d", g_nSubScreenX,
                 g_nSubScreenY, g_nSubStartX, g_nSubStartY);

  const QString old = QString::fromLocal8Bit(g_szRootDir) + "/old_Tessaly.exe";
  struct stat oldProgram;
  if (tessaly::files::lookAt(old, oldProgram)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "file:%s exists, will be deleted", "old_Tessaly.exe");
    if (tessaly::files::removeFile(old)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "remove file:%s OK!!", "old_Tessaly.exe");
    } else {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "remove file:%s ERR!!", "old_Tessaly.exe");
    }
  } else {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "file: %s not exists!!It's OK!! Go on!", "old_Tessaly.exe");
  }

  g_gui_updateMsgBox = new QMessageBox();
  if (g_gui_updateMsgBox == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "g_gui_updateMsgBox == NULL");
    return 0;
  }
  g_gui_aboutMsgBox = new QMessageBox();
  if (g_gui_aboutMsgBox == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "g_gui_aboutMsgBox == NULL");
    return 0;
  }
  g_gui_warningBox = new QMessageBox();
  if (g_gui_warningBox == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "g_gui_warningBox == NULL");
    return 0;
  }
  return 1;
}

void MainInit() {
  PubInit();
  ComInit();
}

void DisconnectAllBrd() {
  // An empty pool is no idle scan: a handshake in flight would add its board
  // after the dialog took the boards.
  StopDeviceActivity(__FUNCTION__);
}

void WarningMsgBox(QString text) {
  QMessageBox box(QMessageBox::Warning, GetLocalStr(671), KeepPathStarts(text), QMessageBox::Ok);
  box.exec();
  // A termination signal ends the box's loop with no button clicked; a
  // button clicked is the user's answer, whatever signal came after it.
  g_lastWarningUnanswered = box.clickedButton() == nullptr && tessaly::process::QuitSignalled();
}

void ShowFolderNotWritableBox(const QString& folder) {
  QMessageBox local;
  QMessageBox* box = g_gui_warningBox ? g_gui_warningBox : &local;
  box->setIcon(QMessageBox::Warning);
  box->setText(KeepPathStarts(QString("Fatal Error!The configuration folder %1 cannot be written").arg(folder)));
  box->setWindowTitle(GetLocalStr(671));
  if (!box->isVisible()) box->exec();
}

// In English, as the other fatal boxes of the start (where no private copy
// can be made, no text file can be read either).
void ShowSettingsNotReadBox(const QString& path, const QString& why) {
  QMessageBox local;
  QMessageBox* box = g_gui_warningBox ? g_gui_warningBox : &local;
  box->setIcon(QMessageBox::Warning);
  box->setText(KeepPathStarts(QString("Fatal Error!The settings file %1 %2").arg(path, why)));
  box->setWindowTitle(GetLocalStr(671));
  if (!box->isVisible()) box->exec();
}

void ShowFatalVersionBox(const QString& copy) {
  QMessageBox local;
  QMessageBox* box = g_gui_warningBox ? g_gui_warningBox : &local;
  box->setIcon(QMessageBox::Warning);
  box->setText(KeepPathStarts(
      copy.isEmpty() ? QString("Fatal Error!Default config file version is different from DriverVersion")
                     : QString("Fatal Error!Default config file version is different from DriverVersion. "
                               "The settings of this version are kept in %1")
                           .arg(copy)));
  box->setWindowTitle(GetLocalStr(671));
  if (!box->isVisible()) box->exec();
}

bool WarnWhenSettingsCannotBeKept(const QString& folder) {
  // The settings file is replaced by a new one made beside it: the folder
  // decides, not the file, and only bytes written tell a full disk.
  if (FolderIsWritable(folder, kSettingsProbeBytes)) return false;
  const bool full = FolderIsWritable(folder);
  // Where the quit will keep what it cannot save there, asked of the places
  // as the quit asks them: the box says where, or that nothing will be kept.
  const QString keptAt = WhereAQuitKeepsTheSettings(folder);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "the folder %s %s", folder.toLocal8Bit().constData(),
                 full ? "is on a full disk" : "cannot be written");
  // Where the settings live in the copy the last quit kept aside, the one
  // box names it with the folder.
  // What the last quits could not save is told in the same box, one whole
  // text for each case.
  const QString copy = SettingsCopyInUse();
  const QString where = WhereItIs(folder);
  const SettingsLossUntold loss = SettingsLossForTheFolderBox();
  const QString earlier = loss.copies.join(", ");
  QString text;
  if (!copy.isEmpty()) {
    text = earlier.isEmpty() ? GetLocalStr(full ? 1051 : 1050).arg(where, copy)
                             : GetLocalStr(full ? 1087 : 1086).arg(where, copy, earlier);
  } else if (!earlier.isEmpty()) {
    text = keptAt.isEmpty() ? GetLocalStr(full ? 1085 : 1084).arg(where, earlier)
                            : GetLocalStr(full ? 1109 : 1108).arg(where, earlier, keptAt);
  } else if (loss.lost) {
    text = keptAt.isEmpty() ? GetLocalStr(full ? 1083 : 1082).arg(where)
                            : GetLocalStr(full ? 1107 : 1106).arg(where, keptAt);
  } else if (!keptAt.isEmpty()) {
    text = GetLocalStr(full ? 1101 : 1100).arg(where, keptAt);
  } else {
    text = GetLocalStr(full ? 883 : 802) + where;
  }
  LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "the box says: %s", text.toLocal8Bit().constData());
  WarningMsgBox(text);
  if (!std::exchange(g_lastWarningUnanswered, false)) SettingsLossToldWithTheFolder();
  return true;
}

QString WorkingFolderRefusedText() {
  const WorkingFolderRefusal& refused = RefusedWorkingFolder();
  if (refused.folder.isEmpty()) return QString();
  const QString keptAt = WhereAQuitKeepsTheSettings(QFileInfo(RefusedWorkingFolderSettingsFile()).path());
  const QString folder = WhereItIs(refused.folder);
  const QString shipped = WhereItIs(QString::fromLocal8Bit(g_szConfigPath));
  const QString text = refused.behindOthers ? GetLocalStr(keptAt.isEmpty() ? 1131 : 1130)
                                            : GetLocalStr(keptAt.isEmpty() ? 1133 : 1132);
  return keptAt.isEmpty() ? text.arg(folder, shipped) : text.arg(folder, shipped, keptAt);
}

bool WarnWhenWorkingFolderRefused() {
  const QString text = WorkingFolderRefusedText();
  if (text.isEmpty()) return false;
  // The log may be in the very folder refused: the standard error says it
  // too.
  const WorkingFolderRefusal& refused = RefusedWorkingFolder();
  const QString keptAt = WhereAQuitKeepsTheSettings(QFileInfo(RefusedWorkingFolderSettingsFile()).path());
  TellOnStandardError("Tessaly: the configuration folder %s %s: the settings in %s are used; the settings of this "
                      "run are %s\n",
                      QFile::encodeName(WhereItIs(refused.folder)).constData(), refused.why.toLocal8Bit().constData(),
                      g_szConfigPath,
                      keptAt.isEmpty() ? "kept nowhere" : ("kept in " + QFile::encodeName(keptAt)).constData());
  LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "the box says: %s", text.toLocal8Bit().constData());
  WarningMsgBox(text);
  return true;
}

void ApplyStyleSheet(QApplication& app) {
  // Through the checked open: a pipe or a device of that name is refused,
  // never waited on; a larger file than the bound is refused too.
  QByteArray bytes;
  QString why;
  const tessaly::files::Found found = tessaly::files::readWhole("Tessaly.qss", bytes, kMaxStyleSheetBytes, &why);
  if (found == tessaly::files::Found::Refused || found == tessaly::files::Found::Failed) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "Tessaly.qss %s, the default style is kept", why.toLocal8Bit().constData());
    return;
  }
  if (found != tessaly::files::Found::Regular) return;
  QTextCodec* codec = QTextCodec::codecForLocale();
  app.setStyleSheet(codec != nullptr ? codec->toUnicode(bytes) : QString::fromLocal8Bit(bytes));
}

void StopDeviceActivity(const char* caller) {
  LogToDebugFile(DBG_GUI, caller, 6, "EndSocketThread().....");
  EndSocketThread();
  LogToDebugFile(DBG_GUI, caller, 6, "DeviceScan_Stop().....");
  DeviceScan_Stop();
  LogToDebugFile(DBG_GUI, caller, 6, "Threads_Stop().....");
  Threads_Stop();
  g_gui_nIsSanning = 0;
}

namespace {
std::atomic<bool> g_deviceActivityEnded{false};
}  // namespace

void ResumeDeviceActivity(const char* caller) {
  if (g_deviceActivityEnded.load()) {
    LogToDebugFile(DBG_GUI, caller, 6, "the quit has begun: the scan is not started again");
    return;
  }
  DeviceScan_Start();
  StartSocketThread();
  g_gui_nIsSanning = 1;
}

void EndDeviceActivityForQuit() {
  // A start made from here on waits for this run's end instead of being
  // refused by it.
  tessaly::process::MarkQuitting();
  g_deviceActivityEnded.store(true);
  // Every exchange with a board, a dongle or an accessory gives up from here,
  // whichever thread waits in it: the quit's stops wait for those threads.
  tessaly::platform::stopExchangesForQuit();
}

void AllowDeviceActivityAfterQuitForTesting() {
  g_deviceActivityEnded.store(false);
  tessaly::platform::allowExchangesAfterQuitForTesting();
}

void StopScan() {
  if (g_gui_nIsSanning != 1) return;
  StopDeviceActivity(__FUNCTION__);
}
