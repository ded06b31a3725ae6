// The touch pipeline with a client application connected over loopback to the
// local TCP service (a port of the system's choice): which points become
// frames for the client and which still move the desktop pointer.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "PipelineTestSupport.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/HotkeySolutionFile.h"
#include "support/LoopbackClient.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using namespace pipetest;
namespace p = tessaly::platform;
using tessaly::test::LoopbackClient;
using tessaly::test::TempAppRoot;

namespace {

using Bytes = std::vector<unsigned char>;

using tessaly::test::waitUntil;

// A pixel as the frames carry it: 16-bit two's complement, high byte first.
std::pair<unsigned char, unsigned char> be16(int v) {
  // The cast to unsigned wraps a negative pixel and the mask keeps its low 16 bits, so -379
  // becomes 0xFE85 and splits into FE and 85, while 200 becomes 00 and C8.
  const unsigned u = static_cast<unsigned>(v) & 0xFFFF;
  return {static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u & 0xFF)};
}

// Hotkey solution 7: button 0 belongs to the client application, button 1
// goes to it while it runs and is the Enter key otherwise.
const char kSolutions[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<UnifiedDevice>
  <SOLUTIONS>
    <SOLUTION ID="7">
      <BUTTON ID="0" TYPE="APPONLY">
      </BUTTON>
      <BUTTON ID="1" TYPE="COMPOUND">
        <FUNCTION CONTENT="ENTER"/>
      </BUTTON>
    </SOLUTION>
  </SOLUTIONS>
</UnifiedDevice>
)";

// A left hotkey bar of two keys: key 0 at raw x 1000..3000, y 10000..12000,
// key 1 2500 further down.
tagHotKeyInfo leftBar(int solution) {
  // One key's height plus the gap gives the pitch, 2000 + 500, so key 1 covers y 12500..14500. The
  // key test presses at 11000 and 13500, the middles of the two keys.
  tagHotKeyInfo h = noHotkeys();
  h.expressKey = solution;
  h.CheckKey = 0;  // the zone words below stay as given
  h.nKeyType = 0;
  h.nHasLeftKey = 2;
  h.nLeftL = 1000, h.nLeftT = 10000, h.nLeftR = 3000, h.nLeftB = 12000;
  h.nLeftHeight = 2000, h.nLeftInterval = 500, h.nLeftOff = 0;
  return h;
}

class PipelineClient : public ::testing::Test {
 protected:
  // The hotkey table is global and the key test loads its own solutions into it, so a copy is kept
  // here for the destructor to put back. It sits on the heap as one flat array of solutions times
  // buttons.
  PipelineClient() : savedXml_(new tagXMLInfo[kXmlSolutionsMax * kXmlButtonsMax]) {
    memcpy(savedXml_.get(), g_strXMLInfo, sizeof g_strXMLInfo);
    auto input = std::make_unique<p::RecordingDesktopInput>();
    // The raw pointer has to be taken before the move, which hands ownership of the recorder to
    // the platform layer. It stays usable only while that recorder remains installed.
    input_ = input.get();
    p::installDesktopInput(std::move(input));
  }
  // Teardown runs against the order of setup: the boards go while the client link still exists,
  // then the client leaves, then the service ends. This body finishes before the members are
  // destroyed, so the app root and settings still stand during it.
  ~PipelineClient() override {
    boards_.clear();
    disconnectClient();
    EndSocketThread();
    memcpy(g_strXMLInfo, savedXml_.get(), sizeof g_strXMLInfo);
  }

  void SetUp() override {
    InstallClientLinkHandler();
    // Port 0 leaves the choice to the system, so the real port is known only once
    // GetSocketListenPort turns non-zero. The last wait matters too: a point sent before the
    // service has noticed the client could be routed as if none were running.
    StartSocketThreadOnPort(0);
    ASSERT_TRUE(waitUntil([] { return GetSocketListenPort() != 0; }));
    ASSERT_TRUE(client_.connectTo(GetSocketListenPort())) << strerror(errno);
    ASSERT_TRUE(waitUntil([] { return IsAppRuning() == 1; }));
  }

