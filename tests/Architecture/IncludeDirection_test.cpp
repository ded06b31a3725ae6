// Every include of the product runs downward through the layers:
//   Base < Platform < Settings < Pub < Com, qtuio < Gui < main.cpp
// A file may include its own layer and the layers below it, never above.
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

namespace {

const std::map<QString, int> kLayerOfTopFolder = {
    {"Base", 1}, {"Platform", 2}, {"Settings", 3}, {"Pub", 4}, {"Com", 5}, {"qtuio", 5}, {"Gui", 6}, {"main.cpp", 7},
};

// The layer of a path relative to the source root; 0 for paths outside the product.
int layerOf(const QString& relativePath) {
  const auto it = kLayerOfTopFolder.find(relativePath.section('/', 0, 0));
  return it == kLayerOfTopFolder.end() ? 0 : it->second;
}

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
