// The stages of the scan-data algorithm on hand-built scans: frame set-up and
// the item table, base and change signals, bad tubes, the driver-side
// baseline and the gain rule, the line pass, the crossing pass with its group
// search, and the candidate list.

#include <gtest/gtest.h>

#include <QFile>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Runtime.h"
#include "IrScanFeeder.h"
#include "Pub/Pipeline/PipelineState.h"
#include "support/TempAppRoot.h"

using namespace irtest;

namespace {

// The same index picks this test device's entry in each global table used below (g_cBaseInfo,
// g_cBulkBuffer, g_cLinesInfo, g_cCrossInfo, g_cPrePoints), so resetting this one slot is what
// separates the tests from each other.
constexpr int kSeq = 4;

int g_gainCalls = 0;
int g_gainWords[8];
// Stands in for the sender of gain requests. It copies sizeof g_gainWords bytes, eight ints, so
// the caller must pass at least that many. The count tells a test whether a request went out at
// all.
int recordGain(int* words) {
  ++g_gainCalls;
  memcpy(g_gainWords, words, sizeof g_gainWords);
  return 0;
}

// Base fixture. The device state is global and outlives a test, so the slot is reset before and
// after each one, and the two other globals a test may change, the gain hook and the auto-gain
// flag, are put back in TearDown.
class IrStages : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIrDevice(kSeq);
    Pub_SetIrGainRequest(recordGain);
    g_gainCalls = 0;
    // Saved here because tests below write the flag directly; TearDown puts this value back for
    // whatever test runs next.
    savedAutoGain_ = g_nAutoGainFlag;
  }
  void TearDown() override {
    Pub_SetIrGainRequest(nullptr);
    g_nAutoGainFlag = savedAutoGain_;
    ResetIrDevice(kSeq);
  }
  // A log that can't be opened gives an empty string, so a search in it ends in npos and fails the
  // expectation rather than the read.
  std::string pubLog() const {
    QFile f(root_.logDir() + "/debug_pub.txt");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
  }

  // A receiver with senders submin..submin+n-1 at (x, y).
  static tagRcvLEDInfo receiver(int seq, int submin, int n, int side, int x, int y) {
    tagRcvLEDInfo r;
    // Clears the signal and percentage arrays along with the plain fields, so beams a test doesn't
    // set read as zero change.
    memset(&r, 0, sizeof r);
    r.seq = seq;
    r.submin = submin;
    // The range includes both ends: submin 30 with n = 20 gives 30..49. With n = 0 submax falls
    // one below submin, which is how the refusal test builds a receiver without senders.
    r.submax = submin + n - 1;
    // Zero is a valid sender number, so the two further ranges need -1 after the memset to name no
    // sender.
    r.sub1min = r.sub1max = r.sub2min = r.sub2max = -1;
    r.side = side;
    r.x = x;
    r.y = y;
    return r;
  }

  // A two-receiver-per-side layout for the frame tests: 4 top/bottom and
  // 2 right/left receivers per side, 20 senders per side.
  void smallLayout(bool twoSided = false) {
    CBaseInfo& b = g_cBaseInfo[kSeq];
    tagLEDInfo info{};
    info.tbrcvnum = 4;
    info.rlrcvnum = twoSided ? 0 : 2;
    info.tbsndnum = 20;
    info.rlsndnum = twoSided ? 0 : 20;
    // A failed ASSERT leaves this helper alone, not the test that called it; the test would go on
    // with a half-made layout.
    ASSERT_EQ(b.SetLEDInfo(info), 1);
    for (int s = 0; s < b.totalSndNum; ++s) b.SetSndPosition(s, tagPoint{100 * s, 32000});
    // One-sided counts are doubled for the opposite side: 2 * (4 + 2) = 12 receivers and 2 * (20 +
    // 20) = 80 senders. Fans start at multiples of ten and wrap at 80, so receiver 5 has 50..59
    // and receiver 8 has 0..9 again, the same senders as receiver 0. No fan runs past the last
    // sender.
    for (int r = 0; r < b.rcvNum; ++r) b.SetRcvPosInfo(receiver(r, (r * 10) % b.totalSndNum, 10, 3, 1000 * (r + 1), 500 * r));
  }

  // Builds one whole frame as the device would send it: a start packet, the items, an end packet,
  // each packet 64 bytes. With 320 one-byte items that is 1 + 5 + 1 = 7 packets. The loop doesn't
  // check the length, so the caller must keep the items within (n - 2) * 64 bytes or they
  // overwrite the end packet.
  std::vector<unsigned char> frame(const std::vector<int>& items, bool oneByte = true) {
    CBaseInfo& b = g_cBaseInfo[kSeq];
    const int n = b.GetFullPackNum();
    std::vector<unsigned char> out(static_cast<size_t>(n) * 64, 0);
    const unsigned char start[6] = {0x01, 0x06, 0x01, 0x03, 0x00, 0x00};
    const unsigned char end[6] = {0x01, 0x06, 0x01, 0x04, 0x00, 0x00};
    memcpy(out.data(), start, 6);
    memcpy(out.data() + (n - 1) * 64, end, 6);
    for (size_t i = 0; i < items.size(); ++i) {
      if (oneByte)
        out[64 + i] = static_cast<unsigned char>(items[i]);
      else {
        // Two-byte items go low byte first: 300 (0x012C) is stored as 0x2C, 0x01.
        out[64 + 2 * i] = static_cast<unsigned char>(items[i] & 0xff);
        out[64 + 2 * i + 1] = static_cast<unsigned char>(items[i] >> 8);
      }
    }
    return out;
  }
  // Queues the frame in one transfer, 7 * 64 = 448 bytes for the small layout; the buffer then
  // counts it in packets, as GetBufRemain shows.
  void put(std::vector<unsigned char> f) {
    g_cBulkBuffer[kSeq].PutOneBulkData(kSeq, static_cast<int>(f.size()), f.data());
  }

  // As a member it exists before SetUp and until after TearDown, so its log folder is there for
  // pubLog during the whole test.
  tessaly::test::TempAppRoot root_{6};
  int savedAutoGain_ = 1;
};

// ---- set-up ---------------------------------------------------------------

