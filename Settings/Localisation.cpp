#include "Settings/Localisation.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <initializer_list>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/LangFile.h"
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

namespace {

// The texts in use: read from the lang.dat of one folder, at that folder's
// first look-up (the start), and again whenever the file changes. Every
// reading of the file is decided here, for every thread.
struct TextsInUse {
  QString path;             // the lang.dat they belong to; empty: none read yet
  LangFileStamp examined;   // that file as last examined
  LangTexts own;            // what the file gave when its texts were taken
  QString firstRefusal;     // the first reading took none: why (a missing file too)
  int firstLacking = 0;     // the first reading took a file lacking this many shipped texts
};

// Taken for the whole of a reading, which only a file's change brings about.
QMutex g_textsMutex;
TextsInUse g_texts;

// A notice that the start-up set the language file aside or put a shipped
// copy in its place; told once per start, like any other of the file.
struct LanguageFileNotice {
  QString replaced;  // the lang.dat replaced, empty when none was
  QString kept;      // the name it was kept under; empty: it was missing
  bool told = false;
};
LanguageFileNotice g_notice;

QString LangFileOfTheWorkingFolder() { return QString::fromLocal8Bit(g_szConfigPath) + "/lang.dat"; }

QString CutKey(int id, const QString& code) {
  // The key is cut to 19 characters, as its buffer has always been.
  char key[20];
  snprintf(key, sizeof key, "STRID_%d/LANG_%s", id, code.toLocal8Bit().constData());
  return QString::fromLatin1(key);
}

// The first reading of a folder's file takes what it gives, the shipped
// copy's texts standing in for the rest; a later one takes a changed file
// only when it is readable and whole, else the texts in use stay until the
// next start: a file being edited, cut or removed never takes a text away
// from a window opened afterwards. One line per change of the file: the
// start's whatever the level, a later one's at level 0.
void ExamineLangFile(const QString& path) {
  if (path == g_texts.path && StampOfLangFile(path) == g_texts.examined) return;
  const LangFileReading reading = ReadLangFile(path);
  const QByteArray name = path.toLocal8Bit();
  if (path != g_texts.path) {
    g_texts = TextsInUse();
    g_texts.path = path;
    g_texts.examined = reading.stamp;
    if (!reading.exists) {
      g_texts.firstRefusal = "is not exist";
      LogFileEvent("GetLocalStr", QString("(%1) is not exist: the shipped texts are shown").arg(path));
      return;
    }
    if (!reading.refusal.isEmpty()) {
      g_texts.firstRefusal = reading.refusal;
      LogFileEvent("GetLocalStr", QString("%1 %2: the shipped texts are shown").arg(path, reading.refusal));
      return;
    }
    g_texts.own = reading.texts;
    g_texts.firstLacking = TextsLackingFromShipped(reading.texts);
    if (g_texts.firstLacking > 0) {
      LogFileEvent("GetLocalStr", QString("%1 lacks %2 of the shipped texts: the shipped ones stand in for them")
                                      .arg(path)
                                      .arg(g_texts.firstLacking));
    }
    return;
  }
  g_texts.examined = reading.stamp;
  QString refusal = reading.exists ? reading.refusal : QString("is not exist");
  const int lacking = refusal.isEmpty() ? TextsLackingFromShipped(reading.texts) : 0;
  if (refusal.isEmpty() && lacking > 0) refusal = QString("lacks %1 of the shipped texts").arg(lacking);
  if (!refusal.isEmpty()) {
    // Any thread may examine the file by now: level 0, written whenever the
    // log is on.
    LogToDebugFile(DBG_GUI, "GetLocalStr", 0, "%s changed and %s: the texts in use stay until the next start",
                   name.constData(), refusal.toLocal8Bit().constData());
    return;
  }
  g_texts.own = reading.texts;
  LogToDebugFile(DBG_GUI, "GetLocalStr", 6, "%s changed: its texts are read again", name.constData());
}

// The text of the first key that the file in use or the shipped copy gives,
// the file first for each key; null when neither gives any.
QString TextInUse(int id, std::initializer_list<QString> codes) {
  const QString path = LangFileOfTheWorkingFolder();
  const LangTexts& shipped = ShippedLangTexts();
  QMutexLocker lock(&g_textsMutex);
  ExamineLangFile(path);
  const LangTexts* const sources[] = {&g_texts.own, &shipped};
  for (const QString& code : codes) {
    const QString key = CutKey(id, code);
    for (const LangTexts* texts : sources) {
      const QString text = texts->value(key);
      if (!text.isNull()) return text;
    }
  }
  return QString();
}

}  // namespace