  // Waits until the service itself reports the client gone, so that points sent afterwards take
  // the path without a client. The key test calls this in its body and the destructor calls it
  // again, so a second call has to be harmless.
  void disconnectClient() {
    client_.disconnect();
    waitUntil([] { return IsAppRuning() == 0; });
  }

  // The board is registered before its ReceiveThread is built for the same port. Holding the
  // threads by unique_ptr keeps the returned reference valid when the vector grows.
  ReceiveThread& board(int comNo, int boardType, const tagHotKeyInfo& h = noHotkeys()) {
    EXPECT_EQ(connectFromScanThread(boardRecord(comNo, boardType), h), 0);
    boards_.push_back(std::make_unique<ReceiveThread>(comNo));
    return *boards_.back();
  }

  // The frames of one command.
  std::vector<Bytes> framesOf(unsigned char command) {
    std::vector<Bytes> out;
    // A frame is F3, its total length, the command, the data and F4, which puts the command at
    // index 2. Reading takes the frames from the client, so those of other commands are dropped
    // here.
    for (const Bytes& f : client_.framesSoFar())
      if (f[2] == command) out.push_back(f);
    return out;
  }

  std::vector<p::DesktopEvent> take() { return input_->take(); }
  static int presses(const std::vector<p::DesktopEvent>& e) {
    int n = 0;
    for (const auto& x : e)
      if (x.kind == p::DesktopEvent::Kind::Press) ++n;
    return n;
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::vector<std::unique_ptr<ReceiveThread>> boards_;
  LoopbackClient client_;

 private:
  std::unique_ptr<tagXMLInfo[]> savedXml_;
};

void touch(ReceiveThread& b, int pen, int type, int px, int py, int parm1 = 0, int parm2 = 0) {
  // Time moves on before the point is delivered. Pixels are converted to raw coordinates here,
  // whereas the hotkey test calls point directly because its zones are given in raw units.
  advance(10);
  b.point(pen, type, rawX(px), rawY(py), parm1, parm2);
}

}  // namespace

TEST_F(PipelineClient, OneFingerStrokeNamesTheWorkingPenAndStillMovesThePointer) {
  ReceiveThread& b = board(3, 0);
  touch(b, 1, kContact, 100, 100);
  for (int i = 1; i <= 3; ++i) touch(b, 1, kContact, 100 + 10 * i, 100);
  touch(b, 1, kUp, 130, 100);
  const std::vector<Bytes> f = client_.framesSoFar();
  // Five points go in, one down, three moves and one up, yet a single frame comes out. The
  // assertion is fatal because f[0] is read next.
  ASSERT_EQ(f.size(), 1u) << "only the working-pen frame; the working pen's points stay on the desktop";
  EXPECT_EQ(f[0], (Bytes{0xF3, 0x05, 0x40, 0x01, 0xF4}));
  const auto events = take();
  EXPECT_EQ(presses(events), 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, p::DesktopEvent::Kind::Release);
}