TEST_F(IrStages, FinishSetChoosesTheWorkModeAndItsDefaults) {
  // With no right or left receivers FinishSet settles on work mode 1; the second half of the test
  // adds those sides and gets work mode 2. Neither mode is asked for by the test.
  smallLayout(true);
  CBaseInfo& b = g_cBaseInfo[kSeq];
  ASSERT_EQ(b.FinishSet(kSeq), 1);
  const tagBaseParam& p = b.baseParam;
  EXPECT_EQ(p.workMode, 1);
  EXPECT_EQ(p.dataSeq, 2);
  EXPECT_EQ(p.maxNode, 2);
  EXPECT_EQ(p.chgPercent, 35);
  EXPECT_EQ(p.badLevel, 0);
  EXPECT_EQ(p.maxChgNum, 300);
  EXPECT_EQ(g_cBulkBuffer[kSeq].GetStatus(), 3) << "baseline frames first";
  // memcmp looks at the raw bytes, so this holds only if the companion's block is a byte-for-byte
  // copy. A field that isn't carried over fails here even if no other test reads it.
  EXPECT_EQ(memcmp(&g_cPrePoints[kSeq].baseParam, &p, sizeof p), 0) << "the block reached the companions";

  ResetIrDevice(kSeq);
  smallLayout(false);
  ASSERT_EQ(b.FinishSet(kSeq), 1);
  EXPECT_EQ(b.baseParam.workMode, 2);
  EXPECT_EQ(b.baseParam.badLevel, 2);
  EXPECT_EQ(b.baseParam.dataSeq, 3);
  EXPECT_EQ(b.rcvInfo[0].ledgrp, 1) << "groups given in work mode 2";
  // 80 senders times four slots make 320 items, which as single bytes fill exactly the five data
  // packets of a seven-packet frame.
  EXPECT_EQ(b.fullItemNum, 80 * 4);
}

