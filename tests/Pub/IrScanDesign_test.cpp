// The scan-data algorithm on a frame whose layout comes from a computed frame
// design: set up straight from the design, or written into the board's flash
// as tube packages and read back from the tube-flash firmware; several
// touches observed by a client application on the loopback client link; the
// two-block frame layouts of work modes 1 (two sides) and 3 (fans in two
// parts). The frame's board sits in registry slot 1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "Com/FlashTestSupport.h"
#include "Com/Hid/TubePackages.h"
#include "Com/Hid/TubePositions.h"
#include "IrScanFeeder.h"
#include "PipelineTestSupport.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/IrScan/PcbDesign.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/LocalTcpService.h"
#include "sim/TubeFlashSim.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using tessaly::sim::IrFrameModel;
using tessaly::sim::IrTouch;
using namespace irtest;
using namespace pipetest;
namespace p = tessaly::platform;

namespace {

constexpr int kIrComNo = 7;
constexpr int kOtherComNo = 3;
constexpr int kSeq = 1;
constexpr int kScreenW = 1280;
constexpr int kScreenH = 1024;

void logicalCalibration(tagPoint (&pts)[CALIBRATE_POINT_NUM]) {
  identityCalibration(pts);
  for (int i = 0; i < 9; ++i) {
    pts[i].x /= 2;
    pts[i].y /= 2;
  }
}

// The end-to-end frame as a design: 1300 x 980 mm inside offsets of 20, a
// common type of pitch 10, width 5, 2 receivers and 16 senders; four sides
// in work mode 2 unless told otherwise.
tagPCBDesign& computedDesign(int pcbFlag = 0, int algMethod = 1, int span = 2) {
  // 19 MB, never on a stack; built on zeroed memory as the global is, so the
  // fields its construction leaves alone read 0.
  static CPCBDesign* fresh = new (std::calloc(1, sizeof(CPCBDesign))) CPCBDesign;
  g_cCommonPCB.count = 0;
  g_cCommonPCB.InitAddOneParm("C16x2", 10, 2, 16);
  tagPCBDesign d = fresh->cur;
  d.maxX = 1340;
  d.maxY = 1020;
  d.offX = d.offY = 20;
  std::strcpy(d.comName, "C16x2");
  d.pcbFlag = pcbFlag;
  d.algMethod = algMethod;
  d.spanL = d.spanR = span;
  d.algMode = 0;
  EXPECT_EQ(g_cPcbDesign.SetCurParm(d), 1);
  return g_cPcbDesign.cur;
}

class TubeBoard : public flashtest::SyncBoard {
 public:
  void onOutput(const flashtest::Bytes& report, std::vector<flashtest::Bytes>& replies) override {
    firmware.handle(report.data(), report.size(), replies);
  }
  tessaly::sim::TubeFlashFirmware firmware;
};

struct Moves {
  std::vector<std::pair<int, int>> points;
  int presses = 0;
  int releases = 0;
};

class IrScanDesign : public ::testing::Test {
 protected:
  IrScanDesign() {
    auto input = std::make_unique<p::RecordingDesktopInput>();
    input_ = input.get();
    p::installDesktopInput(std::move(input));
    for (int s = 0; s < CALIBRATE_SET_NUM; ++s) logicalCalibration(g_pCalibratePoints[s]);
  }
  void SetUp() override {
    ResetIrDevice(kSeq);
    EXPECT_EQ(connectFromScanThread(boardRecord(kOtherComNo, 1, "OTHER")), 0);
    other_ = std::make_unique<ReceiveThread>(kOtherComNo);
    EXPECT_EQ(connectFromScanThread(boardRecord(kIrComNo, 0, "IR-FRAME")), 0);
    ASSERT_EQ(g_cPool.GetSeq(kIrComNo), kSeq);
    board_ = std::make_unique<ReceiveThread>(kIrComNo);
  }
  void TearDown() override {
    board_.reset();
    other_.reset();
    ResetIrDevice(kSeq);
  }

  void feed(IrFeeder& f, const std::vector<IrTouch>& touches) {
    advance(5);
    board_->run([&] { f.Feed(touches); });
  }
  Moves take() {
    Moves m;
    for (const p::DesktopEvent& e : input_->take()) {
      if (e.kind == p::DesktopEvent::Kind::Move) m.points.push_back({e.x, e.y});
      if (e.kind == p::DesktopEvent::Kind::Press) ++m.presses;
      if (e.kind == p::DesktopEvent::Kind::Release) ++m.releases;
    }
    return m;
  }
  static double mmOff(const IrFrameModel& model, std::pair<int, int> px, const IrTouch& t) {
    const double lx = (px.first + 0.5) * 32768.0 / kScreenW, ly = (px.second + 0.5) * 32768.0 / kScreenH;
    const tagPoint want = model.Logical(t);
    return std::hypot(model.MmX(lx - want.x), model.MmY(ly - want.y));
  }

