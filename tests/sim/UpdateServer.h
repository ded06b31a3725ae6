#pragma once
// A small update server for the software-update tests: HTTP (or HTTPS with a
// certificate the test makes) on 127.0.0.1, a port the system chooses. Each
// path has a scripted answer: status, body, redirect, an announced length
// that differs from the body, a body cut short or stalled, or no answer at
// all. Every request is logged. It runs on the thread that made it, driven
// by that thread's event loop.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>

namespace tessaly::sim {

struct UpdateServerAnswer {
  int status = 200;
  QByteArray body;
  QByteArray location;          // Location of a redirect (3xx)
  qint64 announcedLength = -1;  // Content-Length; -1: the body's size; -2: none
  int bodyBytesSent = -1;       // bytes of the body sent; -1 all of it
  bool holdOpen = false;        // after the bytes sent: keep the connection open (a stall)
  bool silent = false;          // read the request and answer nothing
};

// An answer of status with body, sent whole.
inline UpdateServerAnswer httpAnswer(int status, const QByteArray& body) {
  UpdateServerAnswer answer;
  answer.status = status;
  answer.body = body;
  return answer;
}

class UpdateServer : public QTcpServer {
 public:
  explicit UpdateServer(QObject* parent = nullptr);
  ~UpdateServer() override;

  // Listens on 127.0.0.1, port 0. With a certificate and key, speaks TLS.
  bool start(const QSslCertificate& certificate = QSslCertificate(), const QSslKey& key = QSslKey());
  quint16 port() const { return serverPort(); }
  // "http://127.0.0.1:<port>" or "https://..."
  QString baseUrl() const;

  void setAnswer(const QString& path, const UpdateServerAnswer& answer);
  // Paths requested so far, in order.
  QStringList requests() const { return requests_; }
  // Connections the client closed while the server still held them open.
  int closedByClient() const { return closedByClient_; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  void serve(QTcpSocket* socket);

  QHash<QString, UpdateServerAnswer> answers_;
  QStringList requests_;
  int closedByClient_ = 0;
  QSslCertificate certificate_;
  QSslKey key_;
};

}  // namespace tessaly::sim
