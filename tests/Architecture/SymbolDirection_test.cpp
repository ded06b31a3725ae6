// Every link of the product runs downward through the layers (see Layers.h):
// no object file of a layer uses a symbol (a global's storage, a function)
// that only a higher layer defines. The include check cannot see this: a
// header in Base may declare what Gui defines. The check reads the symbol
// tables of the library's object files with nm.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <map>
#include <set>

#include "Architecture/Layers.h"

namespace {

using architecture::layerOf;

// A symbol's name as C++ spells it (the mangled name when it is not C++).
QString readable(const QString& symbol) {
  int status = 0;
  char* name = abi::__cxa_demangle(symbol.toLatin1().constData(), nullptr, nullptr, &status);
  const QString text = status == 0 && name != nullptr ? QString::fromLatin1(name) : symbol;
  std::free(name);
  return text;
}

// Uses of a symbol defined only above the user's layer, one line each
// ("Settings/A.cpp.o uses g_x, defined only in Gui/B.cpp.o"), from the output
// of `nm -A -P -g` over object files under objectDir. Object files outside
// the layers (generated sources) neither report nor count as a definition;
// layered counts the objects that do.
QStringList upwardReferences(const QString& nmOutput, const QString& objectDir, int* layered = nullptr) {
  std::map<QString, std::map<int, QString>> definedIn;  // symbol -> layer -> first object
  std::vector<std::pair<QString, QString>> uses;       // object, symbol
  const QString prefix = QDir::cleanPath(objectDir) + "/";
  std::set<QString> layeredObjects;
  for (const QString& line : nmOutput.split('\n', Qt::SkipEmptyParts)) {
    // "OBJECT: SYMBOL TYPE [VALUE SIZE]"
    const int colon = line.indexOf(": ");
    if (colon < 0) continue;
    QString object = QDir::cleanPath(line.left(colon));
    if (object.startsWith(prefix)) object = object.mid(prefix.size());
    const QStringList fields = line.mid(colon + 2).split(' ', Qt::SkipEmptyParts);
    if (fields.size() < 2 || layerOf(object) == 0) continue;
    layeredObjects.insert(object);
    const QString& symbol = fields[0];
    const QString& type = fields[1];
    if (type == "U" || type == "w" || type == "v") {
      uses.emplace_back(object, symbol);
    } else {
      definedIn[symbol].emplace(layerOf(object), object);
    }
  }
  if (layered != nullptr) *layered = static_cast<int>(layeredObjects.size());
  QStringList found;
  for (const auto& [object, symbol] : uses) {
    const auto it = definedIn.find(symbol);
    if (it == definedIn.end()) continue;  // outside the product (libraries)
    const auto& [lowestLayer, definer] = *it->second.begin();
    if (lowestLayer > layerOf(object))
      found << QString("%1 uses %2, defined only in %3").arg(object, readable(symbol), definer);
  }
  return found;
}

// The library's object files, one path a line, as CMake lists them.
QStringList productObjects() {
  QFile list(TESSALY_OBJECT_LIST);
  if (!list.open(QIODevice::ReadOnly)) return {};
  return QString::fromLocal8Bit(list.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(SymbolDirectionTest, NoObjectUsesASymbolDefinedOnlyInAHigherLayer) {
  const QStringList objects = productObjects();
  ASSERT_GT(objects.size(), 100) << "the object list " << TESSALY_OBJECT_LIST << " is missing or short";
  QProcess nm;
  nm.start("nm", QStringList{"-A", "-P", "-g"} + objects);
  ASSERT_TRUE(nm.waitForFinished(60000)) << "nm did not finish";
  ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
  const QString symbols = QString::fromLocal8Bit(nm.readAllStandardOutput());
  int layered = 0;
  const QStringList found = upwardReferences(symbols, TESSALY_OBJECT_DIR, &layered);
  // Nearly every object belongs to a layer; none would when the folder the
  // paths are read against were wrong, and the check would pass unseen.
  EXPECT_GT(layered, objects.size() - 10) << "the objects do not lie under " << TESSALY_OBJECT_DIR;
  EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

// The rule on planted symbol tables: a use of a symbol that only a higher
// layer defines is named; a use of one the own or a lower layer defines (also
// beside a higher definition), of a library's symbol, of a same-layer symbol
// and a use from a generated file pass.
TEST(SymbolDirectionTest, APlantedUpwardUseIsNamed) {
  const QString dir = "/b/CMakeFiles/tessaly.dir";
  const QString nmOutput =
      "/b/CMakeFiles/tessaly.dir/./Settings/ConfigFolders.cpp.o: g_gui_nCfgWay U\n"
      "/b/CMakeFiles/tessaly.dir/Settings/ConfigFolders.cpp.o: _Z10readFolderv T 0 10\n"
      "/b/CMakeFiles/tessaly.dir/Settings/ConfigFolders.cpp.o: g_nDebugLevel U\n"
      "/b/CMakeFiles/tessaly.dir/Settings/ConfigFolders.cpp.o: fopen U\n"
      "/b/CMakeFiles/tessaly.dir/Settings/ConfigFolders.cpp.o: _ZN3Gui4showEv w\n"
      "/b/CMakeFiles/tessaly.dir/Base/DebugLog.cpp.o: g_nDebugLevel B 0 4\n"
      "/b/CMakeFiles/tessaly.dir/Gui/GuiGlobals.cpp.o: g_gui_nCfgWay B 8 4\n"
      "/b/CMakeFiles/tessaly.dir/Gui/GuiGlobals.cpp.o: g_nDebugLevel U\n"
      "/b/CMakeFiles/tessaly.dir/Gui/Show.cpp.o: _ZN3Gui4showEv W 0 8\n"
      "/b/CMakeFiles/tessaly.dir/Gui/Show.cpp.o: _Z10readFolderv U\n"
      "/b/CMakeFiles/tessaly.dir/Com/Inline.cpp.o: _Z6inlinev W 0 8\n"
      "/b/CMakeFiles/tessaly.dir/Pub/Inline.cpp.o: _Z6inlinev W 0 8\n"
      "/b/CMakeFiles/tessaly.dir/Pub/User.cpp.o: _Z6inlinev U\n"
      "/b/CMakeFiles/tessaly.dir/qtuio/Server.cpp.o: _Z8fromTuiov T 0 8\n"
      "/b/CMakeFiles/tessaly.dir/Com/Tuio.cpp.o: _Z8fromTuiov U\n"
      "/b/CMakeFiles/tessaly.dir/tessaly_autogen/mocs_compilation.cpp.o: g_gui_nCfgWay U\n"
      "/b/CMakeFiles/tessaly.dir/Platform/Plain.cpp.o: _Z5plainv U\n";
  int layered = 0;
  const QStringList found = upwardReferences(nmOutput, dir, &layered);
  EXPECT_EQ(layered, 10);
  ASSERT_EQ(found.size(), 2) << found.join('\n').toStdString();
  EXPECT_EQ(found[0], "Settings/ConfigFolders.cpp.o uses g_gui_nCfgWay, defined only in Gui/GuiGlobals.cpp.o");
  EXPECT_EQ(found[1], "Settings/ConfigFolders.cpp.o uses Gui::show(), defined only in Gui/Show.cpp.o");
}

}  // namespace