  // One touch at each point of a table: reported from its third frame within
  // 10 mm, then released.
  void expectTouchesTracked(IrFrameModel& model, IrFeeder& feeder, const std::vector<IrTouch>& table) {
    for (const IrTouch& t : table) {
      SCOPED_TRACE(testing::Message() << "touch at (" << t.x << ", " << t.y << ") mm");
      take();
      feed(feeder, {t});
      feed(feeder, {t});
      EXPECT_TRUE(take().points.empty()) << "nothing before the third frame";
      feed(feeder, {t});
      feed(feeder, {t});
      Moves m = take();
      ASSERT_EQ(m.points.size(), 2u);
      for (const auto& px : m.points) EXPECT_LT(mmOff(model, px, t), 10.0);
      for (int i = 0; i < 4; ++i) feed(feeder, {});
      m = take();
      EXPECT_EQ(m.releases, 1);
    }
  }

  // The design written into a board's flash and read back into slot kSeq
  // through the tube readers, on virtual time.
  int loadThroughFlash(tagPCBDesign& d, int& mode) {
    auto board = std::make_shared<TubeBoard>();
    p::installHidBackend(std::make_unique<flashtest::SyncHidBackend>(board));
    QXHID_Open();
    const bool attached = tessaly::test::waitUntil([] { return gHID_DeviceCount.load() >= 1; });
    EXPECT_TRUE(attached);
    HIDDevice dev;
    EXPECT_EQ(dev.OpenHID("0"), 1);
    tessaly::setSleepForTesting([](int ms) { advance(ms > 0 ? ms : 0); });
    int rc = HID_SetFlashIRTubConfigInfo(&dev, &d);
    if (rc == 0) rc = HID_GetFlashIRTubConfigInfo(&dev, kIrComNo, mode);
    tessaly::setSleepForTesting(nullptr);
    dev.CloseHID();
    QXHID_Close();
    p::installHidBackend(nullptr);
    return rc;
  }

