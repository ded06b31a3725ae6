#include "Gui/Diagnose/RemoteDiagnose.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/AboutFile.h"
#include "Gui/Diagnose/LogPackage.h"
#include "Gui/Startup/Startup.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Platform/Launcher.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/Localisation.h"

namespace {

// The mail program's exit codes 1..21 (7 shares the text of 4).
const char* const kMailErrors[] = {
    "451 Requested action aborted: local error who am I mailing",
    "451 Requested action aborted: local error who am I",
    "451 Requested action aborted: local error no SMTP/name server/smtp server",
    "451 Requested action aborted: No MX records ascertained",
    "451 Requested action aborted: local error in processing",
    "451 Requested action aborted: socket function error",
    "451 Requested action aborted: No MX records ascertained",
    "554 Transaction failed: server connect error.",
    "554 Transaction failed: server connect response error.",
    "554 Transaction failed: EHLO send",
    "554 Transaction failed: EHLO receipt",
    "554 possibly trying to use AUTH without ESMTP server, ERROR!",
    "554 Transaction failed: HELO send",
    "554 Transaction failed: HELO receipt",
    "554 MAIL FROM sending error",
    "554 MAIL FROM receipt error",
    "554 Transaction failed",
    "554 DATA send error",
    "554 DATA, server response error",
    "554 DATA, server response error (actual send) Send",
    "554 DATA, server response error (actual send) Recv",
};

QString setting(const char* buffer) { return QString::fromLocal8Bit(buffer); }

// The mail went, but the logs could not be packed: why, where it is known.
constexpr int kSentWithoutLogs = 1071;
constexpr int kSentWithoutLogsNotRead = 1103;
constexpr int kSentWithoutLogsNotWritten = 1104;
constexpr int kSentWithoutLogsDiskFull = 1105;

QString SentWithoutLogs(LogPackFailure failure, const QString& failedAt) {
  switch (failure) {
    case LogPackFailure::LogNotRead: return GetLocalStr(kSentWithoutLogsNotRead).arg(failedAt);
    case LogPackFailure::NotWritten: return GetLocalStr(kSentWithoutLogsNotWritten).arg(failedAt);
    case LogPackFailure::DiskFull: return GetLocalStr(kSentWithoutLogsDiskFull).arg(failedAt);
    case LogPackFailure::None:
    case LogPackFailure::Other: break;
  }
  return GetLocalStr(kSentWithoutLogs);
}

}  // namespace

QString MailResultStatus(int result, int packed, LogPackFailure failure, const QString& failedAt) {
  // A mail sent without its logs is not the diagnosis the user asked for:
  // told as a failure, with its cause, to be tried again.
  if (result == 0)
    return packed == LOGPACK_OK && failure == LogPackFailure::None ? FormatOKString(GetLocalStr(600))
                                                                   : FormatErrString(SentWithoutLogs(failure, failedAt));
  // The run's own failures in the user's words; the mail program's codes
  // stand for its server's replies, which it gives in English.
  QString text;
  if (result == tessaly::platform::kRunNotEnded) {
    text = GetLocalStr(921);
  } else if (result == tessaly::platform::kRunNotStarted) {
    text = GetLocalStr(920);
  } else if (result >= 1 && result <= static_cast<int>(sizeof kMailErrors / sizeof kMailErrors[0])) {
    text = kMailErrors[result - 1];
  }
  return "<h3><font color='red'>" + text + "</font></h3>";
}

DiagnoseTimings& RemoteDiagnose::defaultTimings() {
  static DiagnoseTimings timings;
  return timings;
}

RemoteDiagnose::RemoteDiagnose(QWidget* parent) : OneDialogWindow(parent), m_timings(defaultTimings()) {
  setWindowTitle(GetLocalStr(593));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // While the dialog is open, boards that connect again during the capture
  // raise no calibration warning.
  phase()->hold(g_gui_nIsOnDiagnose, 1);
  OnInitDialog();
}

RemoteDiagnose::~RemoteDiagnose() = default;