TEST_F(PipelineClient, SecondFingerGoesToTheClientAsPenFramesWithSignedBigEndianPixels) {
  ReceiveThread& b = board(3, 0);
  // The board drives a screen left of the main one.
  Pub_SetScreenParm(3, 1280, 1024, -1280, 0);
  touch(b, 1, kContact, 100, 100);
  for (int i = 1; i <= 3; ++i) touch(b, 1, kContact, 100 + 10 * i, 100);  // pen 1 drags
  // Both calls discard what pen 1 has produced so far, so the checks below count only the second
  // finger's output.
  client_.framesSoFar();
  take();

  touch(b, 2, kContact, 900, 200);
  // Repeating the same position is deliberate: the second contact must still be sent, as a move,
  // although the pixel has not changed.
  touch(b, 2, kContact, 900, 200);
  touch(b, 2, kUp, 900, 200);
  EXPECT_TRUE(take().empty()) << "the second finger moves no pointer";
  // trunc(900.5 - 1280) = -379 (toward zero): FE 85.
  const auto [xh, xl] = be16(-379);
  const auto [yh, yl] = be16(200);
  const std::vector<Bytes> pens = framesOf(0x41);
  ASSERT_EQ(pens.size(), 3u);
  // After the command come the pen number, 2, and the state: 0 for down, 2 for move, 1 for up.
  EXPECT_EQ(pens[0], (Bytes{0xF3, 0x0A, 0x41, 0x02, 0x00, xh, xl, yh, yl, 0xF4})) << "down";
  EXPECT_EQ(pens[1], (Bytes{0xF3, 0x0A, 0x41, 0x02, 0x02, xh, xl, yh, yl, 0xF4})) << "move";
  EXPECT_EQ(pens[2], (Bytes{0xF3, 0x0A, 0x41, 0x02, 0x01, xh, xl, yh, yl, 0xF4})) << "up";
  // The literal bytes check the expected value independently, since a mistake in be16 would
  // otherwise shape the expectation above.
  EXPECT_EQ(xh, 0xFE);
  EXPECT_EQ(xl, 0x85);
}

TEST_F(PipelineClient, BrushPenReportsGoToTheClientInsteadOfThePointer) {
  ReceiveThread& b = board(4, 1);
  touch(b, 1, kBrushDown, 300, 400, 45, 1);
  touch(b, 1, kBrushDown, 310, 400, 46, 1);
  touch(b, 1, kBrushUp, 310, 400, 0, 1);
  const std::vector<Bytes> brush = framesOf(0x30);
  ASSERT_EQ(brush.size(), 3u);
  const auto [x1h, x1l] = be16(300);
  const auto [x2h, x2l] = be16(310);
  const auto [yh, yl] = be16(400);
  // A brush frame has no pen number, so its state is at index 3 instead of 4. The first parameter
  // travels as the last byte before F4, 45 and then 46.
  EXPECT_EQ(brush[0], (Bytes{0xF3, 0x0B, 0x30, 0x00, x1h, x1l, yh, yl, 0x00, 45, 0xF4})) << "touches";
  EXPECT_EQ(brush[1], (Bytes{0xF3, 0x0B, 0x30, 0x02, x2h, x2l, yh, yl, 0x00, 46, 0xF4})) << "goes on";
  EXPECT_EQ(brush[2][3], 0x01) << "lifted";
  EXPECT_EQ(presses(take()), 0) << "no pointer button for the brush";
  EXPECT_EQ(g_nAppState, 3);
}

TEST_F(PipelineClient, AppOnlyAndCompoundKeysGoToTheClientInsteadOfKeysOrPointer) {
  root_.writeFile("Config/UnifiedDevice.xml", kSolutions);
  // The solutions are loaded before the board connects with solution 7 in its hotkey record.
  ASSERT_GE(GetXMLInfo(qPrintable(root_.configDir() + "/UnifiedDevice.xml")), 1);
  ReceiveThread& b = board(3, 0, leftBar(7));

  struct Press {
    int key;
    int rawY;
  };
  for (const Press& k : {Press{0, 11000}, Press{1, 13500}}) {
    SCOPED_TRACE(k.key);
    advance(300);
    b.point(1, kContact, 2000, k.rawY);
    b.point(1, kUp, 2000, k.rawY);
    b.allPensUp();  // the receive thread's pen-up timer: the pending key runs
    const std::vector<Bytes> keys = framesOf(0x10);
    // Exactly one frame in both rounds also shows that the first round's frame was consumed and
    // the key was not sent twice.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0][3], k.key);
    EXPECT_EQ(keys[0][4], 7) << "the solution";
    EXPECT_TRUE(take().empty()) << "neither a key chord nor a pointer event";
  }

  // Without a client the compound key is the Enter key.
  disconnectClient();
  advance(300);
  b.point(1, kContact, 2000, 13500);
  // No up point is sent this time, so the press is ended by allPensUp alone and must still give a
  // single key chord.
  b.allPensUp();
  const auto events = take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, p::DesktopEvent::Kind::KeyChord);
}
