#pragma once
// Settings globals: filled from serverconfig.dat at start-up and by the
// settings dialogs, written back on save and at quit. Each global carries the
// initial value it has before the settings are read.

#include "Base/DebugLog.h"  // g_szRootDir, g_nDebugLevel

extern char g_szConfigPath[TESSALY_PATH_LEN];  // the working configuration folder
extern int g_nPortableRun;                     // COMMON/portable

// EMIRPARAM/posrate0..7: the EM-to-IR position transform of composite boards;
// overwritten from a board's flash when such a board connects.
extern float g_afEM2IRPosRate[8];

// Language: LANGUAGE/Langtype as stored (0: the system's country chooses at
// every start, so a language the system chose is never written back), the
// number in use, and the code that selects a column of lang.dat ("ENG", ...).
#include <QString>
extern int g_nLangtype;
extern int g_nLanguage;
extern QString g_strCurLang;
// Number of hotkey solutions read from UnifiedDevice.xml at start-up.
extern int g_nGetXMLInfoOK;
// Number of desktop screens.
extern int g_nScreenCount;
// How the working configuration folder was found: 1 named by configpos.dat,
// 3 the shipped folder.
extern int g_gui_nCfgWay;
// Index of the primary desktop screen.
extern int g_gui_nPriScreenIndex;
// How often the ir_usb.dat warning has been shown (it is shown once a run).
extern int g_gui_nIrDatErrShowTimes;
// Windows-8-style multi-touch output; no key and nothing on this platform sets
// it, so it stays 0 (the settings window keeps its duplicate-mode box hidden).
extern int g_nIsWin8;

// ---- serverconfig.dat groups (see Gui/Settings/SettingsGroups.h) ----
#include <cstdint>

#include "Base/AccessoryRecords.h"
#include "Base/DeviceRecords.h"
#include "Base/SettingsRecords.h"

// COMMON
extern int g_gui_nIsRelease;             // COMMON/release
extern int g_nTestFuncFlag;              // COMMON/hotkeytestpage
extern int g_nCanWriteFlash;             // COMMON/writeflash
extern int g_nCanReadFlash;              // COMMON/readflash
extern int g_nThreshold;                 // COMMON/threshold, PS two-finger pressure
extern int g_nManufacture;               // COMMON/manufacture, maker number
extern int g_nDualMode;                  // COMMON/DUAL
extern int g_nFakeMultiple;              // COMMON/frequencetimes
extern int g_nHowToStartApp;             // COMMON/howtostartapp
extern int g_nSupportOEMBoard;           // COMMON/oemboard
extern int g_nSupportOEMSoftware;        // COMMON/oemsoftware
extern int g_nTotalConnectNum;           // COMMON/totalconnect
extern int g_gui_nCanSimulateHotkey;     // COMMON/simulatehotkey
extern int g_nCheckBoardFlag;            // COMMON/checkboard
extern int g_nPHDLevel;                  // COMMON/PHD
extern int g_nUseSocketWithAPP;          // COMMON/usesocket
extern int g_nFilterRate;                // COMMON/filterrate
extern int g_gui_nSaveLangFlag;          // COMMON/savelangtype
extern int g_gui_nMultiIRTest;           // COMMON/multiirtest
extern int g_nSupportTrel;               // COMMON/supporttrel
extern int g_gui_nLinearTestFlag;        // COMMON/lineartest
extern int g_gui_nMultiIRBasicValue;     // COMMON/multiirbasic
extern int g_gui_nMultiIRDiffPercent;    // COMMON/multiirdiff
extern int g_gui_nMultiIRComparePercent; // COMMON/multiircompare
extern int g_nShowTouchMenu;             // COMMON/showTouchMenu
extern int g_gui_nRemoteDiagnoseFlag;    // COMMON/remotediagnose
extern int g_gui_nConfigFlag;            // COMMON/config
extern int g_nRoverFlag;                 // COMMON/rover
extern int g_nHotkeyMode;                // COMMON/hotkeymode
extern int g_gui_nNeedConnect;           // COMMON/needconnect
extern int g_gui_nNeedCreateMD5;         // COMMON/needcreateMD5
extern int g_nDoubleClick;               // COMMON/doubleclick
extern int g_nRightClick;                // COMMON/rightclick
extern int g_gui_nShowCapTest;           // COMMON/captest
extern int g_nSlowSmoothLMD;             // COMMON/slowsmoothLMD
extern tagOtherBoardInfo g_stOtherBoardInfo;  // COMMON/supportotherbrd
extern uint8_t g_cMainIEEE[8];           // COMMON/IEEE1, IEEE2 (written only)