TEST_F(IrStages, FinishSetRefusesLayoutsItCannotDescribe) {
  // submin and n describe the fan of the last receiver; tb is the number of top and bottom
  // receivers for one side.
  struct Case {
    const char* what;
    int submin, n;
    int tb;
  } cases[] = {
      {"a receiver of 251 senders", 0, 251, 4},
      {"a receiver without senders", 0, 0, 4},
      {"senders past the frame's", 75, 10, 4},
      {"a negative first sender", -1, 10, 4},
      {"no top and bottom receivers", 0, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetIrDevice(kSeq);
    CBaseInfo& b = g_cBaseInfo[kSeq];
    tagLEDInfo info{};
    info.tbrcvnum = c.tb;
    info.rlrcvnum = 2;
    info.tbsndnum = 20;
    info.rlsndnum = 20;
    ASSERT_EQ(b.SetLEDInfo(info), 1);
    // Each receiver first gets a valid fan of senders 0..9, then the last one is replaced by the
    // case's fan, so what is refused comes from the case. For the row with tb = 0 the fan stays
    // valid and the missing receivers are the reason.
    for (int r = 0; r < b.rcvNum; ++r) b.SetRcvPosInfo(receiver(r, 0, 10, 3, 100, 100));
    b.SetRcvPosInfo(receiver(b.rcvNum - 1, c.submin, c.n, 3, 100, 100));
    EXPECT_EQ(b.FinishSet(kSeq), 0);
    // A refused set-up must leave the device marked as not set up, not just return 0.
    EXPECT_EQ(b.setFinished, 0);
  }
}

TEST_F(IrStages, WorkMode2ItemsFollowTheSlotOfEachReceiversPlace) {
  smallLayout(false);
  CBaseInfo& b = g_cBaseInfo[kSeq];
  // Receivers are numbered side after side: 0..3 bottom, 4..5 right, 6..9 top, 10..11 left. An
  // item's index is sender * 4 + slot, so sender 50 in slot 1 is item 201, and beam is the
  // sender's place within the fan, not its number.
  ASSERT_EQ(b.FinishSet(kSeq), 1);
  // Receiver 5 is place 1 of the right side (T = 4): slot 1; its senders 50..59.
  EXPECT_EQ(b.fullIndex[50 * 4 + 1].rcv, 5);
  EXPECT_EQ(b.fullIndex[50 * 4 + 1].beam, 0);
  EXPECT_EQ(b.fullIndex[59 * 4 + 1].beam, 9);
  // Senders 0..9 are seen by receiver 0 (place 0 of the bottom) and by
  // receiver 8 (place 2 of the top): slots 0 and 2.
  EXPECT_EQ(b.fullIndex[0].rcv, 0);
  EXPECT_EQ(b.fullIndex[2].rcv, 8);
  EXPECT_EQ(b.fullIndex[3].rcv, -1) << "an item no receiver claims carries no beam";
}

// ---- signals, bad tubes, baseline ----------------------------------------

TEST_F(IrStages, ChangePercentAgainstTheThreshold) {
  smallLayout(false);
  CBaseInfo& b = g_cBaseInfo[kSeq];
  ASSERT_EQ(b.FinishSet(kSeq), 1);
  for (const int threshold : {34, 35, 36}) {
    SCOPED_TRACE(threshold);
    b.baseParam.chgPercent = threshold;
    // SetRcvChngSignal adds to the total and sets the receiver's flag, so both must be cleared
    // before each threshold or the result of the last one would still stand.
    b.totalChgedNum = 0;
    b.rcvInfo[0].rcvChanged = 0;
    b.rcvInfo[0].baseSignal[3] = 200;
    // A change of 70 on a base of 200 is 70 * 100 / 200 = 35 percent. The beam counts as changed
    // at 34 and at 35 but not at 36, so the threshold itself is included.
    b.SetRcvChngSignal(0, 3, 70);
    EXPECT_EQ(b.rcvInfo[0].chngPercent[3], 35);
    EXPECT_EQ(b.totalChgedNum, threshold <= 35 ? 1 : 0);
    EXPECT_EQ(b.rcvInfo[0].rcvChanged, threshold <= 35 ? 1 : 0);
  }
  // A beam without base: the most negative percentage, never "changed".
  b.rcvInfo[0].baseSignal[4] = 0;
  b.SetRcvChngSignal(0, 4, 50);
  EXPECT_EQ(b.rcvInfo[0].chngPercent[4], INT_MIN);
}

TEST_F(IrStages, BadTubeTakesTheMeanOfItsNeighboursInsideTheFan) {
  smallLayout(false);
  CBaseInfo& b = g_cBaseInfo[kSeq];
  ASSERT_EQ(b.FinishSet(kSeq), 1);
  b.baseParam.getBaseOK = 1;
  tagRcvLEDInfo& r = b.rcvInfo[0];  // senders 0..9
  // A base of 100 makes each percentage equal to its signal, so the expected values can be read
  // off directly.
  for (int k = 0; k < 10; ++k) r.baseSignal[k] = 100;
  b.badNum = 2;
  b.badTube[0] = 4;
  b.badTube[1] = 0;
  // The neighbours 3 and 5 must be set before beam 4, because the mean is taken from their stored
  // signals at the moment beam 4 is set. The 99 passed for beam 4 is dropped, and the division
  // cuts 50.5 down to 50.
  b.SetRcvChngSignal(0, 3, 40);
  b.SetRcvChngSignal(0, 5, 61);
  b.SetRcvChngSignal(0, 4, 99);
  EXPECT_EQ(r.chngSignal[4], 50) << "(40 + 61) / 2";
  EXPECT_EQ(r.chngPercent[4], 50);
  // Beam 0 is listed as bad too, but it has no left neighbour in the fan to average with, so the
  // value passed in is kept.
  b.SetRcvChngSignal(0, 0, 30);
  EXPECT_EQ(r.chngSignal[0], 30) << "at the end of the fan its own value";
}

TEST_F(IrStages, BaselineWithThreeBadTubesIsAcceptedWithFourRefused) {
  for (const int bad : {3, 4}) {
    SCOPED_TRACE(bad);
    ResetIrDevice(kSeq);
    smallLayout(false);
    CBaseInfo& b = g_cBaseInfo[kSeq];
    ASSERT_EQ(b.FinishSet(kSeq), 1);
    for (int r = 0; r < b.rcvNum; ++r)
      for (int k = 0; k < 10; ++k) b.rcvInfo[r].baseSignal[k] = 150;
    // Each low beam sits in another receiver, so the number of bad tubes found equals the number
    // of beams lowered here; the rest stay at 150, far above the level.
    for (int i = 0; i < bad; ++i) b.rcvInfo[i].baseSignal[2] = 1;  // below badLevel 2
    // 7 is only a marker. Acceptance leaves the round count alone, while refusal puts it back to 0
    // so that the baseline is gathered anew.
    b.baseRounds = 7;
    b.EndBaseSignal();
    EXPECT_EQ(b.badNum, bad);
    EXPECT_EQ(b.baseParam.getBaseOK, bad == 3 ? 1 : 0);
    EXPECT_EQ(b.baseRounds, bad == 3 ? 7 : 0);
  }
}

TEST_F(IrStages, QueueBeyond500IsClearedAndAFrameAfterAClearIsReadFromItsStartPacket) {
  smallLayout(false);
  CBaseInfo& b = g_cBaseInfo[kSeq];
  ASSERT_EQ(b.FinishSet(kSeq), 1);
  const int n = b.GetFullPackNum();  // 7 packets
  ASSERT_EQ(n, 7);
  CBulkBuffer& buf = g_cBulkBuffer[kSeq];
  tagBulkPack mid{};
  mid.kind = 2;
  // 501 is the first length beyond the limit. The packets are plain middle ones, so no frame could
  // be read from them in any case.
  for (int i = 0; i < 501; ++i) buf.PutToBuf(mid);
  EXPECT_EQ(b.StartFlushProcess(), 0);
  EXPECT_EQ(buf.GetBufRemain(), 0) << "501 queued packets are cleared";

  // One frame after a clear: the first call takes its start packet only.
  put(frame(std::vector<int>(320, 120)));
  // After the clear the reader has lost its place in the stream. This call takes one packet, logs
  // the message and leaves six queued; the next call reads those six and handles the frame.
  EXPECT_EQ(b.StartFlushProcess(), 0);
  EXPECT_NE(pubLog().find("Something must be Wrong 1(0)!!!!!"), std::string::npos);
  EXPECT_EQ(buf.GetBufRemain(), n - 1);
  EXPECT_EQ(b.StartFlushProcess(), 0) << "the frame is processed; no next start packet";
  EXPECT_EQ(b.baseParam.getBaseOK, 1) << "taken as a baseline frame and accepted";
  // Every item was sent as 120, so the first beam's base must be 120 whatever item it came from.
  EXPECT_EQ(b.rcvInfo[0].baseSignal[0], 120);
}

TEST_F(IrStages, DriverSideBaselineRestartsOnManyChangesAndAveragesAfter31Frames) {
  smallLayout(false);
  CBaseInfo& b = g_cBaseInfo[kSeq];
  ASSERT_EQ(b.FinishSet(kSeq), 1);
  // The gain test further down sets this to 1 for the same call; with 0 the rounds here end in
  // averaging without a gain step.
  g_nAutoGainFlag = 0;
  b.baseParam.getBaseOK = 0;
  for (const int changed : {21, 20}) {
    SCOPED_TRACE(changed);
    // More than 20 changed beams mean the frame was disturbed and the baseline starts over: 21
    // takes the count from 5 to 0, while 20 is still accepted and takes it to 6.
    b.baseRounds = 5;
    b.totalChgedNum = changed;
    b.EndOneRound();
    EXPECT_EQ(b.baseRounds, changed == 21 ? 0 : 6);
  }
  // Frames 1..31: at the 31st every beam's base drops by a sixth of its
  // changes summed over the five history slots and the current frame.
  b.baseRounds = 0;
  for (int round = 0; round < 31; ++round) {
    b.totalChgedNum = 0;
    for (int r = 0; r < b.rcvNum; ++r)
      for (int k = 0; k < 10; ++k) {
        // The bases are written again before each round, so only the value of the last round,
        // 1000, can show in the result. The change of 100 is the same in all rounds: six times 100
        // is 600, a sixth of that is 100, and 1000 - 100 = 900.
        b.rcvInfo[r].baseSignal[k] = round == 30 ? 1000 : 150;
        b.rcvInfo[r].chngSignal[k] = 100;
      }
    b.EndOneRound();
  }
  EXPECT_EQ(b.baseRounds, 31);
  EXPECT_EQ(b.rcvInfo[0].baseSignal[0], 900) << "600 summed changes lower the base by 100";
  EXPECT_EQ(b.baseParam.getBaseOK, 1);
}

TEST_F(IrStages, GainRuleOfWorkMode0StepsTheGainsAndQueuesTheEightWords) {
  // Rows sit on both sides of each limit for 1000 counted beams. 701 strong beams lower the gain
  // by one and 700 do not; 201 weak beams raise it by one and 200 do not. A gain of 7 stays at 7
  // even with 201 weak beams, so it is the upper end.
  struct Case {
    int strong, weak, gain0;
    int want0;
  } cases[] = {{701, 0, 3, 2}, {700, 0, 3, 3}, {0, 201, 6, 7}, {0, 201, 7, 7}, {0, 200, 6, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strong << " strong, " << c.weak << " weak, gain " << c.gain0);
    ResetIrDevice(kSeq);
    CBaseInfo& b = g_cBaseInfo[kSeq];
    // 1000 counted beams: 100 receivers would exceed the model; 10 of 101 senders each.
    tagLEDInfo info{};
    info.tbrcvnum = 5;
    info.rlrcvnum = 0;
    info.tbsndnum = 500;
    ASSERT_EQ(b.SetLEDInfo(info), 1);
    for (int r = 0; r < 10; ++r) b.SetRcvPosInfo(receiver(r, r * 100, 101, r % 4, 0, 0));
    // FinishSet would choose the work mode itself, so it is not called; the fields this test needs
    // from it are written by hand to get work mode 0.
    b.setFinished = 1;
    b.seqNo = kSeq;
    b.baseParam.workMode = 0;
    b.baseParam.getBaseOK = 0;
    b.baseParam.baseFromHardware = 0;
    b.SetGain(c.gain0, c.gain0, c.gain0, c.gain0);
    g_nAutoGainFlag = 1;
    int i = 0;
    for (int r = 0; r < 10; ++r)
      for (int k = 0; k < 101; ++k, ++i) {
        // Each receiver has 101 beams but its last one is left out of the count, so it stays at
        // the neutral 1000. The others are numbered through as idx 0..999: strong beams fill from
        // the bottom, weak ones from the top. 701 strong beams are receivers 0 to 6 and the first
        // beam of receiver 7.
        const bool counted = k < 100;
        const int idx = r * 100 + k;
        int v = 1000;
        if (counted && idx < c.strong) v = 2800;
        if (counted && idx >= 1000 - c.weak) v = 500;
        b.rcvInfo[r].baseSignal[k] = v;
        b.rcvInfo[r].chngSignal[k] = 0;
      }
    g_gainCalls = 0;
    // EndOneRound raises this to 31, the round in which the baseline is judged; with no changed
    // beams the round isn't thrown away first.
    b.baseRounds = 30;
    b.totalChgedNum = 0;
    b.EndOneRound();
    EXPECT_EQ(b.baseParam.sideGain[0], c.want0);
    EXPECT_EQ(b.baseParam.sideGain[3], c.want0);
    // A gain step sends exactly one request and makes the gathered baseline void, since it was
    // measured at the old gain: getBaseOK stays 0 and the rounds start again. Without a step the
    // same call accepts the baseline.
    if (c.want0 != c.gain0) {
      EXPECT_EQ(g_gainCalls, 1);
      EXPECT_EQ(g_gainWords[0], c.want0);
      EXPECT_EQ(g_gainWords[3], c.want0);
      EXPECT_EQ(g_gainWords[4], 0);
      EXPECT_EQ(b.baseParam.getBaseOK, 0);
      EXPECT_EQ(b.baseRounds, 0);
    } else {
      EXPECT_EQ(g_gainCalls, 0);
      EXPECT_EQ(b.baseParam.getBaseOK, 1);
    }
  }
}

// ---- lines ------------------------------------------------------------------

class IrLines : public IrStages {
 protected:
  // The base SetUp must run first, as it resets the slot this layout is then written to. Sender s
  // stands at x = 100 * s, so a line's sender x gives the sender number back: 4200 is sender 42.
  // FinishSet isn't called; the line table gets its parameters directly.
  void SetUp() override {
    IrStages::SetUp();
    CBaseInfo& b = g_cBaseInfo[kSeq];
    tagLEDInfo info{};
    info.tbrcvnum = 10;
    info.rlrcvnum = 10;
    info.tbsndnum = 100;
    info.rlsndnum = 100;
    ASSERT_EQ(b.SetLEDInfo(info), 1);
    for (int s = 0; s < b.totalSndNum; ++s) b.SetSndPosition(s, tagPoint{100 * s, 30000});
    lines().SetBaseParam(param(2));
  }
  // Fields not named here are zero, so a test that depends on another parameter has to set it
  // itself.
  static tagBaseParam param(int mode, int dataSeq = 3, int maxNode = 4) {
    tagBaseParam p{};
    p.workMode = mode;
    p.dataSeq = dataSeq;
    p.maxNode = maxNode;
    return p;
  }
  CLinesInfo& lines() { return g_cLinesInfo[kSeq]; }
  // Receiver r with drops d at senders submin.. and group grp.
  void drops(int r, int submin, const std::vector<int>& d, int grp = 0, int x = 500, int y = 0) {
    // The fan is as long as the list of drops, so the list also decides which beam is the last
    // one, and that matters for the run types.
    tagRcvLEDInfo rec = receiver(r, submin, static_cast<int>(d.size()), 3, x, y);
    rec.ledgrp = grp;
    // SetRcvChngSignal would set this flag once a drop reaches the threshold. Here the percentages
    // are written without signals, so the flag has to be set along with them.
    rec.rcvChanged = 1;
    for (size_t k = 0; k < d.size(); ++k) rec.chngPercent[k] = d[k];
    g_cBaseInfo[kSeq].SetRcvPosInfo(rec);
  }
};

TEST_F(IrLines, PeakRunMakesOneOrdinaryLineAtTheDropWeightedSenders) {
  std::vector<int> d(20, 0);
  // Beams 10..14 of a fan that starts at 30 are senders 40..44. With equal weights their mean is
  // 42, so x is 4200. m_nTopPos holds the place in the fan, hence 14 and not 44.
  for (int k = 10; k <= 14; ++k) d[k] = 40;
  drops(0, 30, d, 2);
  ASSERT_EQ(lines().RefreshAll(), 1);
  EXPECT_EQ(lines().m_nTopNum, 1);
  EXPECT_EQ(lines().m_nTopPos[0], 14) << "equal values move the peak to the last";
  ASSERT_EQ(lines().GetLineNum(), 1);
  tagLineInfo l{};
  ASSERT_EQ(lines().GetLineInfo(0, l), 1);
  EXPECT_EQ(l.type, 4);
  EXPECT_EQ(l.color, 2);
  EXPECT_EQ(l.sndPos.x, 100 * 42) << "mean of senders 40..44";
  EXPECT_EQ(l.rcvPos.x, 500);
}

TEST_F(IrLines, PeakSearchHysteresisAndMinimum) {
  struct Case {
    std::vector<int> d;
    int peaks;
  } cases[] = {
      {{0, 50, 35, 50, 0}, 1},      // a fall must exceed 15
      {{0, 50, 30, 50, 0}, 2},
      {{0, 30, 0}, 0},              // exactly the minimum (30 in mode 2) is no peak
      {{0, 31, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.d));
    drops(0, 0, c.d);
    // GetAllTopPos is called on its own here, without RefreshAll, so the minimum it works with is
    // set by hand. From 50 to 35 is a fall of 15 and keeps one peak; from 50 to 30 is a fall of 20
    // and splits it into two.
    lines().m_nMinTop = 30;
    tagRcvLEDInfo rec;
    g_cBaseInfo[kSeq].GetRcvInfo(0, rec);
    lines().GetAllTopPos(rec);
    EXPECT_EQ(lines().m_nTopNum, c.peaks);
  }
}

TEST_F(IrLines, MoreThan30PeaksKeepTheFirst30) {
  std::vector<int> d;
  // Peak i lies at beam 2 * i + 1. Forty are offered, and the last one kept, index 29, is at 59,
  // which shows that the later ones are dropped and don't replace earlier ones.
  for (int i = 0; i < 40; ++i) {
    d.push_back(0);
    d.push_back(80);
  }
  drops(0, 0, d);
  lines().m_nMinTop = 30;
  tagRcvLEDInfo rec;
  g_cBaseInfo[kSeq].GetRcvInfo(0, rec);
  lines().GetAllTopPos(rec);
  EXPECT_EQ(lines().m_nTopNum, 30);
  EXPECT_EQ(lines().m_nTopPos[29], 59);
}

TEST_F(IrLines, RunTypesAtTheEndsOfTheFan) {
  struct Case {
    std::vector<int> d;
    int type;
  } cases[] = {
      {{60, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 60}, 2},
      {{60, 60, 60, 60, 60, 60, 60, 60, 60, 0, 0, 0}, 3},
      {{0, 0, 0, 60, 60, 0, 0, 0, 0, 0, 0, 0}, 4},
  };
  // Type 1 is a short run at the first beam, 2 a run at the last, 4 a run with quiet beams on both
  // sides. A run from the first beam over nine of the twelve is type 3 instead of 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.d));
    drops(0, 0, c.d);
    lines().RefreshAll();
    ASSERT_EQ(lines().GetLineNum(), 1);
    EXPECT_EQ(lines().m_stLines[0].type, c.type);
  }
}

