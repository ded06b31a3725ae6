// ReceiveRounds answers "went round" or "ended" by what a board's receive
// runs reported after the question: an end recorded before it is an earlier
// run's (the board connected again, its new thread not yet at its first
// pass) and answers nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/DeviceRecords.h"
#include "Com/Family/ReceiveEngine.h"
#include "sim/ReceiveRounds.h"
#include "support/EndingThread.h"

namespace {

using tessaly::sim::ReceiveRounds;

constexpr int kComNo = 41;

// What the board's runs reported before the question.
enum class Before { LoopingRun, EndedEarlierRun };
// What its runs report once the question is asked.
enum class After { GoesRound, Ends, EndsAndANewRunGoesRound, Nothing };

struct RoundsRow {
  const char* name;
  Before before;
  After after;
  // The oracles: every run looping at the question went round, none ended
  // since; the run was looping at the question or began its loop after it,
  // none ended since.
  bool wentRound;
  bool looping;
};

const RoundsRow kRows[] = {
    {"looping, goes round", Before::LoopingRun, After::GoesRound, true, true},
    {"looping, ends", Before::LoopingRun, After::Ends, false, true},
    {"looping, ends, a new run goes round", Before::LoopingRun, After::EndsAndANewRunGoesRound, false, true},
    {"an earlier run ended, the new one goes round", Before::EndedEarlierRun, After::GoesRound, true, true},
    {"an earlier run ended, nothing more", Before::EndedEarlierRun, After::Nothing, false, false},
};

enum class Question { WentRound, Looping };

// Plays the row's reports of one board around the question and returns its answer.
bool answerOf(const RoundsRow& row, Question question) {
  ReceiveFamily family;
  family.name = "RoundsBoard";
  tagConnectInfo info{};
  info.comNo = kComNo;
  ReceiveRounds rounds;  // a fresh record
  ReceiveRun run(family, info, info, 0);
  ReceiveRounds::count(run, true);
  if (row.before == Before::EndedEarlierRun) ReceiveRounds::count(run, false);

  // The reports after the question, played on a thread of their own once
  // it is asked, as a board's thread would: passes until the answer came.
  std::atomic<bool> asked{false}, answered{false};
  tessaly::test::EndingThread board{"the board's runs"};
  board.start([&] {
    while (!asked.load()) std::this_thread::yield();
    // The question's look at the record comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (row.after == After::Ends || row.after == After::EndsAndANewRunGoesRound) ReceiveRounds::count(run, false);
    if (row.after == After::Ends || row.after == After::Nothing) return;
    while (!answered.load()) {
      ReceiveRounds::count(run, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  asked = true;
  const bool answer = question == Question::WentRound ? ReceiveRounds::wentRound(kComNo)
                                                      : ReceiveRounds::looping(kComNo, family.name);
  answered = true;
  board.join();
  return answer;
}

TEST(ReceiveRounds, OnlyWhatTheRunsReportAfterTheQuestionAnswersIt) {
  for (const RoundsRow& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answerOf(row, Question::WentRound), row.wentRound) << "went round";
    EXPECT_EQ(answerOf(row, Question::Looping), row.looping) << "looping";
  }
}

}  // namespace
