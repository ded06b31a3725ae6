#include "Settings/SettingsDump.h"

#include "Base/DebugLog.h"
#include "Base/SettingsGlobals.h"
#include "Settings/SettingsGroups.h"

namespace {

// No password reaches the log, only this mark.
constexpr const char* kMaskedPassword = "***";

}  // namespace

#define DUMP_HEADER(name) LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  %s", name)
#define DUMP_INT(label, value) LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "      " label ":%d", static_cast<int>(value))
#define DUMP_TEXT(label, value) LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "      " label ":%s", value)
// A fixed text field, printed within its width whether terminated or not.
#define DUMP_FIELD(label, field) \
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "      " label ":%.*s", static_cast<int>(sizeof(field)), field)

void PutConfigInfoToLog() {
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "\n");

  DUMP_HEADER("COMMON");
  DUMP_INT("manufacture", g_nManufacture);
  DUMP_INT("release", g_gui_nIsRelease);
  DUMP_INT("debuglevel", g_nDebugLevel);
  DUMP_INT("hotkeytestpage", g_nTestFuncFlag);
  DUMP_INT("writeflash", g_nCanWriteFlash);
  DUMP_INT("readflash", g_nCanReadFlash);
  DUMP_INT("frequencetimes", g_nFakeMultiple);
  DUMP_INT("totalconnect", g_nTotalConnectNum);
  DUMP_INT("howtostartapp", g_nHowToStartApp);
  DUMP_INT("oemboard", g_nSupportOEMBoard);
  DUMP_INT("oemsoftware", g_nSupportOEMSoftware);
  DUMP_INT("threshold", g_nThreshold);
  DUMP_INT("DUAL", g_nDualMode);
  DUMP_INT("simulatehotkey", g_gui_nCanSimulateHotkey);
  DUMP_INT("checkboard", g_nCheckBoardFlag);
  DUMP_INT("PHD", g_nPHDLevel);
  DUMP_INT("usesocket", g_nUseSocketWithAPP);
  DUMP_INT("filterrate", g_nFilterRate);
  DUMP_INT("savelangtype", g_gui_nSaveLangFlag);
  DUMP_INT("multiirtest", g_gui_nMultiIRTest);
  DUMP_INT("supporttrel", g_nSupportTrel);
  DUMP_INT("lineartest", g_gui_nLinearTestFlag);
  DUMP_INT("multiirbasic", g_gui_nMultiIRBasicValue);
  DUMP_INT("multiirdiff", g_gui_nMultiIRDiffPercent);
  DUMP_INT("multiircompare", g_gui_nMultiIRComparePercent);
  DUMP_INT("showTouchMenu", g_nShowTouchMenu);
  DUMP_INT("remotediagnose", g_gui_nRemoteDiagnoseFlag);
  DUMP_INT("config", g_gui_nConfigFlag);
  DUMP_INT("rover", g_nRoverFlag);
  DUMP_INT("hotkeymode", g_nHotkeyMode);
  DUMP_INT("portable", g_nPortableRun);
  DUMP_INT("needconnect", g_gui_nNeedConnect);
  DUMP_INT("needcreateMD5", g_gui_nNeedCreateMD5);
  DUMP_INT("doubleclick", g_nDoubleClick);
  DUMP_INT("rightclick", g_nRightClick);
  DUMP_INT("captest", g_gui_nShowCapTest);
  DUMP_INT("slowsmoothLMD", g_nSlowSmoothLMD);
  DUMP_INT("supportotherbrd", g_stOtherBoardInfo.supportotherbrd);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "      ");

  DUMP_HEADER("MT");
  DUMP_INT("configduplicate", g_nAutoConfigMT4DuplicateMode);
  DUMP_INT("showMTMenu", g_nShowMTMenu);
  DUMP_INT("enableMT", g_nEnableMT);
  DUMP_INT("mtpenpressure", g_nMTPenPressure);
  DUMP_INT("mepenwidth", g_nMTPenWidth);
  DUMP_INT("mtpenheight", g_nMTPenHeight);

  DUMP_HEADER("TUIO");
  DUMP_INT("showtuiomenu", g_gui_nTuioHide);
  DUMP_INT("enabletuio", g_stTUIOParam.enabletuio);
  DUMP_FIELD("IP", g_stTUIOParam.IP);
  DUMP_INT("port", g_stTUIOParam.port);

  DUMP_HEADER("ScreenResolution");
  DUMP_INT("num", g_nScreenResolutionNum);
  for (int i = 0; i < g_nScreenResolutionNum && i < SCREEN_RESOLUTION_MAX; ++i)
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "      resolution%d=%d*%d", i + 1, g_stScreenResolution[i].width,
                   g_stScreenResolution[i].height);

  DUMP_HEADER("PATH");
  DUMP_FIELD("appPath", g_szAppPath);
  DUMP_FIELD("ZKDriverPath", g_zZKDriverPath);
  DUMP_FIELD("MultiIRImgPath", g_gui_szMultiIRImgPath);
  DUMP_FIELD("LightImgPath", g_gui_szLightImgPath);
  DUMP_FIELD("DutchAppPath", g_acHotkeyCustomedAppFullPath);
  DUMP_FIELD("cloudpath", g_szCloudPath);

  DUMP_HEADER("HOTKEYSET");
  DUMP_INT("hotkeyflag", g_strForceKey.hotkeyFlag);
  DUMP_INT("expresskey", g_strForceKey.expressKey);
  DUMP_INT("leftkey", g_strForceKey.leftkey);
  DUMP_INT("rightkey", g_strForceKey.rightkey);
  DUMP_INT("levelkey", g_strForceKey.levelkey);
  DUMP_INT("height", g_strForceKey.height);
  DUMP_INT("width", g_strForceKey.width);
  DUMP_INT("interval", g_strForceKey.interval);

  DUMP_HEADER("SCANSET");
  DUMP_INT("scantype", g_gui_nScanType);
  DUMP_INT("scanCom", g_stScanType.COM);
  DUMP_INT("scanUsb", g_stScanType.USB);
  DUMP_INT("scanHID", g_stScanType.HID);
  DUMP_INT("com12", g_stScanType.com12);
  DUMP_INT("specialcom", g_stScanType.specialcom);
  DUMP_INT("wireless", g_stScanType.wireless);

  DUMP_HEADER("CONNECTION");
  DUMP_INT("boardType", g_stPreConInfo.boardType);
  DUMP_INT("conntype", g_stPreConInfo.conntype);
  DUMP_INT("port", g_stPreConInfo.port);
  DUMP_INT("baud", g_stPreConInfo.baud);

  DUMP_HEADER("LANGUAGE");
  DUMP_INT("Langtype", g_nLanguage);

  DUMP_HEADER("IRPARAM");
  DUMP_INT("showsetmenu", g_stIRParmSet.showsetmenu);
  DUMP_INT("LMD", g_stIRParmSet.LMD);
  DUMP_INT("WDD", g_stIRParmSet.WDD);

  DUMP_HEADER("PSPARAM");
  DUMP_INT("threshold", g_gui_nPsThreshold);

  DUMP_HEADER("EMPARAM");
  DUMP_INT("LMD", g_nEMKeyLMLevel);

  DUMP_HEADER("EMIRPARAM");
  DUMP_INT("emirtogether", g_nEMIRTogether);
  for (int i = 0; i < 8; ++i)
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "      posrate%d:%f", i, static_cast<double>(g_afEM2IRPosRate[i]));
  DUMP_FIELD("subtype", g_stNewEMIRBrdInfo.acSubType);
  DUMP_FIELD("serialnum", g_stNewEMIRBrdInfo.serialnum);
  DUMP_FIELD("bomno", g_stNewEMIRBrdInfo.bomno);
  DUMP_INT("expresskey", g_stNewEMIRBrdInfo.expresskey);
  DUMP_INT("lefthotkeynum", g_stNewEMIRBrdInfo.nLeftHotkeyNum);
  DUMP_INT("righthotkeynum", g_stNewEMIRBrdInfo.nRightHotkeyNum);
  DUMP_INT("bottomhotkeynum", g_stNewEMIRBrdInfo.nBottomHotkeyNum);
  DUMP_INT("hotkeywidth", g_stNewEMIRBrdInfo.hotkeywidth);
  DUMP_INT("hotkeyheight", g_stNewEMIRBrdInfo.hotkeyheight);
  DUMP_INT("hotkeyinterval", g_stNewEMIRBrdInfo.hotkeyinterval);

  DUMP_HEADER("LAN");
  DUMP_INT("enableLan", g_stLANParm.enableLan);
  DUMP_INT("port", g_stLANParm.port);
  DUMP_FIELD("IP", g_stLANParm.IP);
  DUMP_INT("FoundFlag", g_stLANParm.FoundFlag);
  DUMP_TEXT("mac", tessaly::settings::formatMacText(g_stLANParm.mac).toLatin1().constData());

  DUMP_HEADER("DIAGNOSE");
  DUMP_FIELD("email", g_gui_szServiceEmail);
  DUMP_FIELD("sendemail", g_gui_szSendEmailAddr);
  DUMP_TEXT("sendpwd", kMaskedPassword);
  DUMP_FIELD("mailserver", g_gui_szMailServer);

  DUMP_HEADER("BoardPositon");
  DUMP_FIELD("LeftSN", g_stBoardPos[0].SN);
  DUMP_FIELD("RightSN", g_stBoardPos[1].SN);

  DUMP_HEADER("BoardScreen1");
  DUMP_FIELD("SN", g_stBoardScr[0].SN);
  DUMP_INT("position", g_stBoardScr[0].position);
  DUMP_HEADER("BoardScreen2");
  DUMP_FIELD("SN", g_stBoardScr[1].SN);
  DUMP_INT("position", g_stBoardScr[1].position);

  DUMP_HEADER("AP");
  DUMP_INT("showmenu", g_nIsAPNFC);
  DUMP_FIELD("localip", g_stAPParm.localip);
  DUMP_TEXT("mac", tessaly::settings::formatMacText(g_stAPParm.mac).toLatin1().constData());
  DUMP_FIELD("SSID", g_stAPParm.SSID);
  DUMP_TEXT("pwd", kMaskedPassword);
  DUMP_FIELD("apip", g_stAPParm.apip);
  DUMP_FIELD("ndef", g_stAPParm.ndef);

  DUMP_HEADER("CAPPARAM");
  DUMP_INT("sensivity", g_nCapSenStatus);
  DUMP_INT("minthreshold", g_gui_nCapMinThreshold);
  DUMP_INT("maxthreshold", g_gui_nCapMaxThreshold);

  DUMP_HEADER("LED");
  DUMP_INT("usebulk", g_stIRNLEDCfgInfo.usebulk);
  DUMP_INT("usepcbcfg", g_stIRNLEDCfgInfo.usepcbcfg);
  DUMP_FIELD("pcbcfgname", g_stIRNLEDCfgInfo.pcbcfgname);

  DUMP_HEADER("NoDriverCalibrate");
  DUMP_INT("showMenu", g_nShowAutoCaliMenu);
  DUMP_INT("multiplevalue", g_nAutoCaliMultipleValue);

  DUMP_HEADER("Projector");
  DUMP_INT("showMenu", g_gui_nShowSetProjectorMenu);

  for (int set = 0; set < CALIBRATE_SET_NUM; ++set)
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j)
      LogToDebugFile(DBG_GUI, __FUNCTION__, 7,
                     "MainWindow(g_pCalibratePoints[%d][%d].x=%6d,    g_pCalibratePoints[%d][%d].y=%6d)!!!!", set, j,
                     g_pCalibratePoints[set][j].x, set, j, g_pCalibratePoints[set][j].y);
}