TEST_F(IrLines, OneBeamSeenFromBothEndsMergesIntoOneLine) {
  // Receiver 0 at (500, 0) sees its run at sender 5 (500, 30000); receiver 1
  // at (520, 30000) sees its run at its first sender, near receiver 0.
  g_cBaseInfo[kSeq].SetSndPosition(100, tagPoint{510, 10});
  drops(0, 0, {0, 0, 0, 0, 0, 60, 60, 60, 60, 60, 60, 60}, 1, 500, 0);  // type 2 at the last
  drops(1, 100, {60, 0, 0, 0}, 1, 520, 29900);                          // type 1 at the first
  lines().RefreshAll();
  // A merged line isn't removed from the table. GetLineNum still counts it, so code that walks the
  // table must skip type IR_LINE_DEAD; the valid count and the colour count leave it out.
  ASSERT_EQ(lines().GetLineNum(), 2);
  EXPECT_EQ(lines().m_stLines[1].type, IR_LINE_DEAD);
  EXPECT_EQ(lines().m_nValidLineNum, 1);
  EXPECT_EQ(lines().m_nColorNum[1], 1);
  // The surviving line's receiver end moves halfway to the other line's sender end near it: (500 +
  // 510) / 2 = 505.
  EXPECT_EQ(lines().m_stLines[0].rcvPos.x, (500 + 510) / 2);
}

