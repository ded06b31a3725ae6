#include "Pub/Output/ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstring>

#include "Base/DebugLog.h"
#include "Platform/DesktopInput.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"

int g_nMainScreenX = 0;
int g_nMainScreenY = 0;
int g_nMainStartX = 0;
int g_nMainStartY = 0;
int g_nSubScreenX = 0;
int g_nSubScreenY = 0;
int g_nSubStartX = 0;
int g_nSubStartY = 0;

namespace {

// The two screens the boards use, as indexes into a layout's screens (-1:
// none). The main screen is the primary one wherever the desktop lists it
// (a desktop that names none: its first screen); the sub screen is the first
// other screen in the desktop's order. Further screens are not used.
struct UsedScreens {
  int main = -1;
  int sub = -1;
};

UsedScreens usedScreens(const tessaly::ScreenLayout& layout) {
  const int count = static_cast<int>(layout.screens.size());
  UsedScreens used;
  if (count == 0) return used;
  used.main = layout.primary >= 0 && layout.primary < count ? layout.primary : 0;
  used.sub = used.main == 0 ? (count > 1 ? 1 : -1) : 0;
  return used;
}

bool subScreenExists() { return g_nSubScreenX != 0 || g_nSubScreenY != 0; }

// A remembered serial number matches a board whose serial number begins with
// it (an empty one matches every board). An entry still in its default state
// (no serial number, position 0) remembers no board: matching it would send
// every board to the sub screen on each refresh. Both fields may fill their
// arrays without a terminator.
bool serialMatches(const tagBoardScreen& entry, const tagConnectInfo& c) {
  const size_t n = strnlen(entry.SN, sizeof entry.SN);
  if (n == 0 && entry.position == 0) return false;
  if (n > strnlen(c.SN, sizeof c.SN)) return false;
  return memcmp(entry.SN, c.SN, n) == 0;
}

}  // namespace

void Pub_SetScreenParm(int comNo, int width, int height, int startX, int startY) {
  PipelineLock lock(PipelineLock::Wait);
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return;
  tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  c.ActScreenX = width;
  c.ActScreenY = height;
  c.ActScreenStartX = startX;
  c.ActScreenStartY = startY;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_SetScreenParm(seqNo=%d, comNo=%d)(%d, %d)(%d, %d)", seq, comNo, width,
                 height, startX, startY);
  Pub_SetHoldFlags(seq, 1, -1, -1, "screen rectangle set");
}

void Pub_SetMainScreenParm(int comNo) {
  Pub_SetScreenParm(comNo, g_nMainScreenX, g_nMainScreenY, g_nMainStartX, g_nMainStartY);
}

bool Pub_OnMainScreen(const tagConnectInfo& c) {
  if (c.ActScreenStartX != g_nMainStartX || c.ActScreenStartY != g_nMainStartY) return false;
  // Heads that share an origin (mirrored heads, or a virtual server's) are
  // told apart by size: a board set to the sub screen keeps the sub size.
  const bool sharedOrigin = subScreenExists() && g_nSubStartX == g_nMainStartX && g_nSubStartY == g_nMainStartY;
  return !sharedOrigin || c.ActScreenX != g_nSubScreenX || c.ActScreenY != g_nSubScreenY;
}

void Pub_FreshScreenInfo() { tessaly::applyScreenLayout(tessaly::readScreenLayout()); }

