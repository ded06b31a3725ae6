#pragma once
// A call that must not wait on a pipe: run on a thread of its own, given a
// deadline a busy machine meets. A call still waiting then is a failure, and
// the pipes it may wait on are opened from both ends until it returns, so
// that the test can go on and report it.

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <chrono>
#include <functional>
#include <future>

namespace tessaly::test {

constexpr std::chrono::seconds kNoWaitDeadline{10};

template <typename T>
T callWithoutWaiting(const QStringList& pipes, const std::function<T()>& call, bool& returned) {
  std::future<T> result = std::async(std::launch::async, call);
  returned = result.wait_for(kNoWaitDeadline) == std::future_status::ready;
  for (int i = 0; !returned && i < 200 && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
       ++i) {
    for (const QString& pipe : pipes) {
      const int fd = open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  }
  return result.get();
}

}  // namespace tessaly::test
