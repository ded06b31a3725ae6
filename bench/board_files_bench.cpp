// Reading the factory's board files: every key of boardinfo.dat's groups,
// key by key with the file opened for each, and within one reading of the
// file (as the batch readers take it). Also the whole reader over a file of
// growing length.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <string>

#include "Settings/SettingsGlobals.h"
#include "Gui/Factory/BoardInfoFiles.h"

namespace {

const char* const kKeys[] = {"boardtype", "expresskey", "lefthotkeynum", "righthotkeynum", "bottomhotkeynum",
                             "hotkeywidth", "hotkeyheight", "hotkeyinterval", "hardkeynum", "keytype",
                             "SCRX0", "SCRY0", "SCRX1", "SCRY1", "parmnum"};

// A configuration folder with a boardinfo.dat of groups IR entries.
class BoardFolder {
 public:
  explicit BoardFolder(int groups) {
    std::snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", dir_.path().toLocal8Bit().constData());
    path_ = dir_.path().toStdString() + "/boardinfo.dat";
    QByteArray text;
    for (int n = 1; n <= groups; ++n) {
      text += "[" + QByteArray::number(n) + "]\nsubtype=WB78\nserialnum=SN0001\nbomno=BOM-1\n";
      // IR entries (type 0), other values varied.
      for (const char* key : kKeys) text += QByteArray(key) + "=" + QByteArray::number(n % 7 * (key != kKeys[0])) + "\n";
      text += "hotLX0=0\nhotLY0=0\nhotLX1=0\nhotLY1=0\nhotRX0=0\nhotRY0=0\nhotRX1=0\nhotRY1=0\n";
      text += "hotBX0=0\nhotBY0=0\nhotBX1=0\nhotBY1=0\n";
      for (const char* key : {"penmode", "smoothness", "sensitivity", "stability", "halfsleeptime",
                              "sleepscaninterval", "voltageadjust", "lowlimit", "X0", "X1", "Y0", "Y1", "FX", "FY",
                              "CXY"})
        text += QByteArray(key) + "=1\n";
    }
    QFile file(QString::fromStdString(path_));
    file.open(QIODevice::WriteOnly);
    file.write(text);
  }
  const char* path() const { return path_.c_str(); }

 private:
  QTemporaryDir dir_;
  std::string path_;
};

void readKeys(const char* path, int groups) {
  for (int n = 1; n <= groups; ++n)
    for (const char* key : kKeys) benchmark::DoNotOptimize(GetBoardInfoCfgValue(n, key, path));
}

void BM_KeysOneByOne(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  const BoardFolder folder(groups);
  for (auto _ : state) readKeys(folder.path(), groups);
  state.SetItemsProcessed(state.iterations() * groups * static_cast<int64_t>(std::size(kKeys)));
}
BENCHMARK(BM_KeysOneByOne)->Arg(1)->Arg(20);

void BM_KeysInOneReading(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  const BoardFolder folder(groups);
  for (auto _ : state) {
    const BoardFileReading reading(folder.path());
    readKeys(folder.path(), groups);
  }
  state.SetItemsProcessed(state.iterations() * groups * static_cast<int64_t>(std::size(kKeys)));
}
BENCHMARK(BM_KeysInOneReading)->Arg(1)->Arg(20);

// The family tables from a file of growing length.
void BM_ConfigBoardInfo(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  const BoardFolder folder(groups);
  g_nNum = groups;
  for (auto _ : state) {
    g_nCurIrNum = 0;
    if (GetConfigBoardInfo() != 0 || g_nCurIrNum != groups) state.SkipWithError("entries not read");
  }
  state.SetComplexityN(groups);
}
BENCHMARK(BM_ConfigBoardInfo)->RangeMultiplier(4)->Range(4, 64)->Complexity();

}  // namespace

BENCHMARK_MAIN();