void RemoteDiagnose::OnInitDialog() {
  btnStart = new QPushButton(GetLocalStr(597), this);
  btnStart->setObjectName("btnStart");
  btnQuit = new QPushButton(GetLocalStr(10), this);
  btnQuit->setObjectName("btnQuit");
  for (QPushButton* button : {btnStart, btnQuit}) button->setFixedHeight(40);
  // The buttons and the caption column are as wide as their longest text asks.
  FixColumnWidth({btnStart, btnQuit}, 150);
  lbSubjectPart1 = new QLabel(GetLocalStr(594), this);
  lbSubjectPart2 = new QLabel(GetLocalStr(595), this);
  lbMessage = new QLabel(GetLocalStr(596), this);
  FixColumnWidth({lbSubjectPart1, lbSubjectPart2, lbMessage}, 200);
  leSubjectPart1 = new QLineEdit(this);
  leSubjectPart1->setObjectName("leSubjectPart1");
  leSubjectPart1->setMaxLength(100);
  leSubjectPart2 = new QLineEdit(this);
  leSubjectPart2->setObjectName("leSubjectPart2");
  leSubjectPart2->setMaxLength(100);
  leMessage = new QLineEdit(this);
  leMessage->setObjectName("leMessage");
  leMessage->setMaxLength(300);
  for (QLineEdit* edit : {leSubjectPart1, leSubjectPart2, leMessage}) edit->setFixedWidth(350);

  m_pStatusBar = new QStatusBar(this);
  m_pStatusBar->setFixedHeight(30);
  // The window's size is fixed: a grip would offer a resize that does nothing.
  m_pStatusBar->setSizeGripEnabled(false);
  lbStatus = new QLabel(m_pStatusBar);
  lbStatus->setObjectName("lbStatus");
  lbStatus->setTextFormat(Qt::RichText);
  m_pStatusBar->addWidget(lbStatus, 1);
  WrapStatusLine(lbStatus);

  m_nProgress = 0;
  m_nDiagnoseTime = m_timings.captureMs;
  m_pProgressBar = new QProgressBar(this);
  m_pProgressBar->setObjectName("progress");
  m_pProgressBar->setRange(0, m_nDiagnoseTime / 1000);
  m_pProgressBar->setValue(0);
  // Its row is kept while it is hidden: showing it moves no row above.
  QSizePolicy keepRow = m_pProgressBar->sizePolicy();
  keepRow.setRetainSizeWhenHidden(true);
  m_pProgressBar->setSizePolicy(keepRow);
  m_pProgressBar->hide();

  m_pStartTimer = new QTimer(this);
  m_pStartTimer->setSingleShot(true);
  m_pStopTimer = new QTimer(this);
  m_pStopTimer->setSingleShot(true);
  m_pProgressTimer = new QTimer(this);

  m_row1 = new QHBoxLayout;
  m_row1->addWidget(lbSubjectPart1);
  m_row1->addWidget(leSubjectPart1);
  m_row1->addStretch();
  m_row2 = new QHBoxLayout;
  m_row2->addWidget(lbSubjectPart2);
  m_row2->addWidget(leSubjectPart2);
  m_row2->addStretch();
  m_row3 = new QHBoxLayout;
  m_row3->addWidget(lbMessage);
  m_row3->addWidget(leMessage);
  m_row3->addStretch();
  m_row4 = new QHBoxLayout;
  m_row4->addWidget(btnStart);
  m_row4->addStretch();
  m_row4->addWidget(btnQuit);
  m_column = new QVBoxLayout(this);
  m_column->addLayout(m_row1);
  m_column->addLayout(m_row2);
  m_column->addLayout(m_row3);
  m_column->addLayout(m_row4);
  m_column->addWidget(m_pStatusBar);
  m_column->addWidget(m_pProgressBar);

  // The fields first, then Start, then Quit: what a user types as the dialog
  // opens goes into the first field, and a space never presses Start.
  setTabOrder(leSubjectPart1, leSubjectPart2);
  setTabOrder(leSubjectPart2, leMessage);
  setTabOrder(leMessage, btnStart);
  setTabOrder(btnStart, btnQuit);
  leSubjectPart1->setFocus();
  // A fixed height: the status line grows the window downward from here.
  setFixedSize(std::max(650, m_column->totalMinimumSize().width()), 350);
  connect(btnStart, &QPushButton::clicked, this, &RemoteDiagnose::DealWithStartDiagnose);
  connect(btnQuit, &QPushButton::clicked, this, &QDialog::close);
  connect(m_pStartTimer, &QTimer::timeout, this, &RemoteDiagnose::DealWithStart);
  connect(m_pStopTimer, &QTimer::timeout, this, &RemoteDiagnose::DealWithStop);
  connect(m_pProgressTimer, &QTimer::timeout, this, &RemoteDiagnose::UpdateProgress);
}

void RemoteDiagnose::DealWithStartDiagnose() {
  // Only the first empty field is named; a text of blanks is not empty.
  QString missing;
  if (leSubjectPart1->text().isEmpty()) {
    missing = GetLocalStr(984);
  } else if (leSubjectPart2->text().isEmpty()) {
    missing = GetLocalStr(985);
  } else if (leMessage->text().isEmpty()) {
    missing = GetLocalStr(986);
  }
  if (!missing.isEmpty()) {
    lbStatus->setText(FormatErrString(missing));
    return;
  }
  m_strSubjectPart1 = leSubjectPart1->text();
  m_strSubjectPart2 = leSubjectPart2->text();
  m_strMessage = leMessage->text();
  lbStatus->setText(FormatOKString(GetLocalStr(598)));
  // The status line is painted before the blocking work begins.
  m_pStartTimer->start(1);
  btnStart->setEnabled(false);
}

