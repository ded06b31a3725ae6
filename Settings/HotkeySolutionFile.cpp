#include "Settings/HotkeySolutionFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QByteArray>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Settings/ConfigFolders.h"
#include "Settings/XmlDepth.h"

tagXMLInfo g_strXMLInfo[kXmlSolutionsMax][kXmlButtonsMax];

namespace {

// Lines are read in pieces of this many characters.
constexpr int kLineMax = 289;
// An attribute value holds at most this many characters.
constexpr int kValueMax = 19;

struct FunctionName {
  const char* content;
  int code;
};

const FunctionName kFunctions[] = {
    {"NULL", 200},    {"UNDO", 0},          {"PAGEDOWN", 1},    {"PAGEUP", 2},       {"COPY", 3},
    {"CUT", 4},       {"PASTE", 5},         {"ENTER", 6},       {"TAB", 7},          {"ESC", 8},
    {"BACKSPACE", 9}, {"ALT+F4", 10},       {"CALIBRATE", 11},  {"REDO", 12},        {"STARTAPP", 13},
    {"DOUBLECLICK", 14}, {"RIGHTCLICK", 15}, {"WINDOWONOFF", 16}, {"WINDOWSWITCH", 17},
};

enum class Value { Ok, Missing, Unterminated, TooLong };

// The text between the first two double quotes after from, into out
// (kValueMax + 1 bytes).
Value QuotedValue(const char* from, char* out) {
  out[0] = '\0';
  const char* open = from ? strchr(from, '"') : nullptr;
  if (open == nullptr) return Value::Missing;
  const char* close = strchr(open + 1, '"');
  if (close == nullptr) return Value::Unterminated;
  const size_t len = static_cast<size_t>(close - open - 1);
  if (len > static_cast<size_t>(kValueMax)) return Value::TooLong;
  memcpy(out, open + 1, len);
  out[len] = '\0';
  return Value::Ok;
}

// The value of attribute word: the quoted text after its first occurrence
// (after the first equals sign for ID). Logs and fails on a value that does
// not fit.
bool Attribute(const char* line, const char* word, char* out) {
  const char* from = strcmp(word, "ID") == 0 ? strchr(line, '=') : strstr(line, word);
  switch (QuotedValue(from, out)) {
    case Value::Ok:
      return true;
    case Value::Missing:
      return true;  // no quotes: an empty value, which reads as 0
    case Value::Unterminated:
      LogToDebugFile(DBG_GUI, "GetXMLInfo", 3, "%s value without closing quote, line ignored", word);
      return false;
    case Value::TooLong:
      LogToDebugFile(DBG_GUI, "GetXMLInfo", 3, "%s value longer than %d characters, line ignored", word,
                     kValueMax);
      return false;
  }
  return false;
}

// The decimal number of text into out. One beyond int is refused (logged):
// cut to int it would wrap into another, valid-looking id.
bool Number(const char* text, const char* what, int* out) {
  errno = 0;
  const long long value = strtoll(text, nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    LogToDebugFile(DBG_GUI, "GetXMLInfo", 3, "%s id %s beyond the integer range, line ignored", what, text);
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

void SetButtonCount(int row, int count) {
  for (int b = 0; b < count && b < kXmlButtonsMax; ++b) g_strXMLInfo[row][b].buttonCount = count;
}

// The file read line by line has no DOM, but it is an XML file all the same:
// one nested beyond the bound of every XML file is no solution table (logged
// as a file that cannot be read). Its reader builds no tree and has always
// taken files that are not well-formed, so only the depth is judged here.
bool XmlFileTooDeep(const char* path, const QByteArray& bytes) {
  const XmlDepthCheck depth = CheckXmlDepth(bytes);
  if (!depth.tooDeep) return false;
  LogFileEvent("GetXMLInfo",
               QString("open File:%1 error: %2").arg(QString::fromLocal8Bit(path), XmlRefusedText(depth)));
  return true;
}

}  // namespace

int HotkeyFunctionCode(const char* content) {
  for (const FunctionName& f : kFunctions) {
    if (strcmp(f.content, content) == 0) return f.code;
  }
  return -1;
}

int GetXMLInfo(const char* path) {
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 0, "szXmlFilePath == NULL");
    return -1;
  }
  // Read once, through the checked open: a pipe or a device in its place is
  // refused, never waited on.
  QByteArray bytes;
  QString why;
  const tessaly::files::Found found =
      tessaly::files::readWhole(QString::fromLocal8Bit(path), bytes, kMaxConfigFileBytes, &why);
  if (found != tessaly::files::Found::Regular) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 0, "open File:%s error", path);
    if (found == tessaly::files::Found::Refused || found == tessaly::files::Found::Failed)
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s %s, not read", path, why.toLocal8Bit().constData());
    return 100;
  }
  if (XmlFileTooDeep(path, bytes)) return 100;
  FILE* file = fmemopen(bytes.data(), static_cast<size_t>(bytes.size()), "r");
  if (file == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 0, "open File:%s error", path);
    return 100;
  }

  int state = 0;
  bool started = false;
  int row = 0;
  int count = 0;
  int button = 0;
  char line[300];
  char value[kValueMax + 1];
  while (true) {
    memset(line, 0, sizeof line);
    if (fgets(line, kLineMax + 1, file) == nullptr) break;
    for (char* p = line; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));

    if (state == 0) {
      if (strstr(line, "<SOLUTIONS>")) state = 1;
    } else if (state == 1) {
      if (!strstr(line, "<SOLUTION") || !strstr(line, "ID") || !strchr(line, '=')) continue;
      if (!Attribute(line, "ID", value)) continue;
      int id = 0;
      if (!Number(value, "solution", &id) || id == 0) continue;
      if (started) {
        if (row + 1 >= kXmlSolutionsMax) {
          // The table has no row for it: keep what fits and stop here.
          LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "more than %d solutions, solution %d and later refused",
                         kXmlSolutionsMax, id);
          break;
        }
        SetButtonCount(row, count);
        ++row;
      } else {
        started = true;
      }
      for (tagXMLInfo& entry : g_strXMLInfo[row]) entry.solutionID = id;
      count = 0;
      state = 2;
    } else if (state == 2) {
      if (strstr(line, "<BUTTON")) {
        if (!strstr(line, "ID") || !strchr(line, '=')) continue;
        if (!Attribute(line, "ID", value)) continue;
        int b = 0;
        if (!Number(value, "button", &b)) continue;
        if (b < 0 || b >= kXmlButtonsMax) {
          LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "button id %d outside 0..%d, line ignored", b,
                         kXmlButtonsMax - 1);
          continue;
        }
        if (!strstr(line, "TYPE")) continue;
        if (!Attribute(line, "TYPE", value)) continue;
        if (count >= kXmlButtonsMax) {
          LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "more than %d buttons in solution, button %d ignored",
                         kXmlButtonsMax, b);
          continue;
        }
        button = b;
        int type = 3;
        if (strcmp(value, "APPONLY") == 0) {
          type = 0;
        } else if (strcmp(value, "SERVERONLY") == 0) {
          type = 1;
          state = 3;
        } else if (strcmp(value, "COMPOUND") == 0) {
          type = 2;
          state = 3;
        }
        g_strXMLInfo[row][button].keyType = type;
        // A button defined again keeps no function of its earlier definition.
        g_strXMLInfo[row][button].functionCode = 0;
        ++count;
      } else if (strstr(line, "</SOLUTION")) {
        state = 1;
      }
    } else {  // state 3: the function of the last button is expected
      if (strstr(line, "</SOLUTION") && !strstr(line, "<FUNCTION")) break;
      if (!strstr(line, "CONTENT")) continue;
      if (Attribute(line, "CONTENT", value)) {
        const int code = HotkeyFunctionCode(value);
        if (code >= 0) g_strXMLInfo[row][button].functionCode = code;
      }
      state = 2;
    }
  }
  SetButtonCount(row, count);
  fclose(file);
  return row + 1;
}
