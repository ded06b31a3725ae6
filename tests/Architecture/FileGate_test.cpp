// Every operation of the product on a file or folder that another user may
// reach goes through the one gate, Base/FileAccess, which walks the name
// one folder at a time and acts in the folder it looked at. A call that
// takes a path and acts on it by itself (a rename, a remove, a folder made,
// a mode changed, a file opened by name) would act on whatever a link put
// in the way. The check reads the product's sources and names each such
// call outside the gate by file and line; the few that reach no folder of
// the users (device nodes, the kernel's own files, a resource built into
// the program) are allowed below, each with its reason.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <set>
#include <vector>

#include "Architecture/Layers.h"

namespace {

// The calls that act on a path by themselves.
struct PathCall {
  const char* name;
  QRegularExpression pattern;
};

const std::vector<PathCall>& pathCalls() {
  static const std::vector<PathCall> calls = {
      {"QFile by name", QRegularExpression(R"(\bQFile\s*::\s*(rename|remove|copy|setPermissions|link|resize)\s*\()")},
      {"QDir folder change",
       QRegularExpression(R"((\bQDir\s*::|\.|->)\s*(mkpath|mkdir|rmdir|rmpath|removeRecursively)\s*\()")},
      {"QDir removal", QRegularExpression(R"(\bQDir\s*\([^;]*\)\s*\.\s*remove\s*\()")},
      {"system call by path",
       QRegularExpression(
           R"((?<![\w.>:])(::\s*)?(rename|unlink|remove|mkdir|rmdir|chmod|chown|lchown|truncate|symlink|link|creat|mkfifo|mknod|utime|utimes)\s*\()")},
      {"open by path", QRegularExpression(R"((?<![\w.>:])(::\s*)?(fopen|freopen|open|open64)\s*\()")},
      {"stream by path", QRegularExpression(R"(\bstd\s*::\s*(ofstream|fstream|ifstream)\b|\bQSaveFile\b)")},
      {"QFile opened by its name", QRegularExpression(R"((\.|->)\s*open\s*\(\s*(QIODevice|QFile)\s*::)")},
  };
  return calls;
}

// A line with comments and the contents of string and character literals
// blanked, so that neither a comment nor a message names a call. inComment
// carries a block comment over lines.
QString codeOf(const QString& line, bool& inComment) {
  QString code;
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
    if (inComment) {
      if (c == '*' && next == '/') {
        inComment = false;
        ++i;
      }
      code += ' ';
      continue;
    }
    if (c == '/' && next == '/') break;
    if (c == '/' && next == '*') {
      inComment = true;
      ++i;
      code += ' ';
      continue;
    }
    if (c == '"' || c == '\'') {
      code += c;
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (line[i] == '\\') ++i;
      }
      code += c;
      continue;
    }
    code += c;
  }
  return code;
}

// A declaration or definition of a member of that name ("bool open(int
// index)", "int open(HidDeviceId id) override;"): a type word before it,
// where a call has an operator, a bracket or "return".
bool declares(const QString& code, int at) {
  static const QRegularExpression typeBefore(R"((\w+)[\s&*]+$)");
  const QRegularExpressionMatch before = typeBefore.match(code.left(at));
  return before.hasMatch() && before.captured(1) != "return" && before.captured(1) != "else";
}

// The path calls of one source text: "line: call" for each.
QStringList pathCallsIn(const QString& text) {
  QStringList found;
  bool inComment = false;
  const QStringList lines = text.split('\n');
  for (int n = 0; n < lines.size(); ++n) {
    const QString code = codeOf(lines[n], inComment);
    for (const PathCall& call : pathCalls()) {
      QRegularExpressionMatchIterator it = call.pattern.globalMatch(code);
      while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (declares(code, match.capturedStart())) continue;
        // The call with what follows it on the line, for the allowances.
        found << QString("%1: %2").arg(n + 1).arg(code.mid(match.capturedStart()).simplified().left(80));
      }
    }
  }
  return found;
}

// Calls allowed outside the gate: the file, the start of the call as found
// (its arguments, where the name alone would allow too much), and why.
struct Allowed {
  const char* file;
  const char* call;
  const char* reason;
};

