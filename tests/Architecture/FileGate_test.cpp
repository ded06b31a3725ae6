// Every operation of the product on a file or folder that another user may
// reach goes through the one gate, Base/FileAccess, which walks the name
// one folder at a time and acts in the folder it looked at. A call that
// takes a path and acts on it by itself (a rename, a remove, a folder made,
// a mode changed, a file opened by name) would act on whatever a link put
// in the way. A program the service starts opens whatever names it is
// given by itself: every start is such a call. The check reads the
// product's sources and names each such call outside the gate by file and
// line; the few that reach no folder of the users (device nodes, the
// kernel's own files, a resource built into the program, names private to
// the process) and each program started, with what it is given, are allowed
// below, each with its reason.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <set>
#include <vector>

#include "Architecture/CodeText.h"
#include "Architecture/Layers.h"

namespace {

// The calls that act on a path by themselves.
struct PathCall {
  const char* name;
  QRegularExpression pattern;
};

// The member calls of Qt's file and folder objects that act on the name the
// object was given.
const char kNamedMembers[] =
    "exists|remove|rename|copy|link|setPermissions|resize|moveToTrash|mkdir|mkpath|rmdir|rmpath|removeRecursively|"
    "setCurrent";

const std::vector<PathCall>& pathCalls() {
  static const std::vector<PathCall> calls = {
      {"QFile or QDir by name",
       QRegularExpression(
           R"(\b(QFile\s*::\s*(rename|remove|copy|setPermissions|link|resize|exists|moveToTrash)|QDir\s*::\s*setCurrent)\s*\()")},
      {"QDir folder change",
       QRegularExpression(R"((\bQDir\s*::|\.|->)\s*(mkpath|mkdir|rmdir|rmpath|removeRecursively)\s*\()")},
      {"QFile or QDir made for one call",
       QRegularExpression(
           QString(R"(\b(QFile|QDir|QSaveFile)\s*\([^;]*?\)\s*(\.|->)\s*(%1|open)\s*\()").arg(kNamedMembers))},
      {"system call by path",
       QRegularExpression(
           R"((?<![\w.>:])(::\s*)?(rename|unlink|remove|mkdir|rmdir|chmod|chown|lchown|truncate|symlink|link|creat|mkfifo|mknod|utime|utimes|utimensat|futimesat|lutimes)\s*\()")},
      {"open by path", QRegularExpression(R"((?<![\w.>:])(::\s*)?(fopen|freopen|open|open64)\s*\()")},
      {"stream by path", QRegularExpression(R"(\bstd\s*::\s*(ofstream|fstream|ifstream)\b|\bQSaveFile\b)")},
      {"QFile opened by its name", QRegularExpression(R"((\.|->)\s*open\s*\(\s*(QIODevice|QFile)\s*::)")},
      {"std::filesystem", QRegularExpression(R"(\bstd\s*::\s*filesystem\b|(?<![\w:])filesystem\s*::)")},
      // std::remove of one argument: the one of <algorithm> takes three.
      {"std::remove or std::rename by path",
       QRegularExpression(R"(\bstd\s*::\s*(rename\s*\(|remove\s*\((?=([^,()]|\([^()]*\))*\))))")},
      {"QLockFile", QRegularExpression(R"(\bQLockFile\b)")},
      {"QSettings on a path", QRegularExpression(R"(\bQSettings\s*>?\s*(\w+\s*)?[({])")},
      {"a name from the current folder", QRegularExpression(R"(\bAT_FDCWD\b)")},
      {"a temporary name made by path",
       QRegularExpression(R"((?<![\w.>:])(::\s*)?(mkdtemp|mkstemps?|mkostemps?|mktemp|tmpnam|tempnam|tmpfile)\s*\()")},
      {"a shell command", QRegularExpression(R"((?<![\w.>:])(::\s*)?(system|popen)\s*\()")},
      // A program started reads and writes by name whatever its arguments
      // and its working folder name: each is listed with what it is given.
      {"a program started",
       QRegularExpression(
           R"(\bQProcess\s*::\s*(startDetached|execute)\s*\(|(?<![\w.>:])(::\s*)?(execl|execlp|execle|execv|execvp|execvpe|execve|execveat|fexecve|posix_spawnp?)\s*\(|\blauncher\s*\(\s*\)\s*(\.|->)\s*(startProgram|runProgram|openDocument)\s*\(|\brunInFolder\s*\()")},
  };
  return calls;
}

// The objects of a source text whose member calls act on a name: Qt's file
// and folder objects, and the processes (QProcess, or a class of the text
// made from it), each by the name it was declared with.
struct NamedObjects {
  QStringList files;
  QStringList processes;
};

NamedObjects namedObjectsIn(const QString& code) {
  NamedObjects named;
  QStringList processTypes = {"QProcess"};
  static const QRegularExpression derived(R"(\bclass\s+(\w+)\s*(final\s*)?:\s*public\s+QProcess\b)");
  for (QRegularExpressionMatchIterator it = derived.globalMatch(code); it.hasNext();)
    processTypes << it.next().captured(1);
  const auto declared = [&code](const QString& types, QStringList& into) {
    const QRegularExpression declaration(QString(R"(\b(%1)\b\s*[&*]?\s*(\w+)\s*(?=[({;=,)]))").arg(types));
    for (QRegularExpressionMatchIterator it = declaration.globalMatch(code); it.hasNext();) {
      const QString name = it.next().captured(2);
      if (name != "const" && !into.contains(name)) into << name;
    }
  };
  declared("QFile|QDir|QSaveFile|QTemporaryFile", named.files);
  declared(processTypes.join('|'), named.processes);
  return named;
}

// The calls on the named objects of a text.
std::vector<PathCall> memberCalls(const NamedObjects& named) {
  std::vector<PathCall> calls;
  if (!named.files.isEmpty())
    calls.push_back(
        {"QFile or QDir member by name",
         QRegularExpression(QString(R"(\b(%1)\s*(\.|->)\s*(%2)\s*\()").arg(named.files.join('|'), kNamedMembers))});
  if (!named.processes.isEmpty())
    calls.push_back(
        {"a program started",
         QRegularExpression(
             QString(R"(\b(%1)\s*(\.|->)\s*(start|startDetached|execute)\s*\()").arg(named.processes.join('|')))});
  return calls;
}

// A declaration or definition of a member of that name ("bool open(int
// index)", "int open(HidDeviceId id) override;"): a type word before it,
// where a call has an operator, a bracket or "return".
bool declares(const QString& code, int at) {
  static const QRegularExpression typeBefore(R"((\w+)[\s&*]+$)");
  const QRegularExpressionMatch before = typeBefore.match(code.left(at));
  static const QStringList notTypes = {"return",  "else", "const", "static", "constexpr",
                                       "mutable", "new",  "throw", "case"};
  return before.hasMatch() && !notTypes.contains(before.captured(1));
}

// The path calls of one source text: "line: call" for each.
QStringList pathCallsIn(const QString& text) {
  QStringList found;
  const QStringList code = architecture::codeLinesOf(text);
  std::vector<PathCall> calls = pathCalls();
  const std::vector<PathCall> members = memberCalls(namedObjectsIn(code.join('\n')));
  calls.insert(calls.end(), members.begin(), members.end());
  for (int n = 0; n < code.size(); ++n) {
    for (const PathCall& call : calls) {
      QRegularExpressionMatchIterator it = call.pattern.globalMatch(code[n]);
      while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (declares(code[n], match.capturedStart())) continue;
        // The call with what follows it on the line, for the allowances.
        found << QString("%1: %2").arg(n + 1).arg(code[n].mid(match.capturedStart()).simplified().left(80));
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
    // Programs started, each with what it is given.
    {"Platform/Launcher.cpp", "execveat(plan.program.fd()",
     "the launcher's own start of the program a caller below names, from the descriptor the gate checked"},
    {"Platform/Launcher.cpp", "execve(plan.program.fixedName()",
     "a checked script, which the kernel will not start from a close-on-exec descriptor, started by its fixed name: "
     "no link on it, no other user may put anything else there"},
    {"Platform/Launcher.cpp", "process.start(plan->path, arguments",
     "the launcher's own start of the program a caller below names; the child starts it from the descriptor the "
     "gate checked"},
    {"Gui/Diagnose/RemoteDiagnose.cpp", "launcher().runProgram(program, arguments, folder",
     "the mail program: the archive it is given lies in the package's private folder (0700, the user's); it works in "
     "the application folder; its other arguments are no names"},
    {"Gui/Update/FileCheck.cpp", "runInFolder(",
     "tar unpacks the update in the update's own folder (a QTemporaryDir: 0700, a name no one foresees), started in "
     "that folder by its descriptor"},
    {"Gui/Update/FileCheck.cpp", "launcher().openDocument(installer)",
     "the installer unpacked in the update's own folder (0700, the user's)"},
    {"Pub/Output/ClientLink.cpp", "launcher().startProgram(program, arguments)",
     "the client application the settings name, with one fixed option: started only where the gate finds no other "
     "user may have placed or may replace it"},
    // Names private to the process, or no file's.
    {"Settings/IniFile.cpp", "QSettings>(copy_->path",
     "the settings object on its private copy, in the copies' folder"},
    {"Settings/IniFile.cpp", "QSettings settings(scratch",
     "a settings object on a scratch copy, in the copies' folder"},
    {"Settings/IniFile.cpp", "utimensat(AT_FDCWD, name", "the time of a private copy, in the copies' folder"},
    {"Settings/IniFile.cpp", "AT_FDCWD, name.constData(), times", "the time of a private copy, in the copies' folder"},
    {"Settings/LangFile.cpp", "QSettings settings(QString(\"\").arg(fd)",
     "the texts parsed from a memory file of the process's own, named by its descriptor"},
};

// Whether found ("line: call") in file is allowed.
const Allowed* allowance(const QString& file, const QString& found) {
  const QString call = found.section(": ", 1);
  for (const Allowed& allowed : kAllowed) {
    if (file == allowed.file && call.startsWith(allowed.call)) return &allowed;
  }
  return nullptr;
}

bool insideTheGate(const QString& relative) { return relative.startsWith("Base/FileAccess"); }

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
      {"  if (QFile::exists(marker)) return;", true},
      {"  if (!QDir(sourceFolder).exists()) return -1;", true},
      {"  QFile(name).remove();", true},
      {"  QDir::setCurrent(folder);", true},
      {"  QFile f(path);\n  f.remove();", true},
      {"  const QDir dir(logFolder);\n  if (dir.exists(log)) arguments << log;", true},
      {"  void copy(const QDir& target) {\n    target.mkpath(\"x\");", true},
      {"  QFile* out = new QFile(path);\n  out->rename(other);", true},
      {"  for (const auto& entry : std::filesystem::directory_iterator(folder)) {", true},
      {"  namespace fs = std::filesystem;", true},
      {"  std::remove(path.c_str());", true},
      {"  if (std::rename(from, to) != 0) return false;", true},
      {"  QLockFile lock(folder + \"/tessaly.lock\");", true},
      {"  QSettings settings(scratch, QSettings::IniFormat);", true},
      {"  const QSettings settings(path, QSettings::IniFormat);", true},
      {"  settings_ = std::make_unique<QSettings>(copy, QSettings::IniFormat);", true},
      {"  auto* s = new QSettings(path, QSettings::IniFormat);", true},
      {"  fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW);", true},
      {"  linkat(fd, \"\", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);", true},
      {"  if (mkdtemp(name.data()) == nullptr) continue;", true},
      {"  const int fd = mkstemp(pattern);", true},
      {"  utimensat(dir, name, times, 0);", true},
      {"  const int status = system(command);", true},
      {"  FILE* p = popen(\"ps ax\", \"r\");", true},
      {"  QProcess zip;\n  zip.start(\"tar\", arguments);", true},
      {"  class GroupProcess : public QProcess {};\n  GroupProcess process;\n  process.start(program, arguments);",
       true},
      {"  QProcess::startDetached(\"xdg-open\", {path});", true},
      {"  execv(argv[0], argv.data());", true},
      {"  execveat(fd, \"\", plan.argv.data(), plan.envp.data(), AT_EMPTY_PATH);", true},
      {"  tessaly::platform::launcher().runProgram(program, arguments, folder, 10, 10);", true},
      {"  launcher().openDocument(installer);", true},
      {"  const auto tar = tessaly::platform::runInFolder(\"tar\", arguments, folder.fd(), 10, 10);", true},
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
      {"  g_open.erase(std::remove(g_open.begin(), g_open.end(), this), g_open.end());", false},
      {"  return QLocale::system().country();", false},
      {"  if (QFileInfo(path).isFile()) return;", false},
      {"  QSettings& s = file.settings();", false},
      {"  void writeCalibrationSets(QSettings& s) {", false},
      {"  const int fd = utimensatLike(dir, name);", false},
      {"  if (tessaly::platform::launcher().openBrowser(QString()) != 0) {", false},
      {"  QFile file;\n  file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);", false},
      {"  QProcess tar;\n  tar.readAll();", false},
      {"  const QDir dir(folder);\n  return dir.absoluteFilePath(name);", false},
      {"  files::Folder folder = files::Folder::open(path);\n  folder.remove(name);", false},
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
  EXPECT_TRUE(outside.isEmpty()) << "path calls outside Base/FileAccess (act through the gate instead):\n"
                                 << outside.join('\n').toStdString();
  for (const Allowed& allowed : kAllowed) {
    EXPECT_TRUE(used.count(&allowed)) << "allowance no longer used: " << allowed.file << " " << allowed.call;
  }
}

}  // namespace
