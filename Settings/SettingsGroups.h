#pragma once
// Readers and writers of the groups of serverconfig.dat. Each takes the
// caller's open settings object (its codec set by the caller), addresses keys
// by their full path and neither opens, syncs nor closes the file. The keys
// themselves are rows of the group's table (Settings/SettingsKeys.h). A
// missing integer key gives the key's default, a present one that is no
// number 0, a number beyond the key's bounds the default (logged).

class QSettings;
class QString;

// COMMON (also reads the calibration point sets PointInfo0..5)
void ReadCommonField(QSettings& settings);
void SaveCommonField(QSettings& settings);

// CONNECTION, SCANSET, HOTKEYSET, PATH, LANGUAGE
void ReadConnectionField(QSettings& settings);
void SaveConnectionField(QSettings& settings);
void ReadScansetField(QSettings& settings);
void SaveScansetField(QSettings& settings);
void ReadHotkeysetField(QSettings& settings);
void SaveHotkeysetField(QSettings& settings);
void ReadPathField(QSettings& settings);
void SavePathField(QSettings& settings);
void SaveLanguageField(QSettings& settings);

// LAN, AP, TUIO, DIAGNOSE, Projector
void ReadLanField(QSettings& settings);
void SaveLanField(QSettings& settings);
void ReadAPField(QSettings& settings);
void SaveAPField(QSettings& settings);
// Also switches the TUIO server on (enabletuio 1) or off (0).
void ReadTUIOField(QSettings& settings);
void SaveTUIOField(QSettings& settings);
void ReadDiagnoseField(QSettings& settings);
void ReadProjectorField(QSettings& settings);
void SaveProjectorField(QSettings& settings);

// IRPARAM, PSPARAM, EMPARAM, EMIRPARAM, CAPPARAM, MT, LED, NoDriverCalibrate
void ReadIRParamField(QSettings& settings);
void SaveIRParamField(QSettings& settings);
// Also hands the threshold to the device code (which may wait 1000 ms).
void ReadPSParamField(QSettings& settings);
void SavePSParamField(QSettings& settings);
void ReadEMParamField(QSettings& settings);
void SaveEMParamField(QSettings& settings);
void ReadEMIRParamField(QSettings& settings);
void SaveEMIRParamField(QSettings& settings);
void ReadCapSenStatusField(QSettings& settings);
void SaveCapSenField(QSettings& settings);
void ReadMTField(QSettings& settings);
void SaveMTField(QSettings& settings);
void ReadLEDField(QSettings& settings);
void SaveLEDField(QSettings& settings);
void ReadNoDriverCalibrateField(QSettings& settings);
void SaveNoDriverCalibrateField(QSettings& settings);

// ScreenResolution, BoardScreen1/2, BoardPosition, PointInfo0..5, Class1..8, Auto1..8
void ReadScreenField(QSettings& settings);
void ReadBoardScreen1Field(QSettings& settings);
void ReadBoardScreen2Field(QSettings& settings);
void SaveBoardScreen1Field(QSettings& settings);
void SaveBoardScreen2Field(QSettings& settings);
void ReadBoardPositionField(QSettings& settings);
void SavePointInfoField(QSettings& settings);
void ReadBoardClassField(QSettings& settings);
void SaveBoardClassField(QSettings& settings);
void ReadAutoClassField(QSettings& settings);
void SaveAutoClassField(QSettings& settings);

// The point sets read key by key from the INI file at path (-100 for a
// missing key).
void GetCalibrateInfo(const char* path);
// Writes the point sets into the INI file at path (created when missing).
void ChangeCalibrateInfo(const char* path);
// Writes Auto1..8 into the working serverconfig.dat: 1 written, 0 no file or
// not saved (logged).
int SaveAutoCalInfo();

// Groups whose readers and writers have nothing to do.
void ReadIRNextField(QSettings& settings);
void SaveIRNextField(QSettings& settings);
void ReadPcbaField(QSettings& settings);
void ReadLightTestField(QSettings& settings);
void SaveLightTestField(QSettings& settings);

namespace tessaly::settings {
// Parses a MAC text ("00-1A-2B-3C-4D-5E") into at most six bytes of mac. A
// part that is no hexadecimal number stores 0, is logged and ends the parse;
// later bytes keep their values.
void parseMacText(const QString& text, unsigned char* mac);
// The six bytes as "%02X" joined by "-".
QString formatMacText(const unsigned char* mac);
}  // namespace tessaly::settings
