#include "Settings/Localisation.h"

#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsHooks.h"
#include "Settings/IniFile.h"

thread_local QString g_gLocalStr;

namespace {

// g_strCurLang is replaced on the GUI thread while device threads look texts up.
QMutex g_langMutex;

QString CurrentLanguageCode() {
  QMutexLocker lock(&g_langMutex);
  return g_strCurLang;
}

struct CountryLanguage {
  QLocale::Country country;
  int language;
  const char* logLine;
};

const CountryLanguage kCountryTable[] = {
    {QLocale::China, 1, "  LocalCountry:China"},
    {QLocale::Poland, 3, "  LocalCountry:Poland"},
    {QLocale::Hungary, 4, "  LocalCountry:Hungary"},
    {QLocale::Thailand, 5, "  LocalCountry:Thailand"},
    {QLocale::Italy, 6, "  LocalCountry:Italy"},
    {QLocale::DemocraticRepublicOfKorea, 7, "  LocalCountry:DemocraticRepublicOfKorea or RepublicOfKorea"},
    {QLocale::RepublicOfKorea, 7, "  LocalCountry:DemocraticRepublicOfKorea or RepublicOfKorea"},
    {QLocale::RussianFederation, 8, "  LocalCountry:RussianFederation"},
    {QLocale::Netherlands, 9, "  LocalCountry:Netherlands"},
    {QLocale::Germany, 10, "  LocalCountry:Germany"},
    {QLocale::HongKong, 11, "  LocalCountry:Taiwan or HongKong"},
    {QLocale::Taiwan, 11, "  LocalCountry:Taiwan or HongKong"},
    {QLocale::Spain, 12, "  LocalCountry:Spain"},
    {QLocale::France, 13, "  LocalCountry:France"},
    {QLocale::Indonesia, 14, "  LocalCountry:Indonesia"},
    {QLocale::Afghanistan, 15, "  LocalCountry:Iran or Afghanistan"},
    {QLocale::Iran, 15, "  LocalCountry:Iran or Afghanistan"},
    {QLocale::Libya, 16,
     "  LocalCountry:SaudiArabia or UnitedArabEmirates or LibyanArabJamahiriya or SyrianArabRepublic"},
    {QLocale::SaudiArabia, 16,
     "  LocalCountry:SaudiArabia or UnitedArabEmirates or LibyanArabJamahiriya or SyrianArabRepublic"},
    {QLocale::SyrianArabRepublic, 16,
     "  LocalCountry:SaudiArabia or UnitedArabEmirates or LibyanArabJamahiriya or SyrianArabRepublic"},
    {QLocale::UnitedArabEmirates, 16,
     "  LocalCountry:SaudiArabia or UnitedArabEmirates or LibyanArabJamahiriya or SyrianArabRepublic"},
    {QLocale::Denmark, 17, "  LocalCountry:Denmark"},
    {QLocale::Estonia, 18, "  LocalCountry:Estonia"},
    {QLocale::Finland, 19, "  LocalCountry:Finland"},
    {QLocale::Israel, 20, "  LocalCountry:Israel"},
    {QLocale::Romania, 21, "  LocalCountry:Romania"},
    {QLocale::Slovakia, 22, "  LocalCountry:Slovakia"},
    {QLocale::Sweden, 23, "  LocalCountry:Sweden"},
    {QLocale::CzechRepublic, 24, "  LocalCountry:CzechRepublic"},
};

}  // namespace

int LanguageForCountry(int country, const char** logLine) {
  for (const CountryLanguage& entry : kCountryTable) {
    if (entry.country == country) {
      if (logLine) *logLine = entry.logLine;
      return entry.language;
    }
  }
  if (logLine) *logLine = "  LocalCountry:Unkown Country will set language to English";
  return 2;
}

int GetLocalSystemCountry() { return QLocale::system().country(); }

int GetLocalSystemLang() { return QLocale::system().language(); }

void SetLanguage() {
  const int country = GetLocalSystemCountry();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  localCountry:%d", country);
  const char* line = nullptr;
  g_nLanguage = LanguageForCountry(country, &line);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s", line);
}

int GetLangInfo() {
  char key[32];
  snprintf(key, sizeof key, "LANGUAGE/%d", g_nLanguage);
  const QString path = QString::fromLocal8Bit(g_szConfigPath) + "/serverconfig.dat";
  QString code = "0";
  {
    tessaly::settings::IniFile file(path, tessaly::settings::Codec::Utf8);
    code = file->value(key, "0").toString();
  }
  if (code == "0") {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  g_nLanguage:%d is not support now, will set it to ENG",
                   g_nLanguage);
    code = "ENG";
  }
  {
    QMutexLocker lock(&g_langMutex);
    g_strCurLang = code;
  }
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "current language:[%s]", code.toLocal8Bit().constData());
  if (Settings_Hooks().languageChanged) Settings_Hooks().languageChanged(code);
  return 0;
}

QString GetLocalStr(int id) {
  char file[400];
  snprintf(file, sizeof file, "%s/lang.dat", g_szConfigPath);
  // The key is cut to 19 characters, as its buffer has always been.
  char key[20];
  snprintf(key, sizeof key, "STRID_%d/LANG_%s", id, CurrentLanguageCode().toLocal8Bit().constData());
  if (!QFileInfo::exists(QString::fromLocal8Bit(file))) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 0, "(%s) is not exist", file);
    return g_gLocalStr;
  }
  if (IsRefusedFile(QString::fromLocal8Bit(file))) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 0, "(%s) is larger than %lld bytes or not a plain file, not read", file,
                   static_cast<long long>(kMaxConfigFileBytes));
    return g_gLocalStr;
  }
  tessaly::settings::IniFile texts(QString::fromLocal8Bit(file), tessaly::settings::Codec::Utf8);
  QString text = texts->value(QString::fromLatin1(key), "0").toString();
  if (text.size() > kMaxTextChars) {
    // A box or label far larger than the screen can break the window
    // system's request size, and no user reads it.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "text %d of %d characters cut to %d", id, text.size(), kMaxTextChars);
    text.truncate(kMaxTextChars);
  }
  g_gLocalStr = text;
  return g_gLocalStr;
}