TEST_F(IrLines, EstimateOfWorkMode2AndUseLimits) {
  const int counts[8] = {3, 3, 2, 2, 3, 3, 2, 2};
  int r = 0;
  for (int c = 0; c < 8; ++c)
    for (int i = 0; i < counts[c]; ++i, ++r) drops(r, 0, {0, 0, 60, 0, 0}, c, 300 * r, 0);
  // Twenty lines, one for each receiver. Three points with two lines in a colour mean that one
  // line carries two points, so the limits fit estimate - count + 1: 3 - 3 + 1 = 1 and 3 - 2 + 1 =
  // 2.
  lines().RefreshAll();
  EXPECT_EQ(lines().GetActPointNum(), 3);
  const int want[8] = {1, 1, 2, 2, 1, 1, 2, 2};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(lines().m_nMaxUse[c], want[c]) << "colour " << c;
}

TEST_F(IrLines, EstimateOfTheOtherModesRemembersACountAbove2) {
  lines().SetBaseParam(param(0));
  struct Case {
    int remembered;
    int c[4];
    int want;
  } cases[] = {{0, {2, 1, 0, 0}, 1}, {3, {3, 1, 1, 0}, 3}, {3, {4, 1, 1, 0}, 1}, {0, {2, 2, 1, 0}, 2}};
  // Where nothing is remembered, the rows give the second largest count: {2, 1, 0, 0} gives 1 and
  // {2, 2, 1, 0} gives 2. A remembered 3 holds while a colour still has three lines, as in {3, 1,
  // 1, 0}, but not once it has four.
  for (const Case& k : cases) {
    lines().m_nLastActPointNum = k.remembered;
    for (int c = 0; c < 8; ++c) lines().m_nColorNum[c] = c < 4 ? k.c[c] : 0;
    EXPECT_EQ(lines().GetActPointNum(), k.want);
  }
}

TEST_F(IrLines, NineteenLinesAreTooManyOutsideTheLineModes) {
  lines().SetBaseParam(param(1, 3));
  for (int r = 0; r < 19; ++r) drops(r, 0, {0, 60, 0}, r % 4, 1000 * r, 0);
  // The table isn't cut down to the limit: the pass gives up, returns 0 and leaves no lines, so
  // nothing later can work on a part of them.
  EXPECT_EQ(lines().RefreshAll(), 0);
  EXPECT_EQ(lines().GetLineNum(), 0);
  EXPECT_NE(pubLog().find("Too many lines"), std::string::npos);
}

TEST_F(IrLines, Mode3KeepsItsLinesWithoutColourCounts) {
  lines().SetBaseParam(param(3));
  drops(0, 0, {0, 60, 0}, 1);
  drops(1, 0, {0, 60, 0}, 2, 900, 0);
  EXPECT_EQ(lines().RefreshAll(), 1);
  EXPECT_EQ(lines().GetLineNum(), 2);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(lines().m_nColorNum[c], 0);
  EXPECT_EQ(lines().CheckIfAllUsed(9), 0);
  // With two lines present that nothing has used the answer was 0. With none there is no unused
  // line left to find, so it turns to 1.
  lines().m_nLineNum = 0;
  EXPECT_EQ(lines().CheckIfAllUsed(9), 1) << "an empty table";
}

TEST_F(IrLines, LineTablesStopAtTheirLimits) {
  // 70 receivers of one peak each: mode 2 keeps 64 lines from runs.
  for (int r = 0; r < 40; ++r) drops(r, 0, {0, 60, 0, 0, 0, 60, 0}, r % 8, 100 * r, 0);
  // The drop list has two separate runs, so 40 receivers offer 80 lines and 64 of them are kept.
  // AddOneLine then goes on past that limit: of its 40 calls the first 26 fit before the table is
  // full.
  lines().RefreshAll();
  EXPECT_EQ(lines().GetLineNum(), 64);
  tagLineInfo l{};
  for (int i = 0; i < 40; ++i) lines().AddOneLine(l);
  EXPECT_EQ(lines().GetLineNum(), 90) << "records stop at 90";
}

// ---- crossings --------------------------------------------------------------

class IrCrosses : public IrLines {
 protected:
  CCrossInfo& cross() { return g_cCrossInfo[kSeq]; }
  // Writes straight into the table, past the limits of AddOneLine and without touching the colour
  // counts. The caller sets m_nLineNum to 0 first and fills in the counts if the routine under
  // test reads them.
  void line(int colour, tagPoint a, tagPoint b) {
    tagLineInfo l{};
    l.color = colour;
    l.type = 4;
    l.rcvPos = a;
    l.sndPos = b;
    lines().m_stLines[lines().m_nLineNum++] = l;
  }
};

