#pragma once
// The language a test looks texts up in. The service keeps three globals for
// it: the column code of lang.dat (g_strCurLang), the language number in use
// (g_nLanguage) and the stored choice (g_nLangtype, 0 for the desktop's).
// LanguageScope keeps all three as they were when it was made and puts them
// back when it goes; use() sets them for a column of lang.dat, so no text
// depends on what an earlier test or the desktop's locale left.

#include <QString>

#include "Settings/SettingsGlobals.h"

namespace tessaly::test {

// The columns of lang.dat in the numbering of serverconfig.dat's LANGUAGE
// group: 1 CHS, 2 ENG, ... 13 FRE.
inline const char* const kLanguageCodes[] = {"CHS", "ENG", "BOL", "HUN", "TAI", "ITA", "KOR",
                                             "RUS", "DUT", "GER", "CHT", "SPA", "FRE"};

// The number of a column code; 0 for a code lang.dat has no column for.
inline int languageNumber(const QString& code) {
  for (int i = 0; i < static_cast<int>(sizeof kLanguageCodes / sizeof kLanguageCodes[0]); ++i)
    if (code == kLanguageCodes[i]) return i + 1;
  return 0;
}

class LanguageScope {
 public:
  LanguageScope() : code_(g_strCurLang), language_(g_nLanguage), langtype_(g_nLangtype) {}
  explicit LanguageScope(const QString& code) : LanguageScope() { use(code); }
  ~LanguageScope() {
    g_strCurLang = code_;
    g_nLanguage = language_;
    g_nLangtype = langtype_;
  }
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;

  // The texts of that column, chosen as the settings window or a client
  // would choose it.
  static void use(const QString& code) {
    g_strCurLang = code;
    g_nLanguage = g_nLangtype = languageNumber(code);
  }

 private:
  QString code_;
  int language_;
  int langtype_;
};

}  // namespace tessaly::test