// CONNECTION, SCANSET, HOTKEYSET, PATH
extern tagPreConInfo g_stPreConInfo;
extern int g_gui_nScanType;              // SCANSET/scantype: 4 COM, 2 USB, 1 HID
extern tagScanType g_stScanType;
extern tagForceKey g_strForceKey;
extern char g_szAppPath[TESSALY_PATH_LEN];
extern char g_zZKDriverPath[TESSALY_PATH_LEN];
extern char g_gui_szMultiIRImgPath[TESSALY_PATH_LEN];
extern char g_gui_szLightImgPath[TESSALY_PATH_LEN];
extern char g_szCloudPath[TESSALY_PATH_LEN];
extern char g_gui_szPrivateParmFileDir[TESSALY_PATH_LEN];
extern char g_acHotkeyCustomedAppFullPath[256];

// LAN, AP, DIAGNOSE, Projector
extern tagLANParm g_stLANParm;
// Where LAN discovery sends and listens (LAN/discoveryaddr, LAN/searchport,
// LAN/configport, LAN/searchlocalport, LAN/configlocalport): read when
// present, never written; a local port 0 binds any free port.
extern char g_szLanDiscoveryAddr[17];
extern int32_t g_nLanSearchPort;
extern int32_t g_nLanConfigPort;
extern int32_t g_nLanSearchLocalPort;
extern int32_t g_nLanConfigLocalPort;
extern int g_nIsAPNFC;                   // AP/showmenu: 0 off, 1 local, 2 external Wi-Fi
extern tagAPParam g_stAPParm;
// Where the access-point box listens (AP/boxaddr, AP/boxport): read when
// present, never written; the address is dotted IPv4 text.
extern char g_szApBoxAddr[17];
extern int32_t g_nApBoxPort;
extern char g_gui_szServiceEmail[TESSALY_PATH_LEN];
extern char g_gui_szSendEmailAddr[TESSALY_PATH_LEN];
extern char g_gui_szSendMailPwd[TESSALY_PATH_LEN];  // unscrambled; never logged
extern char g_gui_szMailServer[TESSALY_PATH_LEN];
extern int g_gui_nShowSetProjectorMenu;  // Projector/showmenu
extern int g_gui_nTuioHide;              // TUIO/showtuiomenu: not 0 shows the TUIO page
extern tagTUIOParam g_stTUIOParam;       // TUIO/enabletuio, IP, port

// IRPARAM, PSPARAM, EMPARAM, EMIRPARAM, CAPPARAM, MT, LED, NoDriverCalibrate
extern tagIRParmSet g_stIRParmSet;
extern int g_gui_nPsThreshold;           // PSPARAM/threshold
extern int g_nEMKeyLMLevel;              // EMPARAM/LMD
extern int g_nEMIRTogether;              // EMIRPARAM/emirtogether
extern tagBoardInfo g_stNewEMIRBrdInfo;  // EMIRPARAM board information
extern int g_nCapSenStatus;              // CAPPARAM/sensivity
extern int g_gui_nCapMinThreshold;       // CAPPARAM/minthreshold
extern int g_gui_nCapMaxThreshold;       // CAPPARAM/maxthreshold
extern int g_nAutoConfigMT4DuplicateMode;  // MT/configduplicate
extern int g_nShowMTMenu;                // MT/showMTMenu
extern int g_nEnableMT;                  // MT/enableMT
extern int g_nMTPenPressure;             // MT/mtpenpressure
extern int g_nMTPenWidth;                // MT/mtpenwidth
extern int g_nMTPenHeight;               // MT/mtpenheight
extern tagIRNLEDCfgInfo g_stIRNLEDCfgInfo;  // LED
extern int g_nShowAutoCaliMenu;          // NoDriverCalibrate/showmenu
extern int g_nAutoCaliMultipleValue;     // NoDriverCalibrate/multiplevalue

// ScreenResolution, BoardScreen1/2, BoardPosition, PointInfo0..5, Class1..8, Auto1..8
extern int g_nScreenResolutionNum;
extern tagScreenResolution g_stScreenResolution[SCREEN_RESOLUTION_MAX];
extern tagBoardScreen g_stBoardScr[2];
extern tagBoardScreen g_stBoardPos[2];
extern tagPoint g_pCalibratePoints[CALIBRATE_SET_NUM][CALIBRATE_POINT_NUM];
extern tagBoardCalInfo g_stBoardCalInfo[CALIBRATE_PRESET_NUM];
extern tagBoardCalInfo g_stAutoCalInfo[CALIBRATE_PRESET_NUM];