TEST_F(IrCrosses, DefaultPassGroupsTwoPointsOutOfFourCrossings) {
  lines().SetBaseParam(param(0));
  cross().SetBaseParam(param(0));
  lines().m_nLineNum = 0;
  line(0, {1000, 0}, {1000, 30000});   // a
  line(0, {5000, 0}, {5000, 30000});   // b
  line(2, {0, 2000}, {30000, 2000});   // c
  line(2, {0, 8000}, {30000, 8000});   // d
  for (int c = 0; c < 8; ++c) lines().m_nColorNum[c] = 0;
  lines().m_nColorNum[0] = lines().m_nColorNum[2] = 2;
  // Two points and two lines in a colour give 2 - 2 + 1 = 1 use for each line.
  for (int c = 0; c < 4; ++c) lines().m_nMaxUse[c] = 1;
  lines().m_nRGOK[0] = 1;
  lines().m_nLastActPointNum = 2;
  // Run the default pass on the lines as they stand.
  cross().m_nCrossNum = 0;
  cross().m_nTypeCrossNum[0] = cross().m_nTypeCrossNum[1] = 0;
  ASSERT_EQ(cross().SetCrossSeq(0, 0, 0, 0), 1);  // block 0 to search
  for (int i = 0; i < 4; ++i) {
    const int li = i / 2, lj = 2 + i % 2;
    tagCrossInfo c{};
    Pub_GetCrossPoint(lines().m_stLines[li].rcvPos, lines().m_stLines[li].sndPos, lines().m_stLines[lj].rcvPos,
                      lines().m_stLines[lj].sndPos, c.crossPos);
    c.line1 = li;
    c.line2 = lj;
    cross().m_stCross[cross().m_nCrossNum++] = c;
  }
  // The SetCrossSeq call above raised the group count to 1, so it goes back to 0 before the
  // search; otherwise that entry would be counted as a found group.
  cross().m_grp[0].m_nGrpNum = 0;
  lines().ResetUesdNum();
  cross().preGrpCross(0, 0, 2);
  ASSERT_EQ(cross().m_grp[0].m_nGrpNum, 2);
  const int g0[2] = {0, 3}, g1[2] = {1, 2};
  EXPECT_EQ(cross().IsTheGrpOK(0, 2, g0, 2), 0);
  EXPECT_EQ(cross().IsTheGrpOK(0, 2, g1, 2), 1);
}

TEST_F(IrCrosses, GroupTablesRefuseIndicesOutsideThem) {
  EXPECT_EQ(cross().SetCrossSeq(0, 0, 5, 7), 1);
  EXPECT_EQ(cross().m_grp[0].m_nGrpNum, 1);
  EXPECT_EQ(cross().GetCrossSeq(0, 0, 5), 7);
  EXPECT_EQ(cross().GetCrossSeq(0, 1, 0), -1) << "one accepted group";
  EXPECT_EQ(cross().GetCrossSeq(0, -1, 0), -1);
  EXPECT_EQ(cross().GetCrossSeq(0, 0, -1), -1);
  EXPECT_EQ(cross().GetCrossSeq(2, 0, 0), -1);
  // Group 60 and entry 80 are already outside the table, and a negative group is refused the same
  // way, all with -1. An unknown block is different: it returns 1 and stores nothing.
  EXPECT_EQ(cross().SetCrossSeq(0, 60, 0, 1), -1);
  EXPECT_EQ(cross().SetCrossSeq(1, 0, 80, 1), -1);
  EXPECT_EQ(cross().SetCrossSeq(1, -1, 0, 1), -1);
  EXPECT_EQ(cross().SetCrossSeq(5, 0, 0, 1), 1) << "another block: nothing to store";
  cross().m_grp[0].m_nGrp[0][0] = 9;
  cross().m_grp[0].m_nGrp[0][1] = 4;
  // The stored group is {9, 4}, so {4, 9} is found to be the same group in another order and gives
  // 0. A negative member makes the question itself invalid and gives -1.
  const int same[2] = {4, 9}, bad[2] = {4, -1};
  EXPECT_EQ(cross().IsTheGrpOK(0, 2, same, 1), 0);
  EXPECT_EQ(cross().IsTheGrpOK(0, 2, bad, 1), -1);
}

TEST_F(IrCrosses, NeighboursBeyond400AreNoneAndFlatCrossingsUseXAlone) {
  cross().m_nCrossNum = 2;
  cross().m_stCross[0] = tagCrossInfo{};
  cross().m_stCross[1] = tagCrossInfo{};
  cross().m_stCross[0].crossPos = {1000, 1000};
  // 300 in both directions is about 424, just over 400, so the distance stays at its cap and no
  // neighbour is named.
  cross().m_stCross[1].crossPos = {1300, 1300};
  cross().m_stCross[1].color = 1;
  cross().GetPointDist();
  EXPECT_EQ(cross().m_stCross[0].nearDist, 400);
  EXPECT_EQ(cross().m_stCross[0].nearCross, -1);
  // The full distance would be about 1005. Once one of the two is flat, y is left out and 100
  // remains, which is near enough to count.
  cross().m_stCross[1].crossPos = {1100, 2000};
  cross().m_stCross[1].flat = 1;
  cross().GetPointDist();
  EXPECT_DOUBLE_EQ(cross().m_stCross[0].nearDist, 100);
  EXPECT_EQ(cross().m_stCross[0].nearCross, 1);
}

TEST_F(IrCrosses, WorkMode2CrossesColourCWithCPlus4AndSkipsParallelLines) {
  cross().SetBaseParam(param(2));
  lines().m_nLineNum = 0;
  line(1, {1000, 0}, {1000, 30000});
  line(5, {0, 5000}, {30000, 5000});
  line(6, {0, 9000}, {30000, 9000});
  line(5, {0, 7000}, {30000, 7000});
  line(1, {2000, 0}, {2000, 30000});
  line(5, {3000, 0}, {3000, 30000});  // parallel to the colour-1 lines
  // Two colour-1 lines meet two horizontal colour-5 lines: four crossings. The vertical colour-5
  // line never meets them, and the colour-6 line has no colour-2 line to cross. Crossings are at
  // least 1000 apart, beyond the 400 within which a neighbour counts.
  cross().passWorkMode2();
  EXPECT_EQ(cross().GetCrossNum(), 4);
  EXPECT_EQ(cross().m_stCross[0].color, 1);
  EXPECT_EQ(cross().m_stCross[0].nearCross, -1);
  EXPECT_EQ(cross().m_stCross[0].nearDist, 400);
  EXPECT_EQ(cross().m_nMaxColor, 1);
}

// ---- candidates -------------------------------------------------------------

