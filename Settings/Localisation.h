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

// A text longer than this (a screenful) is cut when read, with a log line.
constexpr int kMaxTextChars = 4000;

// Text id in the current language; also left in g_gLocalStr. The texts are
// those of lang.dat as its first look-up in the working folder (the start)
// read it; a text the file does not give (or gives empty, blank, "0" or as an
// unquoted list) is the built-in copy's, and English (the file's, then the
// built-in copy's) where neither has the language. A lang.dat that changes
// is read again at the next look-up, and its texts are taken only when it can
// be read and gives every text the built-in copy does; otherwise (removed,
// cut, unreadable, being written) the texts in use stay until the next start.
// Only a number that no file has in any language gives "0".
QString GetLocalStr(int id);
// Text id under the given language code from the same texts as GetLocalStr,
// without its English stand-in: null where neither the file in use nor the
// built-in copy has that language's text. Leaves g_gLocalStr alone.
QString LocalTextIn(int id, const QString& code);
// A new start of the working folder (SetConfigDirPath): the next look-up is
// its first reading, and the start may tell of the file once again.
void BeginLanguageFileStart();
// The start-up set the lang.dat at path aside as kept, its untold name
// (empty: it was missing), and put a shipped copy in its place.
void NoteLanguageFileReplaced(const QString& path, const QString& kept);
// What the one notice of a start says of the language file.
enum class LanguageFileNoticeKind {
  None,
  SetAside,    // unreadable, kept under another name, a shipped copy in its place
  PutInPlace,  // missing, a shipped copy put in its place
  Unreadable,  // missing or unreadable, and no copy could take its place
  Incomplete,  // read, but lacking texts the shipped copy gives
};
// The notice's text in the current language: one whole text per kind, with
// the file (and the name it was kept under) in it.
QString LanguageFileNoticeText(LanguageFileNoticeKind kind, const QString& path, const QString& kept = QString());
// Tells the user once per start, in a warning box (the warnUser hook), and in
// a line written whatever the level, when the start set the language file
// aside or put a copy in its place, or its first reading found it unreadable
// or lacking texts. Every lang.dat of the user's set aside in the working
// folder and not told yet, by this start or by one a quit ended while its
// box was up, is named in one box by its dated name, which it takes only
// once that box was seen (not ended by a termination signal); the box of
// what the file is now follows where this start set none aside. Does
// nothing at a later call of the same start.
void TellOfLanguageFile();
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
