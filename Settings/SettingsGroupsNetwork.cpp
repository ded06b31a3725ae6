// The LAN, AP, TUIO, DIAGNOSE and Projector groups: the service's network
// peers and accessories.

#include <QSettings>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SettingsHooks.h"
#include "Settings/SettingsKeys.h"

namespace tessaly::settings {

void parseMacText(const QString& text, unsigned char* mac) {
  const QStringList parts = text.split('-', Qt::KeepEmptyParts);
  // Six bytes fit the field; further parts are ignored.
  for (int i = 0; i < parts.size() && i < 6; ++i) {
    bool ok = false;
    const short value = parts.at(i).toShort(&ok, 16);
    mac[i] = static_cast<unsigned char>(value & 0xFF);
    if (!ok) {
      LogToDebugFile(DBG_GUI, "ParseMac", 3, "  strMacList.at(%d).toShort Error!!", i);
      return;
    }
  }
}

QString formatMacText(const unsigned char* mac) {
  char text[32];
  snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return QString::fromLatin1(text);
}

}  // namespace tessaly::settings

namespace tessaly::settings {

namespace {

// A host name cut to its field names another host: an over-long one is refused.
SettingsKey hostKey(const char* path, char* field, size_t size, uint8_t roles) {
  return textKey(path, field, size, KeyType::TextIfGiven, LongText::Refuse, roles);
}
}  // namespace

const SettingsGroup& lanKeys() {
  tagLANParm& lan = g_stLANParm;
  static const SettingsKey keys[] = {
      withFile(intKey("LAN/enableLan", &lan.enableLan, 0, kReadSaveDump), 1),
      // The port becomes a TCP port of the LAN board; a value that is none is
      // taken as no port at all.
      intKey("LAN/port", &lan.port, 0, 0, 65535, kReadSaveDump | kDefaultFile),
      withFileText(hostKey("LAN/IP", lan.IP, sizeof lan.IP, kReadSaveDump), "0.0.0.0"),
      intKey("LAN/FoundFlag", &lan.FoundFlag, 0, kDump),
      withFileText(macKey("LAN/mac", lan.mac, kReadSaveDump), "00-00-00-00-00-00"),
      // Discovery's destination and ports: read when present, never written.
      hostKey("LAN/discoveryaddr", g_szLanDiscoveryAddr, sizeof g_szLanDiscoveryAddr, kRead),
      intKey("LAN/searchport", &g_nLanSearchPort, 11823, 1, 65535, kRead),
      intKey("LAN/configport", &g_nLanConfigPort, 11822, 1, 65535, kRead),
      intKey("LAN/searchlocalport", &g_nLanSearchLocalPort, 10823, 0, 65535, kRead),
      intKey("LAN/configlocalport", &g_nLanConfigLocalPort, 10822, 0, 65535, kRead),
  };
  static const SettingsGroup group = makeGroup("LAN", "ReadLanField", keys);
  return group;
}

const SettingsGroup& apKeys() {
  tagAPParam& ap = g_stAPParm;
  static const SettingsKey keys[] = {
      intKey("AP/showmenu", &g_nIsAPNFC, 0, kReadSaveDump),
      // Only the external Wi-Fi mode keeps its network parameters in this
      // file: the reader takes these three under that condition.
      withDumpLabel(hostKey("AP/IP", ap.localip, sizeof ap.localip, kDump), "localip"),
      macKey("AP/mac", ap.mac, kRead | kDump),
      withDumpLabel(textKey("AP/ssid", ap.SSID, sizeof ap.SSID, KeyType::TextIfGiven, LongText::Cut, kDump), "SSID"),
      passwordKey("AP/pwd", ap.pwd, sizeof ap.pwd, kDump),
      textKey("AP/apip", ap.apip, sizeof ap.apip, KeyType::Text, LongText::Cut, kDump),
      textKey("AP/ndef", ap.ndef, sizeof ap.ndef, KeyType::TextIfGiven, LongText::Cut, kRead | kDump),
      // Where the box listens: read when present, never written.
      hostKey("AP/boxaddr", g_szApBoxAddr, sizeof g_szApBoxAddr, kRead),
      intKey("AP/boxport", &g_nApBoxPort, 20143, 1, 65535, kRead),
      // The local Wi-Fi's 5 GHz entries, which the access-point dialog
      // writes: read back with the three above, so they survive a restart.
      textKey("AP/ssid_5G", ap.SSID_5G, sizeof ap.SSID_5G, KeyType::TextIfGiven, LongText::Cut, 0),
      passwordKey("AP/pwd_5G", ap.pwd_5G, sizeof ap.pwd_5G, 0),
  };
  static const SettingsGroup group = makeGroup("AP", "ReadAPField", keys);
  return group;
}

const SettingsGroup& tuioKeys() {
  tagTUIOParam& tuio = g_stTUIOParam;
  static const SettingsKey keys[] = {
      intKey("TUIO/showtuiomenu", &g_gui_nTuioHide, 0, kRead | kDump),
      intKey("TUIO/enabletuio", &tuio.enabletuio, 0, kReadSaveDump),
      hostKey("TUIO/IP", tuio.IP, sizeof tuio.IP, kReadSaveDump),
      intKey("TUIO/port", &tuio.port, 0, kReadSaveDump),
  };
  static const SettingsGroup group = makeGroup("TUIO", "ReadTUIOField", keys);
  return group;
}

const SettingsGroup& diagnoseKeys() {
  // Cut, an address or mail server names another one, which the diagnosis
  // mail would go to: an over-long one is refused like a host.
  auto address = [](const char* path, char* field, size_t size) {
    return textKey(path, field, size, KeyType::Text, LongText::Refuse, kRead | kDump);
  };
  static const SettingsKey keys[] = {
      address("DIAGNOSE/email", g_gui_szServiceEmail, sizeof g_gui_szServiceEmail),
      address("DIAGNOSE/sendemail", g_gui_szSendEmailAddr, sizeof g_gui_szSendEmailAddr),
      passwordKey("DIAGNOSE/sendpwd", g_gui_szSendMailPwd, sizeof g_gui_szSendMailPwd, kRead | kDump),
      address("DIAGNOSE/mailserver", g_gui_szMailServer, sizeof g_gui_szMailServer),
  };
  static const SettingsGroup group = makeGroup("DIAGNOSE", "ReadDiagnoseField", keys);
  return group;
}

const SettingsGroup& projectorKeys() {
  static const SettingsKey keys[] = {
      withDumpLabel(intKey("Projector/showmenu", &g_gui_nShowSetProjectorMenu, 0, kReadSaveDump), "showMenu"),
  };
  static const SettingsGroup group = makeGroup("Projector", "ReadProjectorField", keys);
  return group;
}

}  // namespace tessaly::settings