namespace tessaly {

ScreenLayout readScreenLayout() {
  ScreenLayout layout;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return layout;
  const QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  layout.primary = screens.indexOf(primary);
  if (primary != nullptr) layout.virtualDesktop = primary->virtualGeometry();
  for (QScreen* s : screens) layout.screens.push_back(s->geometry());
  return layout;
}

namespace {

// The geometry that, once changed, the other holders are told of.
struct Geometry {
  int main[4];
  int sub[4];
  QRect desktop;
  bool operator==(const Geometry& o) const {
    return std::equal(main, main + 4, o.main) && std::equal(sub, sub + 4, o.sub) && desktop == o.desktop;
  }
};

Geometry currentGeometry(const QRect& desktop) {
  return {{g_nMainScreenX, g_nMainScreenY, g_nMainStartX, g_nMainStartY},
          {g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY},
          desktop};
}

// The desktop last applied (written on the GUI thread under the pipeline
// lock, read on the GUI thread).
QRect g_desktop;

}  // namespace

QRect currentDesktop() {
  if (!g_desktop.isEmpty()) return g_desktop;
  QRect desktop;
  for (const QRect& r : readScreenLayout().screens) desktop |= r;
  return desktop;
}

ScreenGeometryChanges& screenGeometryChanges() {
  // Never destroyed: receivers disconnect themselves as they go, and a page
  // may outlive the static destructors' turn.
  static ScreenGeometryChanges* const changes = new ScreenGeometryChanges;
  return *changes;
}

void applyScreenLayout(const ScreenLayout& layout) {
  const int count = static_cast<int>(layout.screens.size());
  QRect desktop;
  for (const QRect& r : layout.screens) desktop |= r;
  // The pointer may go wherever a board's new rectangle reaches before any
  // board has one (a shrunk desktop only holds the pointer in sooner).
  tessaly::platform::followDesktop(desktop.x(), desktop.y(), desktop.width(), desktop.height());

  bool changed = false;
  {
    // Points in flight see the old screens or the new ones, whole.
    PipelineLock lock(PipelineLock::Wait);
    const Geometry before = currentGeometry(g_desktop);
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "screen sum[%d], primary[%d], sumX[%d], sumY[%d]", count, layout.primary,
                   layout.virtualDesktop.width(), layout.virtualDesktop.height());

    // Which screen each board is on, judged by the geometry its rectangle was
    // set from: once the globals change, a rectangle no longer names its
    // screen (a head left of the primary that changes size moves the
    // primary's origin, and a board's rectangle at the old origin would read
    // as the sub screen).
    bool wasOnMain[MAX_CONNECT_NUM] = {};
    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) {
      if (g_cPool.m_nSlotState[seq].load(std::memory_order_acquire) == 1)
        wasOnMain[seq] = Pub_OnMainScreen(g_cPool.m_stConnectInfo[seq]);
    }

    g_nSubScreenX = 0;
    g_nSubScreenY = 0;
    g_nSubStartX = 0;
    g_nSubStartY = 0;
    const UsedScreens used = usedScreens(layout);
    for (int i = 0; i < count; ++i) {
      const QRect& r = layout.screens[static_cast<size_t>(i)];
      if (i == used.main) {
        g_nMainScreenX = r.width();
        g_nMainScreenY = r.height();
        g_nMainStartX = r.x();
        g_nMainStartY = r.y();
      } else if (i == used.sub) {
        g_nSubScreenX = r.width();
        g_nSubScreenY = r.height();
        g_nSubStartX = r.x();
        g_nSubStartY = r.y();
      } else {
        continue;
      }
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "screen[%d], resolution[%d*%d]", i, r.width(), r.height());
    }
    g_desktop = desktop;
    // The count the screen-assignment dialog offers its choices by.
    g_nScreenCount = count;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Screen(%d, %d) (%d, %d -- %d, %d)", g_nMainScreenX, g_nMainScreenY,
                   g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY);

    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) {
      if (g_cPool.m_nSlotState[seq].load(std::memory_order_acquire) != 1) continue;
      tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
      bool onMain = wasOnMain[seq];
      if (subScreenExists()) {
        for (const tagBoardScreen& entry : g_stBoardScr) {
          if (!serialMatches(entry, c)) continue;
          onMain = entry.position == 1;
          if (onMain) {
            Pub_SetMainScreenParm(c.comNo);
          } else {
            Pub_SetScreenParm(c.comNo, g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY);
          }
          break;
        }
      } else if (!onMain) {
        // The sub screen this board was on is gone. Its rectangle would
        // become empty until a later refresh; every pixel of the board would
        // land on one point and a zero width would divide the pointer code.
        // It goes to the main screen now.
        Pub_SetMainScreenParm(c.comNo);
        onMain = true;
      }
      if (onMain) {
        c.ActScreenX = g_nMainScreenX;
        c.ActScreenY = g_nMainScreenY;
        c.ActScreenStartX = g_nMainStartX;
        c.ActScreenStartY = g_nMainStartY;
      } else {
        c.ActScreenX = g_nSubScreenX;
        c.ActScreenY = g_nSubScreenY;
        c.ActScreenStartX = g_nSubStartX;
        c.ActScreenStartY = g_nSubStartY;
      }
    }
    changed = !(currentGeometry(g_desktop) == before);
  }
  if (changed) emit screenGeometryChanges().changed();
}

}  // namespace tessaly