const std::vector<Allowed> kAllowed = {
    {"Base/ProcessStart.cpp", "open(\"\", fd == 0",
     "the null device taken for a missing standard descriptor, before anything of the run exists"},
    {"Platform/LinuxHid.cpp", "fopen(path.c_str()", "the kernel's own description of a HID device under /sys"},
    {"Platform/LinuxHid.cpp", "::open(devnode.c_str()", "a hidraw device node the udev monitor named"},
    {"Platform/LinuxHid.cpp", "::open(device.devnode.c_str()", "a hidraw device node the udev monitor named"},
    {"Com/Transport/COMDevice.cpp", "open(path, O_RDWR", "a serial line's device node, opened on purpose"},
    {"Com/Transport/TSLWireless.cpp", "open(path, O_RDWR", "the dongle's serial device node, opened on purpose"},
    {"Pub/Output/LocalTcpService.cpp", "fopen(path, ", "the kernel's own table of TCP sockets under /proc"},
    {"Settings/LangFile.cpp", ".open(QIODevice::ReadOnly) || !ParseTexts",
     "the text file built into the program as a Qt resource"},
    {"Platform/Bridge.cpp", "remove(id)", "the bridge's own removal of a simulated device, by its id"},
    {"Platform/Bridge.cpp", "remove(entry.second)", "the bridge's own removal of a simulated device, by its id"},
    {"Platform/Bridge.cpp", "remove(it->second)", "the bridge's own removal of a simulated device, by its id"},
    {"Com/Hid/FactoryFlash.cpp", "open(g_nHidDevIndex", "the flash writer's own open of a HID board, by its index"},
};

// Whether found ("line: call") in file is allowed.
const Allowed* allowance(const QString& file, const QString& found) {
  const QString call = found.section(": ", 1);
  for (const Allowed& allowed : kAllowed) {
    if (file == allowed.file && call.startsWith(allowed.call)) return &allowed;
  }
  return nullptr;
}

bool insideTheGate(const QString& relative) { return relative.startsWith("Base/FileAccess."); }

// The scanner itself: what it takes for a path call and what it passes by.
TEST(FileGateTest, TheScannerFindsPathCallsAndPassesByTheRest) {
  struct Case {
    const char* line;
    bool found;
  };
  const std::vector<Case> cases = {
      {"  if (!QFile::rename(path, kept)) {", true},
      {"  QFile::remove(marker);", true},
      {"  QDir().mkpath(folder);", true},
      {"  if (!target.exists()) QDir().mkdir(target.absolutePath());", true},
      {"  QDir(g_folder).removeRecursively();", true},
      {"  if (stat(f, &st) != 0) mkdir(folder.c_str(), 0755);", true},
      {"  rename(log.path.c_str(), rolled.c_str());", true},
      {"  ::unlink(name);", true},
      {"  const int fd = ::open(name.constData(), O_RDONLY);", true},
      {"  FILE* f = fopen(path, \"rb\");", true},
      {"  std::ofstream out(path);", true},
      {"  if (!f.open(QIODevice::WriteOnly)) return;", true},
      {"  return open(path, O_RDONLY);", true},
      {"  QFile::setPermissions(absolute, QFile::permissions(absolute) | kSharedWrite);", true},
      // Not a call on a path.
      {"  // QFile::remove(old) would follow a link", false},
      {"  Log(\"rename(%s) failed\", name);", false},
      {"  m_rowTexts.remove(\"pen left\");", false},
      {"  bool open(int index, int reportLen) {", false},
      {"  int open(HidDeviceId id) override;", false},
      {"  const int result = backend->open(device);", false},
      {"  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {", false},
      {"  renameat(folder, from, folder, to);", false},
      {"  files::removeFile(path);", false},
      {"  const int fd = openat(dir, name, O_RDONLY);", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(!pathCallsIn(c.line).isEmpty(), c.found) << pathCallsIn(c.line).join(", ").toStdString();
  }
  EXPECT_EQ(pathCallsIn("/* QFile::remove(a);\n   rename(a, b); */ int x = 1;"), QStringList());
}

// No product file but the gate acts on a path by itself; each allowance is
// still used.
TEST(FileGateTest, NoFileOperationOfTheProductPassesByTheGate) {
  const QString root = TESSALY_SOURCE_DIR;
  QStringList outside;
  std::set<const Allowed*> used;
  int scanned = 0;
  for (const auto& [top, layer] : architecture::kLayerOfTopFolder) {
    (void)layer;
    QStringList files;
    if (top.endsWith(".cpp")) {
      files << root + "/" + top;
    } else {
      QDirIterator it(root + "/" + top, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) files << it.next();
    }
    for (const QString& path : files) {
      const QString relative = path.mid(root.size() + 1);
      if (insideTheGate(relative)) continue;
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
      ++scanned;
      for (const QString& found : pathCallsIn(QString::fromUtf8(file.readAll()))) {
        if (const Allowed* allowed = allowance(relative, found)) {
          used.insert(allowed);
          continue;
        }
        outside << relative + ":" + found;
      }
    }
  }
  EXPECT_GT(scanned, 100) << "the product's sources were not found under " << root.toStdString();
  EXPECT_EQ(outside, QStringList()) << "path calls outside Base/FileAccess (act through the gate instead):\n"
                                    << outside.join('\n').toStdString();
  for (const Allowed& allowed : kAllowed) {
    EXPECT_TRUE(used.count(&allowed)) << "allowance no longer used: " << allowed.file << " " << allowed.call;
  }
}

}  // namespace