void RemoteDiagnose::DealWithStart() {
  m_nProgress = 0;
  m_pProgressBar->setValue(0);
  m_pProgressBar->show();
  // Stopping the boards waits for each board thread's end, then for the
  // stopped threads to leave the thread table (they must be gone before the
  // table is tidied and the scan connects their boards again): on the peers'
  // worker, so that the dialog goes on painting.
  const int leaveWaitMs = m_timings.threadsLeaveWaitMs;
  peerwork::post(
      QCoreApplication::instance(),
      [leaveWaitMs] {
        std::vector<pthread_t> stopped;
        if (g_cPool.m_nTotalNum > 0) stopped = VOS_ThreadHandles();
        DisconnectAllBrd();
        if (!stopped.empty() && !VOS_WaitThreadsLeft(stopped, leaveWaitMs)) {
          LogToDebugFile(DBG_GUI, "DealWithStart", 3, "stopped threads still in the thread table after %d ms",
                         leaveWaitMs);
        }
      },
      [self = QPointer<RemoteDiagnose>(this)] {
        // The boards are connected again even when the dialog has gone
        // meanwhile; only an open dialog captures.
        const bool capture = !self.isNull() && self->isVisible();
        if (capture) g_nDebugLevel = 7;
        PubInit(PubInitRun::Restart);
        if (capture) {
          self->m_pStopTimer->start(self->m_nDiagnoseTime);
          self->m_pProgressTimer->start(1000);
        }
        ResumeDeviceActivity("DealWithStart");
      });
}

void RemoteDiagnose::UpdateProgress() {
  if (m_nProgress < m_nDiagnoseTime / 1000) ++m_nProgress;
  m_pProgressBar->setValue(m_nProgress);
}

void RemoteDiagnose::DealWithStop() {
  g_nDebugLevel = 0;
  CloseDebugFile();
  const LogPackage package = MakeLogPackage();
  const int packed = package.result;

  m_strSubject.clear();
  m_strBody.clear();
  m_strAttachment.clear();
  char version[32] = {0};
  Pub_GetDriverVersion(version);
  m_strSubject = m_strSubjectPart1 + "_" + m_strSubjectPart2 + "_" + "3." + QString::fromLatin1(version);
  // The archive in the package's private folder: the one in the log folder
  // may have become another file by the time the mail program reads it.
  // Where none was made the mail program is handed no name at all.
  m_strAttachment = package.attachment;
  m_strBody = m_strMessage + "\n" + "OS Information: " + g_strCurOsInfo + "\n" +
              "about.dat content: " + GetAboutData() + "\n" + m_strAttachment +
              (packed == LOGPACK_OK ? "   exists" : "   not exists");
  if (packed != 0) m_strBody += "\nMakeLogPackage error!ErrorNo: " + QString::number(packed);
  // The service team reads which logs the mail lacks, and why.
  for (const LogPackage::LeftOut& log : package.leftOut) m_strBody += "\nlog not packed: " + log.path + " " + log.why;

  // The mail program runs on the peers' worker, since the mail server may
  // take its whole wait: the "please wait" line stays until it has ended, and
  // a dialog closed meanwhile gets no result. The run holds the package
  // until it has ended. A mail without the logs still goes (its message may
  // help), but its status line says the logs are missing and Start stays
  // enabled.
  MailRun run = vyMailTo(m_strSubject, m_strBody, m_strAttachment);
  run.package = package;
  // A mail that was not sent may be tried again.
  peerwork::call<int>(
      this, [run] { return run(); },
      [this, packed, failure = package.failure, failedAt = package.failedAt](int result) {
        lbStatus->setText(MailResultStatus(result, packed, failure, failedAt));
        if (result != 0 || packed != LOGPACK_OK || failure != LogPackFailure::None) btnStart->setEnabled(true);
      });
}

MailRun RemoteDiagnose::vyMailTo(QString subject, QString body, QString attachment) const {
  const QString root = setting(g_szRootDir);
  MailRun run;
  run.program = root + "/" + "mailto";
  run.arguments = QStringList{setting(g_gui_szServiceEmail), setting(g_gui_szSendEmailAddr),
                              setting(g_gui_szMailServer),   subject,
                              body,                          attachment,
                              setting(g_gui_szSendEmailAddr), setting(g_gui_szSendMailPwd)};
  run.folder = root;
  run.startWaitMs = m_timings.mailStartWaitMs;
  run.finishWaitMs = m_timings.mailFinishWaitMs;
  return run;
}

int MailRun::operator()() const {
  const int result = tessaly::platform::launcher().runProgram(program, arguments, folder, startWaitMs, finishWaitMs);
  if (result == tessaly::platform::kRunNotStarted) TellOnStandardError("mailtoProc.waitForStarted() error\n");
  if (result == tessaly::platform::kRunNotEnded) TellOnStandardError("mailtoProc.waitForFInished() error\n");
  return result;
}

void RemoteDiagnose::closeEvent(QCloseEvent* event) {
  if (m_pStopTimer->isActive()) m_pStopTimer->stop();
  m_pProgressTimer->stop();
  OneDialogWindow::closeEvent(event);
}
