// The LAN, AP, TUIO, DIAGNOSE and Projector groups: the service's network
// peers and accessories.

#include <QSettings>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/SettingsGlobals.h"
#include "Settings/Password.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SettingsHooks.h"

using tessaly::settings::copyToField;
using tessaly::settings::fromSystem;
using tessaly::settings::toSystem;

namespace {

int readInt(QSettings& s, const char* key, int fallback) { return s.value(QLatin1String(key), fallback).toInt(); }

// A text that is not empty replaces its field; an empty or missing one leaves it.
void readTextIfGiven(QSettings& s, const char* function, const char* key, char* field, size_t size) {
  const QString text = s.value(QLatin1String(key), QString()).toString();
  if (text.isEmpty()) return;
  if (!copyToField(field, size, text))
    LogToDebugFile(DBG_GUI, function, 3, "%s longer than %d bytes, cut", key, static_cast<int>(size) - 1);
}

// Unscrambles a stored password into field (size bytes), terminated.
void readPassword(QSettings& s, const char* function, const char* key, char* field, size_t size) {
  const QByteArray stored = toSystem(s.value(QLatin1String(key), QString()).toString());
  char work[kPasswdBufferSize] = {0};
  const int length = DecodePasswd(stored.constData(), work, sizeof work);
  memset(field, 0, size);
  const size_t n = qMin(static_cast<size_t>(length), size - 1);
  memcpy(field, work, n);
  if (static_cast<size_t>(length) > n)
    LogToDebugFile(DBG_GUI, function, 3, "%s longer than %d bytes, cut", key, static_cast<int>(size) - 1);
  memset(work, 0, sizeof work);
}

}  // namespace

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

void ReadLanField(QSettings& s) {
  g_stLANParm.enableLan = readInt(s, "LAN/enableLan", 0);
  const int port = readInt(s, "LAN/port", 0);
  if (port < 0 || port > 65535) {
    // The port becomes a TCP port of the LAN board; a value that is none is
    // taken as no port at all.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "LAN/port %d out of range, taken as 0", port);
    g_stLANParm.port = 0;
  } else {
    g_stLANParm.port = port;
  }
  readTextIfGiven(s, __FUNCTION__, "LAN/IP", g_stLANParm.IP, sizeof g_stLANParm.IP);
  g_stLANParm.FoundFlag = 0;
  tessaly::settings::parseMacText(s.value("LAN/mac", QString()).toString(), g_stLANParm.mac);
}

void SaveLanField(QSettings& s) {
  const QString mac = tessaly::settings::formatMacText(g_stLANParm.mac);
  s.setValue("LAN/enableLan", g_stLANParm.enableLan);
  s.setValue("LAN/port", g_stLANParm.port);
  s.setValue("LAN/IP", fromSystem(g_stLANParm.IP, sizeof g_stLANParm.IP));
  s.setValue("LAN/mac", mac);
}

void ReadAPField(QSettings& s) {
  g_nIsAPNFC = readInt(s, "AP/showmenu", 0);
  // Only the external Wi-Fi mode keeps its network parameters in this file.
  if (g_nIsAPNFC == 2) {
    readTextIfGiven(s, __FUNCTION__, "AP/IP", g_stAPParm.localip, sizeof g_stAPParm.localip);
    readTextIfGiven(s, __FUNCTION__, "AP/ssid", g_stAPParm.SSID, sizeof g_stAPParm.SSID);
    readPassword(s, __FUNCTION__, "AP/pwd", g_stAPParm.pwd, sizeof g_stAPParm.pwd);
  }
  readTextIfGiven(s, __FUNCTION__, "AP/ndef", g_stAPParm.ndef, sizeof g_stAPParm.ndef);
  tessaly::settings::parseMacText(s.value("AP/mac", QString()).toString(), g_stAPParm.mac);
}

void SaveAPField(QSettings& s) { s.setValue("AP/showmenu", g_nIsAPNFC); }

void ReadTUIOField(QSettings& s) {
  g_gui_nTuioHide = readInt(s, "TUIO/showtuiomenu", 0);
  g_stTUIOParam.enabletuio = readInt(s, "TUIO/enabletuio", 0);
  readTextIfGiven(s, __FUNCTION__, "TUIO/IP", g_stTUIOParam.IP, sizeof g_stTUIOParam.IP);
  g_stTUIOParam.port = readInt(s, "TUIO/port", 0);
  const SettingsHooks& hooks = Settings_Hooks();
  if (hooks.applyTuio && (g_stTUIOParam.enabletuio == 0 || g_stTUIOParam.enabletuio == 1))
    hooks.applyTuio(g_stTUIOParam.enabletuio == 1, g_stTUIOParam.IP, g_stTUIOParam.port);
}

void SaveTUIOField(QSettings& s) {
  s.setValue("TUIO/enabletuio", g_stTUIOParam.enabletuio);
  s.setValue("TUIO/IP", fromSystem(g_stTUIOParam.IP, sizeof g_stTUIOParam.IP));
  s.setValue("TUIO/port", g_stTUIOParam.port);
}

void ReadDiagnoseField(QSettings& s) {
  // Each global is cleared first, so a missing key leaves it empty.
  copyToField(g_gui_szServiceEmail, sizeof g_gui_szServiceEmail, s.value("DIAGNOSE/email", QString()).toString());
  copyToField(g_gui_szSendEmailAddr, sizeof g_gui_szSendEmailAddr,
              s.value("DIAGNOSE/sendemail", QString()).toString());
  readPassword(s, __FUNCTION__, "DIAGNOSE/sendpwd", g_gui_szSendMailPwd, sizeof g_gui_szSendMailPwd);
  copyToField(g_gui_szMailServer, sizeof g_gui_szMailServer, s.value("DIAGNOSE/mailserver", QString()).toString());
}

void ReadProjectorField(QSettings& s) { g_gui_nShowSetProjectorMenu = readInt(s, "Projector/showmenu", 0); }

void SaveProjectorField(QSettings& s) { s.setValue("Projector/showmenu", g_gui_nShowSetProjectorMenu); }