QString GetLocalStr(int id) {
  // The language's text, then English where no file has the language's.
  QString text = TextInUse(id, {CurrentLanguageCode(), QStringLiteral("ENG")});
  if (text.isNull()) {
    // A number no file knows, in no language: the code asks for a text that
    // was never written.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "text %d is in no language file", id);
    text = "0";
  }
  g_gLocalStr = text;
  return g_gLocalStr;
}

QString LocalTextIn(int id, const QString& code) { return TextInUse(id, {code}); }

void BeginLanguageFileStart() {
  QMutexLocker lock(&g_textsMutex);
  g_texts = TextsInUse();
  g_notice = LanguageFileNotice();
}

void NoteLanguageFileReplaced(const QString& path, const QString& kept) {
  QMutexLocker lock(&g_textsMutex);
  g_notice.replaced = path;
  g_notice.kept = kept;
}

QString LanguageFileNoticeText(LanguageFileNoticeKind kind, const QString& path, const QString& kept) {
  switch (kind) {
    case LanguageFileNoticeKind::None: break;
    case LanguageFileNoticeKind::SetAside: return GetLocalStr(1010).arg(path, kept);
    case LanguageFileNoticeKind::PutInPlace: return GetLocalStr(1011).arg(path);
    case LanguageFileNoticeKind::Unreadable: return GetLocalStr(1012).arg(path);
    case LanguageFileNoticeKind::Incomplete: return GetLocalStr(1013).arg(path);
  }
  return QString();
}

namespace {

// Each lang.dat of the user's set aside in the working folder and not told
// yet, by this start (kept) or by one a quit ended while its box was up, is
// named in one box by the dated name it takes once the box was seen: until
// then it keeps its untold name, and every start tells it. True when a quit
// ended that box.
bool TellLanguageFilesSetAside(const QString& path, const QString& kept) {
  QStringList untold = UntoldSetAsideFiles("lang.dat", {QString::fromLocal8Bit(g_szConfigPath)});
  if (!kept.isEmpty() && !untold.contains(kept)) untold << kept;
  if (untold.isEmpty()) return false;
  const QString stamp = SetAsideStamp();
  QStringList dated;
  for (const QString& file : untold) dated << DatedSetAsideName(file, stamp, dated);
  const QString text = LanguageFileNoticeText(LanguageFileNoticeKind::SetAside, path, dated.join(", "));
  LogFileEvent("TellOfLanguageFile", QString("the user is told: %1").arg(text));
  if (!Seen(text)) {
    LogFileEvent("TellOfLanguageFile",
                 QString("a quit ended the box: %1 keep their names for the next start").arg(untold.join(", ")));
    return true;
  }
  for (int i = 0; i < untold.size(); ++i) TakeDatedName(untold[i], dated[i]);
  return false;
}

}  // namespace

void TellOfLanguageFile() {
  const QString path = LangFileOfTheWorkingFolder();
  LanguageFileNoticeKind kind = LanguageFileNoticeKind::None;
  QString named = path;
  QString kept;
  {
    QMutexLocker lock(&g_textsMutex);
    if (g_notice.told) return;
    g_notice.told = true;
    ExamineLangFile(path);
    kept = g_notice.kept;
    // A file this start set aside has the shipped copy in its place: the box
    // of the files set aside is the one to tell.
    if (!g_notice.replaced.isEmpty()) {
      named = g_notice.replaced;
      if (kept.isEmpty()) kind = LanguageFileNoticeKind::PutInPlace;
    } else if (!g_texts.firstRefusal.isEmpty()) {
      kind = LanguageFileNoticeKind::Unreadable;
    } else if (g_texts.firstLacking > 0) {
      kind = LanguageFileNoticeKind::Incomplete;
    }
  }
  // No box after a quit ended one: the process is ending.
  if (TellLanguageFilesSetAside(named, kept) || kind == LanguageFileNoticeKind::None) return;
  const QString text = LanguageFileNoticeText(kind, named);
  LogFileEvent("TellOfLanguageFile", QString("the user is told: %1").arg(text));
  if (Settings_Hooks().warnUser) Settings_Hooks().warnUser(text);
}
