// The one decision of a write of an exchange and its record, for every
// state the stop can be in: whether the write goes out, and what the record
// counts it as (before the quit, a thread's last words under it, kept back).
// The quit walks tell what a board took after the quit began by this record.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

#include "Com/Transport/ExchangeWrites.h"
#include "Platform/Pause.h"

namespace {

enum class Counted { BeforeQuit, LastWords, KeptBack };

struct DecisionRow {
  const char* name;
  bool quit;         // the service's quit has begun
  bool scopeStops;   // the thread's own exchange stop holds
  bool lastWords;    // the write is one of the thread's last words
  Counted counted;
};

TEST(ExchangeWriteDecision, EveryStopStateGoesOutOrNotAndIsCountedAsItWasDecided) {
  const DecisionRow rows[] = {
      {"Free", false, false, false, Counted::BeforeQuit},
      {"ScopeStopped", false, true, false, Counted::KeptBack},
      {"ScopeStoppedLastWords", false, true, true, Counted::BeforeQuit},
      {"FreeLastWords", false, false, true, Counted::BeforeQuit},
      {"Quit", true, false, false, Counted::KeptBack},
      {"QuitScopeStopped", true, true, false, Counted::KeptBack},
      {"QuitLastWords", true, false, true, Counted::LastWords},
      {"QuitScopeStoppedLastWords", true, true, true, Counted::LastWords},
  };
  constexpr int kBytes = 7;
  for (const DecisionRow& row : rows) {
    SCOPED_TRACE(row.name);
    const bool stops = row.scopeStops;
    tessaly::platform::ExchangeStopScope scope([stops] { return stops; });
    std::optional<tessaly::platform::LastWordsScope> lastWords;
    if (row.lastWords) lastWords.emplace();
    if (row.quit) tessaly::platform::stopExchangesForQuit();

    const tessaly::ExchangeWriteRecord before = tessaly::exchangeWriteRecord();
    const bool goesOut = tessaly::exchangeWriteGoesOut(kBytes, "the test");
    const tessaly::ExchangeWriteRecord after = tessaly::exchangeWriteRecord();
    tessaly::platform::allowExchangesAfterQuitForTesting();

    EXPECT_EQ(goesOut, row.counted != Counted::KeptBack);
    const bool early = row.counted == Counted::BeforeQuit;
    const bool last = row.counted == Counted::LastWords;
    EXPECT_EQ(after.writesBeforeQuit - before.writesBeforeQuit, early ? 1u : 0u);
    EXPECT_EQ(after.bytesBeforeQuit - before.bytesBeforeQuit, early ? kBytes : 0u);
    EXPECT_EQ(after.lastWordsWrites - before.lastWordsWrites, last ? 1u : 0u);
    EXPECT_EQ(after.lastWordsBytes - before.lastWordsBytes, last ? kBytes : 0u);
    EXPECT_EQ(after.keptBack - before.keptBack, row.counted == Counted::KeptBack ? 1u : 0u);
  }
}

}  // namespace
