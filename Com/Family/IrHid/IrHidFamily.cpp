#include "Com/Family/IrHid/IrHidFamily.h"

#include <iterator>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/PubSignals.h"

namespace {

const int kBoardTypes[] = {BOARD_IR};

int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  double x = 0, y = 0;
  std::uint8_t rover = 0;
  return IRHID_Decode(comNo, report, len, sink, &x, &y, &rover);
}

// Screen-key state: the current index into the resolution table; the main
// screen's size when the last next-resolution key came and the size that key
// asked for (none before the first key).
int g_nScreenCurrResolutionIndex = 0;
int g_seenWidth = -1, g_seenHeight = -1;
int g_askedWidth = -1, g_askedHeight = -1;
std::mutex g_screenKeyMutex;

// The next entry of the resolution table: 0 with its size in *width, *height
// and its index in *index, -1 when the table has no usable entry.
int nextResolution(int* width, int* height, int* index) {
  std::lock_guard<std::mutex> lock(g_screenKeyMutex);
  // The table size comes from the settings file: clamp it to the table.
  int count = g_nScreenResolutionNum;
  if (count > SCREEN_RESOLUTION_MAX) count = SCREEN_RESOLUTION_MAX;
  // The screen is looked up in the table at the first key, and again
  // whenever it has a size that neither the last key found nor asked for:
  // the desktop was switched by other means meanwhile. A change the last key
  // asked for that did not happen leaves the screen as the key found it, and
  // the next key goes on past the size it could not take.
  const int mainWidth = g_nMainScreenX, mainHeight = g_nMainScreenY;
  const bool seen = mainWidth == g_seenWidth && mainHeight == g_seenHeight;
  const bool asked = mainWidth == g_askedWidth && mainHeight == g_askedHeight;
  if (!seen && !asked) {
    for (int i = 0; i < count; ++i) {
      if (g_stScreenResolution[i].width == mainWidth && g_stScreenResolution[i].height == mainHeight) {
        g_nScreenCurrResolutionIndex = i;
        break;
      }
    }
  }
  g_seenWidth = mainWidth;
  g_seenHeight = mainHeight;
  if (count <= 0) {
    LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 3,
                   "   Resolution Index(%d) error, max resolution num allowed:%d", g_nScreenCurrResolutionIndex, count);
    return -1;
  }
  int next = (g_nScreenCurrResolutionIndex + 1) % count;
  if (next < 0) next += count;
  // Kept within the table (the same cycle as counting upwards).
  g_nScreenCurrResolutionIndex = next;
  if (next >= SCREEN_RESOLUTION_MAX) {
    LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 3,
                   "   Resolution Index(%d) error, max resolution num allowed:%d", next, SCREEN_RESOLUTION_MAX);
    return -1;
  }
  *width = g_stScreenResolution[next].width;
  *height = g_stScreenResolution[next].height;
  *index = next;
  g_askedWidth = *width;
  g_askedHeight = *height;
  return 0;
}

}  // namespace

// No frequency bands.
const BoardFamily g_IrHidFamily = {
    "IrHid", WIRE_HID, kBoardTypes, std::size(kBoardTypes),
    Family_ScanEntry(&DeviceScanFamilies::HID_Scan, HID_Scan),
    IRHID_ThreadEntry, decodeForFamily, IRHID_SetHotkeyInfo, nullptr, HID_SetHardwareInfo,
};

int IRHID_PressXYPos(int comNo, std::uint8_t* r, int len, double* x, double* y, int* /*ignored*/,
                     std::uint8_t* roverOut) {
  if (r != nullptr && x != nullptr && y != nullptr && roverOut != nullptr && len >= IRHID_MIN_REPORT_LEN &&
      g_nDebugLevel >= 6) {
    const char* hex = COM_ConvertHexToStr(r, static_cast<unsigned>(len));
    LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 6, "[%d]len(%d):(%s).", comNo, len, hex ? hex : "");
  }
  PipelineSink sink;
  return IRHID_Decode(comNo, r, len, sink, x, y, roverOut);
}

int IRHID_SinglePenXYPos(int comNo, std::uint8_t* r, double* x, double* y, std::uint8_t rover) {
  PipelineSink sink;
  return IRHID_DecodeSinglePen(comNo, r, sink, x, y, rover);
}

int IRHID_DualPenXYPos(int comNo, std::uint8_t* r, double* x, double* y) {
  PipelineSink sink;
  return IRHID_DecodeDualPen(comNo, r, sink, x, y);
}

void IR_ProcessPenTray(int comNo, char trayCode) {
  PipelineSink sink;
  IRHID_DecodePenTray(comNo, trayCode, sink);
}

int ScreenRemoteControlProcess(std::uint8_t* r) {
  switch (ScreenKey_Classify(r)) {
    case ScreenKey::Invalid:
      return -1;
    case ScreenKey::NextResolution: {
      int width = 0, height = 0, index = 0;
      if (nextResolution(&width, &height, &index) != 0) return -1;
      LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 6, "  Set screen resolution to %d*%d, Index:%d", width,
                     height, index);
      PUB_SS.PostDeviceEvent(DEVICE_EVENT_SET_RESOLUTION, width, height);
      break;
    }
    case ScreenKey::StartApp:
      PUB_SS.PostDeviceEvent(DEVICE_EVENT_START_APP, 0, 0);
      break;
    case ScreenKey::WifiSwitch:
      g_nIsAPNFC = (g_nIsAPNFC + 1) % 2;
      LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 6, "  wifi switch g_nIsAPNFC:%d", g_nIsAPNFC);
      break;
    case ScreenKey::None:
      break;
  }
  return 0;
}
