#pragma once
// A settings window over a temporary application root that holds the shipped
// Config/ folder and a working serverconfig.dat of this driver version, read
// as at start-up from the globals as the program starts; the file names
// English as the language, whatever the desktop's locale. Globals, the
// language, the registry's first slot and the TUIO server are put back after
// each test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <cstring>

#include "Gui/GuiGlobals.h"
#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/DeviceGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/TuioControl.h"
#include "Gui/SettingsDialog/SetConfigDetail.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Settings/ConfigFolders.h"
#include "Settings/DefaultSettings.h"
#include "Settings/Localisation.h"
#include "support/GuiTestSupport.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

namespace tessaly::test {

inline QString DriverVersionText() {
  char text[50] = {0};
  Pub_GetDriverVersion(text);
  return QString::fromLatin1(text);
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    initialSettings().restore();
    savedConfig_ = g_szConfigPath;
    for (const char* name : {"lang.dat", "default", "UnifiedDevice.xml"}) {
      QFile f(QString(TESSALY_SOURCE_DIR) + "/Config/" + name);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
      root_.writeFile(QString("Config/") + name, f.readAll());
    }
    ASSERT_EQ(SetConfigInfo(settingsPath().toLocal8Bit().constData()), 0);
    {
      // The load takes the language and the debug level from the file.
      QSettings s(settingsPath(), QSettings::IniFormat);
      s.setValue("LANGUAGE/Langtype", languageNumber("ENG"));
      s.setValue("COMMON/debuglevel", g_nDebugLevel);
    }
    ASSERT_EQ(SetConfigDirPath(), 0);
    savedSlot0_ = g_cPool.m_stConnectInfo[0].boardType;
    savedTotal_ = g_cPool.m_nTotalNum.load();
    g_nEnableTouch = 1;
    g_gui_nWindowOpened = 0;
    g_com_nSetPSThreshold = 0;
    g_com_nSleepParmFlashStatus = 0;
    reload();
  }

  void TearDown() override {
    delete window_.data();
    // What a dialog's close resumed (the device scan, the local TCP service)
    // ends with the test.
    DeviceScan_Stop();
    EndSocketThread();
    g_gui_nIsSanning = 0;
    UseTuioServer_Stop();
    g_nEnableTouch = 1;
    g_gui_nWindowOpened = 0;
    g_com_nSetPSThreshold = 0;
    g_com_nSleepParmFlashStatus = 0;
    g_cPool.m_stConnectInfo[0].boardType = savedSlot0_;
    g_cPool.m_nTotalNum = savedTotal_;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
  }

  QString settingsPath() const { return root_.configDir() + "/serverconfig.dat"; }

  // Changes keys of the working settings file, then reads it as start-up does.
  void writeSettings(const QList<QPair<QString, QVariant>>& values) {
    {
      QSettings s(settingsPath(), QSettings::IniFormat);
      for (const auto& kv : values) s.setValue(kv.first, kv.second);
    }
    reload();
  }
  // The settings groups, the language (the stored choice, the desktop's
  // when it is 0, and its texts' column) and the debug level.
  void reload() { ASSERT_EQ(ReadCfgValue(), 0); }

  SetConfigDetail* open() {
    delete window_.data();
    window_ = new SetConfigDetail(nullptr);
    g_gui_nWindowOpened = 1;
    window_->show();
    return window_.data();
  }
  template <typename T>
  T* w(const char* name) {
    T* widget = window_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QByteArray fileBytes() const {
    QFile f(settingsPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString debugLog() const {
    QFile f(root_.logDir() + "/debug_gui.txt");
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  }
  // The globals that show every group of the window's pages: an IR
  // multi-touch board in the first slot, the customised hotkeys, the NFC
  // module, TUIO and the multi-touch menu. The settings globals and the first
  // slot are put back after each test; a test that calls this keeps the NFC
  // parameters itself.
  static void showEveryGroup() {
    g_cPool.m_stConnectInfo[0].boardType = BOARD_IR_MULTI;
    g_nManufacture = 10;
    g_stNFCIDParm.nModuleKind = 2;
    g_gui_nTuioHide = 1;
    g_nUseSocketWithAPP = 0;
    g_nShowMTMenu = 1;
  }
  // Runs queued and deferred-delete events.
  static void drain() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  // Made with the fixture, before SetUp: what the test changes is put back
  // after TearDown.
  SettingsScope settings_;
  LanguageScope language_;
  TempAppRoot root_{8};
  QPointer<SetConfigDetail> window_;
  QByteArray savedConfig_;
  int savedSlot0_ = 0;
  int savedTotal_ = 0;
};

}  // namespace tessaly::test