  tessaly::test::TempAppRoot root_{0};
  PipelineSettings settings_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::unique_ptr<ReceiveThread> other_;
  std::unique_ptr<ReceiveThread> board_;
};

const std::vector<IrTouch> kTable = {{670, 510, 8}, {150, 150, 8}, {1190, 870, 8}, {400, 300, 6}, {900, 700, 10}};

TEST_F(IrScanDesign, SetUpStraightFromTheDesignTracksTouches) {
  tagPCBDesign& d = computedDesign();
  IrFrameModel model(tessaly::sim::FromPcbDesign(d), 21);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(HID_GetIRTubConfigInfoFromPcbdesign(&d, kSeq), 0);
  ASSERT_EQ(feeder.FinishStoredLayout(), 1);
  EXPECT_EQ(g_cBaseInfo[kSeq].baseParam.workMode, 2);
  ASSERT_TRUE(feeder.Settle());
  for (int i = 0; i < 20; ++i) feed(feeder, {});
  EXPECT_TRUE(take().points.empty()) << "quiet frames report nothing";
  expectTouchesTracked(model, feeder, kTable);
}

TEST_F(IrScanDesign, SetUpFromTheBoardsFlashTracksTouches) {
  tagPCBDesign& d = computedDesign();
  IrFrameModel model(tessaly::sim::FromPcbDesign(d), 22);
  IrFeeder feeder(model, kSeq);
  int mode = -1;
  ASSERT_EQ(loadThroughFlash(d, mode), 0);
  EXPECT_EQ(mode, 2);
  ASSERT_EQ(feeder.FinishStoredLayout(), 1);
  EXPECT_EQ(g_cBaseInfo[kSeq].baseParam.workMode, 2);
  ASSERT_TRUE(feeder.Settle());
  expectTouchesTracked(model, feeder, kTable);
}

// Work modes 1 (two sides) and 3 (fans in two parts) send two item blocks:
// both reach the beams they belong to, quiet frames report nothing and a touch
// turns the beams it covers into lines. (Set up from a design, every receiver
// stays in group 0, so the crossing pass, which pairs lines of different
// groups, finds no crossing in these modes.)
TEST_F(IrScanDesign, WorkModesOneAndThreeFramesReachTheirBeams) {
  struct Case {
    int pcbFlag, span, mode;
  } cases[] = {{1, 2, 1}, {0, 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "work mode " << c.mode);
    ResetIrDevice(kSeq);
    tagPCBDesign& d = computedDesign(c.pcbFlag, 0, c.span);
    IrFrameModel model(tessaly::sim::FromPcbDesign(d), 25);
    ASSERT_EQ(model.design().workMode, c.mode);
    IrFeeder feeder(model, kSeq);
    ASSERT_EQ(HID_GetIRTubConfigInfoFromPcbdesign(&d, kSeq), 0);
    ASSERT_EQ(feeder.FinishStoredLayout(), 1);
    CBaseInfo& base = g_cBaseInfo[kSeq];
    EXPECT_EQ(base.baseParam.workMode, c.mode);
    ASSERT_EQ(base.GetFullPackNum(), model.PacketCount());
    // Every item the model fills is one the device maps to that receiver's
    // beam, in the half of the fan part it belongs to.
    const int half = base.fullItemNum / 2;
    int mapped = 0;
    for (size_t r = 0; r < model.design().receivers.size(); ++r) {
      const auto& t = model.design().receivers[r];
      for (int part = 0; part < 2; ++part) {
        const int lo = part == 0 ? t.sub1min : t.sub2min, hi = part == 0 ? t.sub1max : t.sub2max;
        if (lo < 0) continue;
        for (int s = lo; s <= hi; ++s) {
          const tagBeamIndex& e = base.fullIndex[part * half + s * 4 + t.place % 4];
          EXPECT_EQ(e.rcv, static_cast<int>(r));
          EXPECT_EQ(e.beam, s - t.submin);
          ++mapped;
        }
      }
  }
  EXPECT_GT(mapped, 0);
  ASSERT_TRUE(feeder.Settle());
  for (int i = 0; i < 20; ++i) feed(feeder, {});
  EXPECT_TRUE(take().points.empty()) << "quiet frames report nothing";
  feed(feeder, {IrTouch{670, 510, 10}});
  feed(feeder, {IrTouch{670, 510, 10}});
  EXPECT_GT(g_cLinesInfo[kSeq].m_nLineNum, 0);
  for (int i = 0; i < 4; ++i) feed(feeder, {});
  take();
  }
}

// A client application on the local client link sees the touches beyond the
// working pen as pen frames.
class IrScanDesignClient : public IrScanDesign {
 protected:
  void SetUp() override {
    IrScanDesign::SetUp();
    InstallClientLinkHandler();
    StartSocketThreadOnPort(0);
    ASSERT_TRUE(tessaly::test::waitUntil([] { return GetSocketListenPort() != 0; }));
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd_, 0);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(GetSocketListenPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    ASSERT_TRUE(tessaly::test::waitUntil([] { return IsAppRuning() == 1; }));
  }
  void TearDown() override {
    if (fd_ >= 0) {
      close(fd_);
      tessaly::test::waitUntil([] { return IsAppRuning() == 0; });
    }
    EndSocketThread();
    IrScanDesign::TearDown();
  }
  // Frames of one command sent to the client so far (a heartbeat marks the end).
  std::vector<std::vector<unsigned char>> framesOf(unsigned char command) {
    const unsigned char hb[4] = {0xF3, 0x04, 0x01, 0xF4};
    std::vector<std::vector<unsigned char>> out;
    if (send(fd_, hb, 4, MSG_NOSIGNAL) != 4) return out;
    for (;;) {
      std::vector<unsigned char> f(2);
      if (!readExactly(f.data(), 2) || f[0] != 0xF3 || f[1] < 4) return out;
      f.resize(f[1]);
      if (!readExactly(f.data() + 2, f.size() - 2)) return out;
      if (f == std::vector<unsigned char>(hb, hb + 4)) return out;
      if (f[2] == command) out.push_back(f);
    }
  }
  bool readExactly(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = recv(fd_, out + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
};

TEST_F(IrScanDesignClient, SeveralTouchesReachTheClientAsPens) {
  tagPCBDesign& d = computedDesign();
  IrFrameModel model(tessaly::sim::FromPcbDesign(d), 24);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(HID_GetIRTubConfigInfoFromPcbdesign(&d, kSeq), 0);
  ASSERT_EQ(feeder.FinishStoredLayout(), 1);
  ASSERT_TRUE(feeder.Settle());
  framesOf(0x41);
  const std::vector<IrTouch> touches = {{300, 250, 8}, {1000, 300, 8}, {650, 800, 8}};
  for (int i = 0; i < 10; ++i) feed(feeder, touches);
  const auto pens = framesOf(0x41);
  ASSERT_FALSE(pens.empty());
  std::vector<int> ids;
  int nearSome = 0;
  for (const auto& f : pens) {
    ASSERT_EQ(f.size(), 10u);
    const int x = static_cast<int16_t>((f[5] << 8) | f[6]), y = static_cast<int16_t>((f[7] << 8) | f[8]);
    double best = 1e9;
    for (const IrTouch& t : touches) best = std::min(best, mmOff(model, {x, y}, t));
    EXPECT_LT(best, 10.0) << "a pen frame at (" << x << ", " << y << ") lies at no touch";
    if (best < 10.0) ++nearSome;
    if (std::find(ids.begin(), ids.end(), f[3]) == ids.end()) ids.push_back(f[3]);
  }
  EXPECT_GT(nearSome, 0);
  EXPECT_GE(ids.size(), 2u) << "the touches beyond the working pen, each its own pen";
  for (int i = 0; i < 4; ++i) feed(feeder, {});
}

}  // namespace
