// Every include of the product runs downward through the layers (see
// Layers.h): a file may include its own layer and the layers below, never above.
// And no file but Base/BoardTraits.h compares a board type or a pen type with
// a bare number: those ask the traits table or use its names. And the
// device layer (Com/) sleeps only in the stop-aware pause, but where named.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <map>

#include "Architecture/Layers.h"

namespace {

using architecture::kLayerOfTopFolder;
using architecture::layerOf;

QStringList productSources(const QString& root) {
  QStringList files;
  for (const auto& [top, layer] : kLayerOfTopFolder) {
    (void)layer;
    const QString path = root + "/" + top;
    if (QFileInfo(path).isFile()) {
      files << top;
      continue;
    }
    QDirIterator it(path, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
  }
  return files;
}

struct Finding {
  QString file;
  int line;
  QString text;
};

// Includes of a file (relative to root) that reach a higher layer.
std::vector<Finding> upwardIncludes(const QString& root, const QString& file) {
  static const QRegularExpression include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<Finding> found;
  QFile f(root + "/" + file);
  if (!f.open(QIODevice::ReadOnly)) return found;
  QTextStream in(&f);
  const int own = layerOf(file);
  for (int n = 1; !in.atEnd(); ++n) {
    const QString line = in.readLine();
    const auto m = include.match(line);
    if (!m.hasMatch()) continue;
    const int target = layerOf(m.captured(1));
    if (target > own) found.push_back({file, n, m.captured(1)});
  }
  return found;
}

// The one file where board-type and pen-type numbers are spelled out.
const QString kTraitsHeader = "Base/BoardTraits.h";

// The code of a line without its // comment and string literals.
QString codeOf(const QString& line) {
  static const QRegularExpression strings(R"re("(?:[^"\\]|\\.)*")re");
  QString code = line;
  code.replace(strings, "\"\"");
  const int comment = code.indexOf("//");
  return comment < 0 ? code : code.left(comment);
}

// Comparisons of a board type or a pen type with a number, and numeric case
// labels of a switch on a board type, in one file (relative to root).
std::vector<Finding> typeLiterals(const QString& root, const QString& file) {
  static const QString names = R"re((?:boardType|boardtype|effectiveType|productionBoardType|penType))re";
  static const QRegularExpression comparison(R"re((?<![\w])(?:[\w\]\[.]*(?:\.|->))?)re" + names +
                                             R"re(\s*(?:==|!=)\s*-?\d+\b|\b\d+\s*(?:==|!=)\s*(?:[\w\]\[.]*(?:\.|->))?)re" +
                                             names + R"re(\b)re");
  static const QRegularExpression typeSwitch(R"re(\bswitch\s*\(.*\b)re" + names + R"re(\b)re");
  static const QRegularExpression numericCase(R"re(\bcase\s+-?\d+\s*:)re");
  std::vector<Finding> found;
  if (file == kTraitsHeader) return found;
  QFile f(root + "/" + file);
  if (!f.open(QIODevice::ReadOnly)) return found;
  QTextStream in(&f);
  // Brace depth inside a switch on a board or pen type; -1 outside one.
  int switchDepth = -1;
  bool switchOpened = false;
  for (int n = 1; !in.atEnd(); ++n) {
    const QString code = codeOf(in.readLine());
    const auto m = comparison.match(code);
    if (m.hasMatch()) found.push_back({file, n, m.captured(0).trimmed()});
    if (switchDepth < 0 && typeSwitch.match(code).hasMatch()) {
      switchDepth = 0;
      switchOpened = false;
    }
    if (switchDepth < 0) continue;
    if (switchDepth >= 1) {
      const auto c = numericCase.match(code);
      if (c.hasMatch()) found.push_back({file, n, c.captured(0)});
    }
    for (const QChar ch : code) {
      if (ch == '{') {
        ++switchDepth;
        switchOpened = true;
      } else if (ch == '}') {
        --switchDepth;
      }
    }
    if (switchOpened && switchDepth <= 0) switchDepth = -1;
  }
  return found;
}

TEST(IncludeDirectionTest, NoBoardOrPenTypeIsComparedWithANumber) {
  const QString root = TESSALY_SOURCE_DIR;
  const QStringList files = productSources(root);
  ASSERT_GT(files.size(), 100) << "the product sources were not found under " << root.toStdString();
  QStringList report;
  for (const QString& file : files)
    for (const Finding& f : typeLiterals(root, file))
      report << QString("%1:%2 compares a type with a number: %3").arg(f.file).arg(f.line).arg(f.text);
  EXPECT_TRUE(report.isEmpty()) << report.join('\n').toStdString();
}

// The rule on a planted file: comparisons either way round, through a record,
// and numeric cases of a switch on a board type are named; names, other
// switches, comments and the traits header pass.
TEST(IncludeDirectionTest, APlantedBoardTypeLiteralIsNamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath("Com/Family/Planted");
  QDir(dir.path()).mkpath("Base");
  const QByteArray planted =
      "int a(const tagConnectInfo& info) {\n"                          // 1
      "  if (info.boardType == 7) return 1;\n"                         // 2
      "  if (info.boardType == BOARD_EMIR) return 2;  // boardType == 7\n"  // 3
      "  if (3 != ci->boardType) return 3;\n"                          // 4
      "  switch (g_cPool.m_stConnectInfo[0].boardType) {\n"            // 5
      "    case BOARD_IR: return 4;\n"                                 // 6
      "    case 9: { return 5; }\n"                                     // 7
      "    default: break;\n"                                          // 8
      "  }\n"                                                           // 9
      "  switch (mode) {\n"                                             // 10
      "    case 9: return 6;\n"                                         // 11
      "  }\n"                                                           // 12
      "  return penType != 1 && otherboardtype == 1 && boardType < 0;\n"  // 13
      "}\n";
  QFile f(dir.path() + "/Com/Family/Planted/Planted.cpp");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(planted);
  f.close();
  QFile traits(dir.path() + "/" + kTraitsHeader);
  ASSERT_TRUE(traits.open(QIODevice::WriteOnly));
  traits.write(planted);
  traits.close();

  const auto found = typeLiterals(dir.path(), "Com/Family/Planted/Planted.cpp");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[0].text, "info.boardType == 7");
  EXPECT_EQ(found[1].line, 4);
  EXPECT_EQ(found[2].line, 7);
  EXPECT_EQ(found[2].text, "case 9:");
  EXPECT_EQ(found[3].line, 13);
  EXPECT_EQ(found[3].text, "penType != 1");
  EXPECT_TRUE(typeLiterals(dir.path(), kTraitsHeader).empty());
}

// The waits of the device layer's threads (boards, the scan, accessories)
// go through the one stop-aware pause (Platform/Pause.h, exchangePause), so
// that the quit and a thread's stop end them. The plain sleeps left, and why.
const std::map<QString, int> kPlainSleepsOfComFiles = {
    {"Com/Scan/DeviceScan.cpp", 1},       // the stopping thread's wait for the scan to end
    {"Com/Transport/TSLWireless.cpp", 2},  // the pacing of a frame begun; the signal thread's end
};

// The MySleep calls in the code of one file (relative to root).
int plainSleeps(const QString& root, const QString& file) {
  static const QRegularExpression sleep(R"re(\bMySleep\s*\()re");
  QFile f(root + "/" + file);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  QTextStream in(&f);
  int count = 0;
  while (!in.atEnd()) count += static_cast<int>(codeOf(in.readLine()).count(sleep));
  return count;
}

TEST(IncludeDirectionTest, TheDeviceThreadsWaitOnlyInTheStopAwarePause) {
  const QString root = TESSALY_SOURCE_DIR;
  QStringList report;
  for (const QString& file : productSources(root)) {
    if (!file.startsWith("Com/")) continue;
    const auto allowed = kPlainSleepsOfComFiles.find(file);
    const int expected = allowed == kPlainSleepsOfComFiles.end() ? 0 : allowed->second;
    const int found = plainSleeps(root, file);
    if (found != expected) report << QString("%1 sleeps in MySleep %2 times, %3 expected").arg(file).arg(found).arg(expected);
  }
  EXPECT_TRUE(report.isEmpty()) << report.join('\n').toStdString();
}

TEST(IncludeDirectionTest, NoProductIncludeReachesAHigherLayer) {
  const QString root = TESSALY_SOURCE_DIR;
  const QStringList files = productSources(root);
  ASSERT_GT(files.size(), 100) << "the product sources were not found under " << root.toStdString();
  QStringList report;
  for (const QString& file : files)
    for (const Finding& f : upwardIncludes(root, file))
      report << QString("%1:%2 includes \"%3\"").arg(f.file).arg(f.line).arg(f.text);
  EXPECT_TRUE(report.isEmpty()) << report.join('\n').toStdString();
}

// The rule itself, on a planted tree: an upward include is named with its
// file and line, sideways and downward ones pass.
TEST(IncludeDirectionTest, APlantedUpwardIncludeIsNamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath("Pub/Pipeline");
  QFile f(dir.path() + "/Pub/Pipeline/Planted.cpp");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#include \"Pub/ConnectPool.h\"\n#include \"Base/DebugLog.h\"\n#include \"Com/Hid/HidScan.h\"\n"
          "#include <QString>\n  #  include \"Gui/MainWindow.h\"\n#include \"Settings/SettingsHooks.h\"\n");
  f.close();
  const auto found = upwardIncludes(dir.path(), "Pub/Pipeline/Planted.cpp");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].line, 3);
  EXPECT_EQ(found[0].text, "Com/Hid/HidScan.h");
  EXPECT_EQ(found[1].line, 5);
  EXPECT_EQ(found[1].text, "Gui/MainWindow.h");
}

}  // namespace
