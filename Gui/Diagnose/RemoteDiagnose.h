#pragma once
// The remote diagnosis: the user fills in three fields and starts a capture;
// the boards are disconnected (on the peers' worker, which also waits for the
// stopped threads to leave the thread table), logging goes to level 7, the
// pointer layer, the device scan and the local TCP service start again so
// that every board is found and connected under full logging. A dialog closed
// while the boards stop captures nothing, but the boards are connected again
// all the same. When the capture ends, logging goes off, the three logs are
// packed (Gui/Diagnose/LogPackage) and the mail program "mailto" of the
// application root is run with the mail settings, the subject, the body and
// the archive: the package's copy in a folder of the process's own, which
// only this user may write, never the one in the log folder, which other
// users may write. The status line shows what the program's exit code
// means; a mail that was not sent leaves Start enabled, to try again. Where
// the logs, or some of them, could not be packed the mail still goes with
// its message and the rest, and the status line and the mail's body say
// which went missing and why (never that the diagnosis mail was sent),
// Start enabled; where no archive was made the mail program is handed an
// empty archive argument, never a name where nothing is. The
// progress bar's row is kept from the start, so the rows above never move.
//
// The mail program gets the password as an argument (the call is fixed):
// while it runs, the process list shows it to every local user. The service
// itself never logs, shows or archives the arguments.

#include <QDialog>
#include <QString>
#include <QStringList>

#include "Gui/Diagnose/LogPackage.h"
#include "Gui/DialogKit/OneDialogWindow.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QVBoxLayout;

// The waits of a diagnosis; the dialog copies the defaults when it is made
// (tests shorten them through RemoteDiagnose::defaultTimings()).
struct DiagnoseTimings {
  int captureMs = 40000;          // the capture at level 7
  int mailStartWaitMs = 30000;    // for the mail program to start
  int mailFinishWaitMs = 30000;   // for it to end (then it is killed)
  int threadsLeaveWaitMs = 5000;  // for stopped threads to leave the table
};

// The mail program's run, made on the GUI thread (it takes the settings) and
// carried out on any thread: the mail server may take its whole wait.
struct MailRun {
  QString program;
  QStringList arguments;
  QString folder;
  int startWaitMs = 0;
  int finishWaitMs = 0;
  // The package whose archive the mail takes: held until the run's last copy
  // has gone.
  LogPackage package;
  // Its exit code; -1 it did not start; -2 it did not end in time (killed).
  int operator()() const;
};

// The status line for a result of a MailRun (rich text), whose mail took
// the package packed (a LogPackageResult) with its failure: a mail sent
// without all of the logs is not told as sent, and says why the logs could
// not be packed where the package knows (the logs that could not be read,
// a folder that could not be written or whose disk is full: failedAt).
QString MailResultStatus(int result, int packed, LogPackFailure failure = LogPackFailure::Other,
                         const QString& failedAt = QString());

class RemoteDiagnose : public OneDialogWindow<QDialog> {
  Q_OBJECT

 public:
  explicit RemoteDiagnose(QWidget* parent = nullptr);
  ~RemoteDiagnose() override;

  // The mail program's run for this mail.
  MailRun vyMailTo(QString subject, QString body, QString attachment) const;

  static DiagnoseTimings& defaultTimings();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void DealWithStartDiagnose();
  void DealWithStart();
  void DealWithStop();
  void UpdateProgress();

 private:
  void OnInitDialog();

  QPushButton* btnStart = nullptr;
  QPushButton* btnQuit = nullptr;
  QLabel* lbSubjectPart1 = nullptr;
  QLabel* lbSubjectPart2 = nullptr;
  QLabel* lbMessage = nullptr;
  QLineEdit* leSubjectPart1 = nullptr;
  QLineEdit* leSubjectPart2 = nullptr;
  QLineEdit* leMessage = nullptr;
  QString m_strSubjectPart1;
  QString m_strSubjectPart2;
  QString m_strMessage;
  QString m_strSubject;
  QString m_strBody;
  QString m_strAttachment;
  QHBoxLayout* m_row1 = nullptr;
  QHBoxLayout* m_row2 = nullptr;
  QHBoxLayout* m_row3 = nullptr;
  QHBoxLayout* m_row4 = nullptr;
  QVBoxLayout* m_column = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QProgressBar* m_pProgressBar = nullptr;
  QLabel* lbStatus = nullptr;
  QTimer* m_pStartTimer = nullptr;
  QTimer* m_pStopTimer = nullptr;
  QTimer* m_pProgressTimer = nullptr;
  int m_nProgress = 0;
  int m_nDiagnoseTime = 40000;
  DiagnoseTimings m_timings;
};
