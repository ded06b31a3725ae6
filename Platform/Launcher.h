#pragma once
// The launcher service: opens a document or URL with the desktop's handler,
// starts a program, and opens the desktop's default web browser. Programs are
// started detached with an argument list; nothing goes through a shell.

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaly::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Each returns 0 when the program was started, else a non-zero code.

  // A local file or folder (relative to the current directory) or a URL.
  virtual int openDocument(const QString& pathOrUrl) = 0;
  // program is a path or a name found on PATH; each argument reaches the
  // program as given.
  virtual int startProgram(const QString& program, const QStringList& arguments) = 0;
  // The default browser on url; an empty url opens a blank page.
  virtual int openBrowser(const QString& url) = 0;
};

// The process's launcher: on first use the Linux one.
Launcher& launcher();
// Replaces the launcher; tests call it before anything starts a program.
void installLauncher(std::unique_ptr<Launcher> backend);

// The Linux launcher: documents, URLs and the browser go to opener
// (xdg-open, the desktop's handler), programs to QProcess::startDetached.
std::unique_ptr<Launcher> createLinuxLauncher(const QString& opener = QStringLiteral("xdg-open"));

// Starts nothing and keeps every request for tests. Thread-safe.
class RecordingLauncher final : public Launcher {
 public:
  struct Request {
    enum class Kind { OpenDocument, StartProgram, OpenBrowser };
    Kind kind;
    QString target;  // document, program or URL as given
    QStringList arguments;
    bool operator==(const Request& o) const {
      return kind == o.kind && target == o.target && arguments == o.arguments;
    }
  };

  int openDocument(const QString& pathOrUrl) override;
  int startProgram(const QString& program, const QStringList& arguments) override;
  int openBrowser(const QString& url) override;

  std::vector<Request> requests() const;
  void clear();
  // Every later call returns this code (the request is still recorded).
  void setResult(int result);

 private:
  int record(Request request);

  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  int result_ = 0;
};

}  // namespace tessaly::platform
