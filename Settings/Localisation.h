#pragma once
// Localised texts: every text shown to a user is looked up by number in
// lang.dat of the working configuration folder, in the current language.
//
// lang.dat is an INI file (UTF-8): group STRID_<number>, key LANG_<code>.
// The language number g_nLanguage maps to a code through LANGUAGE/<number> of
// serverconfig.dat; numbers without a code give English.

#include <QString>

// The text of the calling thread's last lookup. One string per thread, so a
// lookup on a device thread never changes what the GUI thread reads.
extern thread_local QString g_gLocalStr;

// A text longer than this (a screenful) is cut, with a log line.
constexpr int kMaxTextChars = 4000;

// Text id in the current language; also left in g_gLocalStr. A missing
// lang.dat, or one too large to read (IsRefusedFile), keeps (and returns) the
// thread's previous text; a missing entry gives "0".
QString GetLocalStr(int id);
// Text id under the given language code, read as GetLocalStr reads it; empty
// when lang.dat or the entry is missing. Leaves g_gLocalStr alone.
QString LocalTextIn(int id, const QString& code);
// Sets g_strCurLang from LANGUAGE/<g_nLanguage> of the working settings file.
// Always 0.
int GetLangInfo();
// Sets g_nLanguage from the system locale's country.
void SetLanguage();
// The language number for a country (QLocale::Country), and the line that
// names it in the log.
int LanguageForCountry(int country, const char** logLine = nullptr);
int GetLocalSystemCountry();
int GetLocalSystemLang();
