#pragma once
// For tests of the order of a receive thread's steps: the pauses the code
// takes and the boards that leave the registry are written into the com log
// as they happen, among the thread's own lines, so that one sequence of log
// lines shows what came before what. A fixture's sleep hook calls pause();
// the trace object notes disconnections for its lifetime.

#include <string>
#include <vector>

#include <QByteArray>
#include <QList>

#include "Base/DebugLog.h"
#include "Pub/BoardConnection.h"

namespace tessaly::sim {

class ReceiveTrace {
 public:
  ReceiveTrace() {
    Pub_SetDisconnectObserver([](int comNo) { LogToDebugFile(DBG_COM, kName, 6, "disconnected %d", comNo); });
  }
  ~ReceiveTrace() { Pub_SetDisconnectObserver(nullptr); }
  ReceiveTrace(const ReceiveTrace&) = delete;
  ReceiveTrace& operator=(const ReceiveTrace&) = delete;

  static void pause(int ms) { LogToDebugFile(DBG_COM, kName, 6, "pause %d", ms); }

  // The texts of the log's lines (what follows the line's header), in order.
  static std::vector<std::string> texts(const QByteArray& log) {
    std::vector<std::string> out;
    for (const QByteArray& line : log.split('\n')) {
      const int at = line.indexOf("()]");
      if (at >= 0) out.push_back(line.mid(at + 3).trimmed().toStdString());
    }
    return out;
  }

  // From the first text that starts with first on, the entry of wanted that
  // each text starts with (texts that start with none are left out): the
  // order of those steps as the log shows it.
  static std::vector<std::string> stepsFrom(const QByteArray& log, const std::string& first,
                                            const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    bool started = false;
    for (const std::string& text : texts(log)) {
      if (!started && text.rfind(first, 0) != 0) continue;
      started = true;
      for (const std::string& w : wanted) {
        if (text.rfind(w, 0) == 0) {
          out.push_back(w);
          break;
        }
      }
    }
    return out;
  }

 private:
  static constexpr const char* kName = "trace";
};

}  // namespace tessaly::sim
