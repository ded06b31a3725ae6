// Reading settings values of growing length into fixed fields: the cost must
// grow with the length of the value (linear), not with its square, so that a
// megabyte in serverconfig.dat cannot hold up start-up.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"

namespace {

// A value cut into a serial-number field.
void BM_CopyToField(benchmark::State& state) {
  const QString text(static_cast<int>(state.range(0)), QChar('x'));
  char field[BOARD_SN_LEN];
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessaly::settings::copyToField(field, sizeof field, text));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CopyToField)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

// The whole group read from a file holding such a value.
void BM_ReadGroupWithLongValue(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/serverconfig.dat";
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write("[BoardScreen1]\nSN=" + QByteArray(static_cast<int>(state.range(0)), 'y') + "\nposition=1\n");
  file.close();
  for (auto _ : state) {
    QSettings settings(path, QSettings::IniFormat);
    tessaly::settings::applyCodec(settings, tessaly::settings::Codec::System);
    ReadBoardScreen1Field(settings);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadGroupWithLongValue)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