TEST_F(IrStages, CandidatesMergeWithinMergeDistAndKeepArrivalOrder) {
  CPrePoints& p = g_cPrePoints[kSeq];
  tagBaseParam bp{};
  bp.mergeDist = 300;
  bp.workMode = 0;
  p.SetBaseParam(bp);
  tagPrePointInfo c{};
  c.valid = 1;
  c.cross1 = 4;
  // With the second crossing set to -1 each call brings one crossing, so the count after the merge
  // is 2 and the new one lands in crossIdx[1].
  c.cross2 = -1;
  c.score = 50;
  c.pos = {1000, 1000};
  p.AddToPreList(c);
  c.score = 10;
  c.cross1 = 7;
  c.pos = {1200, 1000};  // 200 away: merges, the smaller score's position wins
  p.AddToPreList(c);
  ASSERT_EQ(p.GetPrePointsNum(), 1);
  EXPECT_EQ(p.m_stPrePoint[0].pos.x, 1200);
  EXPECT_EQ(p.m_stPrePoint[0].crossCnt, 2);
  EXPECT_EQ(p.m_stPrePoint[0].crossIdx[1], 7);
  c.pos = {5000, 5000};
  p.AddToPreList(c);
  c.pos = {9000, 9000};
  p.AddToPreList(c);
  EXPECT_EQ(p.m_stPrePoint[1].pos.x, 5000) << "equal scores keep their order";
  // The steps of 400 are wider than mergeDist 300, so none of the forty merge with each other and
  // each asks for a new entry.
  for (int i = 0; i < 40; ++i) {
    c.pos = {100 + 400 * i, 20000};
    p.AddToPreList(c);
  }
  EXPECT_EQ(p.GetPrePointsNum(), 29) << "the list route fills 29 of 30";
  // Work mode 2 moves the listed candidate to the midpoint.
  ResetIrDevice(kSeq);
  // The parameters go in again after the reset with only the work mode changed. The scores are now
  // equal; the position becomes (1000 + 1200) / 2 = 1100.
  bp.workMode = 2;
  p.SetBaseParam(bp);
  c.pos = {1000, 1000};
  p.AddToPreList(c);
  c.pos = {1200, 1000};
  p.AddToPreList(c);
  EXPECT_EQ(p.m_stPrePoint[0].pos.x, 1100);
}

TEST_F(IrStages, CandidateEntriesStopAt80) {
  CPrePoints& p = g_cPrePoints[kSeq];
  tagBaseParam bp{};
  bp.mergeDist = 300;
  p.SetBaseParam(bp);
  tagPrePointInfo c{};
  c.cross1 = 1;
  c.cross2 = 2;
  c.pos = {1000, 1000};
  // All calls name the same place and the same two crossings. They merge into one candidate, and
  // repeats are counted as well, so the count runs up to its cap of 80 and stops there.
  for (int i = 0; i < 100; ++i) p.AddToPreList(c);
  EXPECT_EQ(p.m_stPrePoint[0].crossCnt, 80);
  p.m_nPrePointNum = 1;
  for (int i = 0; i < 100; ++i) p.AddToGrp(0, 0, i, i + 1, tagPoint{1000, 1000});
  EXPECT_EQ(p.m_stPrePoint[0].lineCnt, 80);
}

// ---- tracking ---------------------------------------------------------------

class IrTracking : public IrStages {
 protected:
  void SetUp() override {
    IrStages::SetUp();
    bp_.workMode = 0;
    bp_.missLimit = 2;
    bp_.confirmCount = 2;
    bp_.winHalfX = bp_.winHalfY = 600;
    bp_.maxNode = 4;
    bp_.mergeDist = 320;
    apply();
  }
  // The tracker and the line table each get the block, because a tracking step also uses the line
  // table's estimate.
  void apply() {
    g_cPrePoints[kSeq].SetBaseParam(bp_);
    g_cLinesInfo[kSeq].SetBaseParam(bp_);
  }
  // One tracking step with these candidates and a line estimate of n.
  std::vector<tagOutPoint> step(const std::vector<tagPoint>& cands, int n) {
    // Skips beams, lines and crossings: the estimate and the candidates are written directly and
    // only the tracking stage runs. Tracked points stay in place between calls, so a series of
    // steps plays like a series of frames.
    CPrePoints& p = g_cPrePoints[kSeq];
    CLinesInfo& l = g_cLinesInfo[kSeq];
    // Two colours get n lines, since with just one the second largest count, and with it the
    // estimate, would be 0.
    for (int c = 0; c < 8; ++c) l.m_nColorNum[c] = c < 2 ? n : 0;
    l.m_nLastActPointNum = n;
    l.m_nLineNum = 0;
    p.m_nPrePointNum = 0;
    for (const tagPoint& c : cands) {
      tagPrePointInfo pre{};
      pre.valid = 1;
      pre.cross1 = pre.cross2 = -1;
      pre.pos = c;
      p.m_stPrePoint[p.m_nPrePointNum++] = pre;
    }
    if (bp_.workMode == 2)
      p.PostProcess2();
    else
      p.PostProcess();
    return std::vector<tagOutPoint>(p.m_stOutPoint, p.m_stOutPoint + p.m_nOutNum);
  }
  tagBaseParam bp_{};
};

TEST_F(IrTracking, DefaultModesReportFromTheConfirmingAssignmentAndLiftAfterMissLimit) {
  bp_.confirmCount = 3;
  apply();
  const tagPoint at{5000, 6000};
  EXPECT_TRUE(step({at}, 1).empty()) << "made";
  EXPECT_TRUE(step({at}, 1).empty()) << "second assignment";
  auto out = step({at}, 1);
  ASSERT_EQ(out.size(), 1u) << "third assignment confirms";
  EXPECT_EQ(out[0].id, 1);
  EXPECT_EQ(out[0].penType, 1);
  step({}, 1);
  // The second step in a row without a candidate reaches missLimit 2. The lift, type 3, goes out
  // and the slot returns to state 2, which means free.
  out = step({}, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].penType, 3);
  EXPECT_EQ(g_cPrePoints[kSeq].m_stActPoint[1].state, 2);
}

TEST_F(IrTracking, ATouchSeenTwiceWithConfirmCount3LeavesWithoutALift) {
  bp_.confirmCount = 3;
  apply();
  step({{5000, 6000}}, 1);
  step({{5000, 6000}}, 1);
  // The point had two of its three assignments and was never reported, so there is nothing to
  // lift. Its slot is freed after two misses all the same.
  EXPECT_TRUE(step({}, 1).empty());
  EXPECT_TRUE(step({}, 1).empty());
  EXPECT_EQ(g_cPrePoints[kSeq].m_stActPoint[1].state, 2);
}

TEST_F(IrTracking, WorkMode2ConfirmsAfterMoreThanConfirmCountMatches) {
  for (const int missLimit : {3, 2}) {
    SCOPED_TRACE(missLimit);
    ResetIrDevice(kSeq);
    bp_.workMode = 2;
    bp_.confirmCount = 3;
    bp_.missLimit = missLimit;
    apply();
    int firstReport = -1;
    for (int pass = 1; pass <= 6 && firstReport < 0; ++pass) {
      const auto out = step({{8000, 8000}}, 1);
      if (!out.empty()) firstReport = pass;
    }
    // In this mode the report comes one match after confirmCount: 3 + 1 = 4. With missLimit 2 six
    // passes bring no report at all.
    EXPECT_EQ(firstReport, missLimit == 3 ? 4 : -1);
  }
}

TEST_F(IrTracking, AJumpBeyond2000StartsANewPoint) {
  step({{5000, 5000}}, 1);
  step({{5000, 5000}}, 1);
  // Point 1 was last at x = 5000, 3000 away. It isn't dragged along; the candidate takes slot 2 in
  // state 0, made but not confirmed, so nothing is sent for it.
  const auto out = step({{8000, 5000}}, 1);
  EXPECT_TRUE(out.empty()) << "the far candidate is a new point";
  EXPECT_EQ(g_cPrePoints[kSeq].m_stActPoint[2].state, 0);
}