using namespace tessaly::settings;

void ReadLanField(QSettings& s) {
  readKeys(s, lanKeys());
  g_stLANParm.FoundFlag = 0;
}

void SaveLanField(QSettings& s) { saveKeys(s, lanKeys()); }

void ReadAPField(QSettings& s) {
  readKeys(s, apKeys());
  if (g_nIsAPNFC == 2) {
    readKey(s, apKeys(), "AP/IP");
    readKey(s, apKeys(), "AP/ssid");
    readKey(s, apKeys(), "AP/pwd");
    readKey(s, apKeys(), "AP/ssid_5G");
    readKey(s, apKeys(), "AP/pwd_5G");
  }
}

void SaveAPField(QSettings& s) { saveKeys(s, apKeys()); }

void ReadTUIOField(QSettings& s) {
  readKeys(s, tuioKeys());
  const SettingsHooks& hooks = Settings_Hooks();
  if (hooks.applyTuio && (g_stTUIOParam.enabletuio == 0 || g_stTUIOParam.enabletuio == 1))
    hooks.applyTuio(g_stTUIOParam.enabletuio == 1, g_stTUIOParam.IP, g_stTUIOParam.port);
}

void SaveTUIOField(QSettings& s) { saveKeys(s, tuioKeys()); }
void ReadDiagnoseField(QSettings& s) { readKeys(s, diagnoseKeys()); }
void ReadProjectorField(QSettings& s) { readKeys(s, projectorKeys()); }
void SaveProjectorField(QSettings& s) { saveKeys(s, projectorKeys()); }
