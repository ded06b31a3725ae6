/*
 * Fills the table of frame layouts from numbered groups of an INI file, starting at group 1 and
 * ending at the first number without a subtype. Within a layout the plain counts are read first,
 * because they decide how many board and receive-unit keys are asked for afterwards. Integers go
 * through ReadInt, and the counts that bound a loop over a fixed array go through Clamped. The
 * count of layouts grows along the way, so it is right even when the reading ends early.
 */
#include "Settings/MultiIRFile.h"

#include <QFileInfo>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SingleKeySettings.h"

tagMulIRInfo g_gui_st_MultiIRInfo[kMultiIRLayoutsMax] = {};
int g_gui_nCurMulIRNum = 0;

namespace {

// One integer key: a missing key leaves the field (or sets fallbackOnMissing
// when given); an empty value stores -99.
void ReadInt(const char* key, const char* path, int& field, const int* fallbackOnMissing = nullptr) {
  const int value = GetNoteCfgValue(key, path);
  if (value == CONFIG_KEY_MISSING) {
    LogToDebugFile(DBG_GUI, "ReadMultiIRDat", 6, "Get %s error", key);
    if (fallbackOnMissing) field = *fallbackOnMissing;
    return;
  }
  field = value;
}

// A count from the file that sizes a loop over a fixed array: clamped to
// 0..max, with a log line when it does not fit.
int Clamped(int value, int max, const char* what, int layout) {
  if (value > max) {
    LogToDebugFile(DBG_GUI, "ReadMultiIRDat", 3, "layout %d: %s %d exceeds %d, only %d read", layout, what,
                   value, max, max);
    return max;
  }
  // A negative count means no loop at all: an empty value arrives here as -99 and gives 0, while
  // 95 receive units with a maximum of 90 give 90.
  return value < 0 ? 0 : value;
}

}  // namespace

int ReadMultiIRDat() {
  char path[400] = {0};
  snprintf(path, sizeof path, "%s/multi_ir.dat", g_szConfigPath);
  if (!QFileInfo::exists(QString::fromLocal8Bit(path))) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "   file:%s not exists!!!", path);
    return 0;
  }
  // Reset only once the file is known to exist, so a missing file leaves the count and the table
  // of an earlier reading as they were.
  g_gui_nCurMulIRNum = 0;
  char key[100];
  for (int n = 1; n <= kMultiIRLayoutsMax; ++n) {
    tagMulIRInfo& m = g_gui_st_MultiIRInfo[n - 1];
    snprintf(key, sizeof key, "%d/subtype", n);
    const QString subtype = GetNoteCfgString(key, path);
    // Layout numbers must run without a gap: with groups 1, 2 and 4 the reading ends at 3 with a
    // count of 2. A file with fewer than 50 layouts therefore gives 0 as well, and the count tells
    // how many there are.
    if (subtype.isEmpty()) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "no %s in multi_ir.dat", key);
      return 0;
    }
    // Counted as soon as the subtype is there; keys missing further down don't take the layout
    // back.
    ++g_gui_nCurMulIRNum;
    if (!tessaly::settings::copyToField(m.subtype, sizeof m.subtype, subtype)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s longer than %d bytes, cut", key,
                     static_cast<int>(sizeof m.subtype) - 1);
    }

    snprintf(key, sizeof key, "%d/supportlist", n);
    m.supportlist.append(GetNoteCfgString(key, path).split(' ', Qt::KeepEmptyParts));

    auto readField = [&](const char* name, int& field, const int* fallback = nullptr) {
      snprintf(key, sizeof key, "%d/%s", n, name);
      ReadInt(key, path, field, fallback);
    };
    const int zero = 0;
    readField("totalrecvnum", m.totalrecvnum);
    readField("totalsendnum", m.totalsendnum);
    // The one field here with a fallback: without its key it becomes 0, where the others keep what
    // the table already held.
    readField("mirroring", m.mirroring, &zero);
    readField("bottomstart", m.bottomstart);
    readField("bottomend", m.bottomend);
    readField("rightstart", m.rightstart);
    readField("rightend", m.rightend);
    readField("topstart", m.topstart);
    readField("topend", m.topend);
    readField("leftstart", m.leftstart);
    readField("leftend", m.leftend);
    readField("bottomrecvnum", m.bottomrecvnum);
    readField("rightrecvnum", m.rightrecvnum);
    readField("toprecvnum", m.toprecvnum);
    readField("leftrecvnum", m.leftrecvnum);
    readField("bottompcbnum", m.bottompcbnum);
    readField("rightpcbnum", m.rightpcbnum);
    readField("toppcbnum", m.toppcbnum);
    readField("leftpcbnum", m.leftpcbnum);

    // Built after the counts above are read, because count is copied here while start and end
    // point into the layout's own arrays.
    struct Side {
      const char* name;
      int count;
      int* start;
      int* end;
    } sides[] = {
        {"bottom", m.bottompcbnum, m.bottompcbstart, m.bottompcbend},
        {"right", m.rightpcbnum, m.rightpcbstart, m.rightpcbend},
        {"top", m.toppcbnum, m.toppcbstart, m.toppcbend},
        {"left", m.leftpcbnum, m.leftpcbstart, m.leftpcbend},
    };
    for (const Side& side : sides) {
      const int boards = Clamped(side.count, kMultiIRPcbMax, side.name, n);
      for (int k = 1; k <= boards; ++k) {
        snprintf(key, sizeof key, "%d/%spcbstart%d", n, side.name, k);
        ReadInt(key, path, side.start[k - 1]);
        snprintf(key, sizeof key, "%d/%spcbend%d", n, side.name, k);
        ReadInt(key, path, side.end[k - 1]);
      }
    }

    const int units = Clamped(m.totalrecvnum, kMultiIRRecvMax, "totalrecvnum", n);
    for (int k = 1; k <= units; ++k) {
      snprintf(key, sizeof key, "%d/startid%d", n, k);
      ReadInt(key, path, m.startid[k - 1]);
      snprintf(key, sizeof key, "%d/endid%d", n, k);
      ReadInt(key, path, m.endid[k - 1]);
      // Both ends belong to the range: startid 17 and endid 32 give 16.
      m.idnum[k - 1] = m.endid[k - 1] - m.startid[k - 1] + 1;
    }
    m.sendnum = m.totalsendnum;
  }
  return 1;
}