TEST_F(IrTracking, MaxNodeLimitsNewPointsOutsideWorkMode2) {
  for (const int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    ResetIrDevice(kSeq);
    bp_.workMode = mode;
    bp_.maxNode = 3;
    apply();
    const std::vector<tagPoint> three = {{3000, 3000}, {12000, 3000}, {21000, 3000}};
    step(three, 3);
    step(three, 3);
    std::vector<tagPoint> four = three;
    // 17000 from the nearest tracked point, so it can't be taken for a move and needs a slot of
    // its own. Slot 4 stays free at maxNode 3 in mode 0, while mode 2 opens it.
    four.push_back({20000, 20000});
    step(four, 4);
    EXPECT_EQ(g_cPrePoints[kSeq].m_stActPoint[4].state, mode == 2 ? 0 : 2);
  }
}

TEST_F(IrTracking, TooManyChangedBeamsSendTheDeviceBackToAcquisition) {
  smallLayout(false);
  CBaseInfo& b = g_cBaseInfo[kSeq];
  ASSERT_EQ(b.FinishSet(kSeq), 1);
  b.baseParam.getBaseOK = 1;
  // The companions hold their own copies of the block, so the changed getBaseOK has to be handed
  // on before RefreshAll runs.
  b.FanOutBaseParam();
  g_cBulkBuffer[kSeq].basePending = 0;
  // One more than the 300 the set-up test reads from maxChgNum.
  b.totalChgedNum = 301;
  EXPECT_EQ(g_cPrePoints[kSeq].RefreshAll(), 0);
  EXPECT_EQ(b.baseParam.getBaseOK, 0) << "RefreshBase ran";
  EXPECT_EQ(g_cBulkBuffer[kSeq].GetStatus(), 0);
}

// ---- alternative routines ----------------------------------------------------

TEST_F(IrStages, ProposalsKeepDistanceOrderAndTheTableHolds199) {
  CPrePoints& p = g_cPrePoints[kSeq];
  p.m_nDistNum = 0;
  p.PutToDistBuffer(1, 0, 50, 0);
  p.PutToDistBuffer(2, 1, 20, 0);
  p.PutToDistBuffer(3, 2, 50, 0);
  ASSERT_EQ(p.m_nDistNum, 3);
  EXPECT_EQ(p.m_stDist[0].dist, 20);
  EXPECT_EQ(p.m_stDist[1].id, 1) << "equal distances keep their order";
  EXPECT_EQ(p.m_stDist[2].id, 3);
  for (int i = 0; i < 300; ++i) p.PutToDistBuffer(4, 3, i, 0);
  EXPECT_EQ(p.m_nDistNum, 199);
}

TEST_F(IrStages, TheNearestProposalVoidsOrTurnsTheOthersOfItsPoint) {
  CPrePoints& p = g_cPrePoints[kSeq];
  tagBaseParam bp{};
  bp.maxNode = 4;
  bp.confirmCount = 2;
  bp.winHalfX = bp.winHalfY = 600;
  p.SetBaseParam(bp);
  p.m_nPrePointNum = 3;
  for (int c = 0; c < 3; ++c) p.m_stPrePoint[c] = tagPrePointInfo{};
  p.m_stActPoint[1].state = 1;
  p.m_nDistNum = 0;
  p.PutToDistBuffer(1, 0, 100, 1);
  p.PutToDistBuffer(1, 1, 300, 0);
  p.PutToDistBuffer(1, 2, 600, 0);
  // Takes proposal 0, point 1 with candidate 0. The point is now served, so its other proposals
  // can't stand: the one at 300 is dropped as part of the same touch, and the one at 600 is kept
  // with id 0 so that its candidate can become a point of its own.
  p.GetTheCurrentMin(0);
  EXPECT_EQ(p.m_stDist[0].valid, 0) << "taken";
  EXPECT_EQ(p.m_stDist[1].valid, 0) << "300: voided";
  EXPECT_EQ(p.m_stDist[2].valid, 1);
  EXPECT_EQ(p.m_stDist[2].id, 0) << "600: a new-point proposal";
}

class IrGroups : public IrCrosses {};

TEST_F(IrGroups, ReorderedGroupRisesAboveSmallerGroupsAndSwapsRespectMaxDist) {
  CPrePoints& p = g_cPrePoints[kSeq];
  cross().m_nCrossNum = 5;
  // Crossings 0, 1, 2 and 4 lie close together and 3 lies far off. 3 and 4 get the same colour
  // below, which is what allows one to replace the other in a group.
  const tagPoint pts[5] = {{1000, 1000}, {1100, 1000}, {1000, 1100}, {5000, 5000}, {1050, 1050}};
  for (int i = 0; i < 5; ++i) {
    cross().m_stCross[i] = tagCrossInfo{};
    cross().m_stCross[i].crossPos = pts[i];
  }
  cross().m_stCross[1].color = 1;
  cross().m_stCross[2].color = 2;
  cross().m_stCross[3].color = 2;
  cross().m_stCross[4].color = 2;
  for (tagPointGrp& g : p.m_stPointGrp) {
    g.count = 0;
    for (int32_t& c : g.cross) c = -1;
  }
  // Two groups of two above a group that has just reached three.
  p.m_stPointGrp[0].count = 2;
  p.m_stPointGrp[0].avgDist = 10;
  p.m_stPointGrp[1].count = 2;
  p.m_stPointGrp[1].avgDist = 10;
  tagPointGrp& g = p.m_stPointGrp[2];
  g.count = 3;
  g.cross[0] = 0;
  g.cross[1] = 1;
  g.cross[2] = 3;
  p.GrpReSeq(2);
  EXPECT_EQ(p.m_stPointGrp[0].count, 3) << "moved above both groups of two";
  EXPECT_EQ(p.m_stPointGrp[0].cross[2], 3);
  // Swapping member 3 (far away) for 4 (near the others) within maxDist 200.
  EXPECT_EQ(p.CheckIfThisCrossMoreSuitable(0, 4, 3, 50), 0) << "too far from a member";
  // Crossing 4 is about 71 from both crossing 0 and crossing 1: too far for a limit of 50, near
  // enough for 200. The refused call must leave the member as it was.
  EXPECT_EQ(p.m_stPointGrp[0].cross[2], 3);
  EXPECT_EQ(p.CheckIfThisCrossMoreSuitable(0, 4, 3, 200), 1);
  EXPECT_EQ(p.m_stPointGrp[0].cross[2], 4);
  EXPECT_EQ(p.CheckIfThisCrossMoreSuitable(0, 1, 4, 200), 0) << "another colour";
  // An empty group stays as it is.
  p.m_stPointGrp[5].count = 0;
  p.m_stPointGrp[5].avgDist = 77;
  // 77 is a marker: with no members there is no distance to work out, so the stored average comes
  // back unchanged.
  EXPECT_EQ(p.GrpReSeq(5), 77);
}

}  // namespace
