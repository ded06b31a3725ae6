// The software update end to end: the update dialog against a scripted update
// server on 127.0.0.1 (HTTP, and HTTPS with a certificate made when the test
// runs), ClientUpdate.xml of the test pointing at it, TMPDIR a folder of the
// test and the recording launcher. The message boxes are answered as a user
// would, the texts checked by number; limits and timers are shortened.

#include "Gui/Update/TslUpdate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/MainWindow.h"
#include "Gui/Update/FileCheck.h"
#include "Gui/Update/XmlFiles.h"
#include "Platform/Launcher.h"
#include "Settings/Localisation.h"
#include "sim/HeldPort.h"
#include "sim/UpdateServer.h"
#include "support/CiSkip.h"
#include "support/EndingThread.h"
#include "support/GuiTestSupport.h"
#include "support/SmallDisk.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace p = tessaly::platform;
using tessaly::sim::UpdateServer;
using tessaly::sim::UpdateServerAnswer;
using tessaly::sim::httpAnswer;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;

namespace {

const char kInstalled[] = "3.15.06.30";
const QByteArray kInstallerBytes = "installer package bytes\n";

QString text(int id) { return GetLocalStr(id); }
QString missingBox() { return text(403); }

// Answers every modal box as a user would: a question takes the next answer
// of the script (No when the script is used up), any other box its OK.
// Small transfers; waits long enough that a loaded machine never reaches
// them. The rows that test a wait shorten only that one.
constexpr UpdateLimits kPatientLimits{16 * 1024, 64 * 1024, 5000, 5000};
constexpr int kShortWaitMs = 400;

class BoxAnswerer : public QObject {
 public:
  BoxAnswerer() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      texts << box->text();
      QAbstractButton* button = box->button(QMessageBox::Ok);
      if (box->button(QMessageBox::Yes) != nullptr) {
        const bool yes = !answers.isEmpty() && answers.takeFirst();
        button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
        if (button != nullptr && yes) {
          button->click();
          if (afterYes) afterYes();
          return;
        }
      }
      if (button != nullptr) {
        button->click();
      } else {
        box->done(0);
      }
    });
    timer_.start();
  }
  QList<bool> answers;
  QStringList texts;
  // Runs right after a question was answered Yes (the user's next action).
  std::function<void()> afterYes;

 private:
  QTimer timer_;
};

QByteArray description(const QString& version, const QString& url, const QString& name, const QString& md5) {
  return QString("<?xml version=\"1.0\"?><AutoUpdater><Windows><Version>99</Version></Windows>"
                 "<Linux><Version>%1</Version><url>%2</url><name>%3</name><md5>%4</md5>"
                 "<LastUpdateTime>2016-01-01</LastUpdateTime></Linux></AutoUpdater>")
      .arg(version, url, name.toHtmlEscaped(), md5)
      .toUtf8();
}

// The redirect questions of a chain of hops.
QStringList redirectQuestions(UpdateServer& s, int hops) {
  QStringList questions;
  for (int n = 1; n <= hops; ++n) questions << text(987).arg(s.baseUrl() + "/hop" + QString::number(n));
  return questions;
}

class TslUpdateTest : public ::testing::Test {
 public:
  void SetUp() override {
    tessaly::test::ensureApplication();
    box_ = std::make_unique<BoxAnswerer>();
    ASSERT_TRUE(tmp_.isValid());
    savedTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp_.path().toLocal8Bit());
    snprintf(savedConfig_, sizeof savedConfig_, "%s", g_szConfigPath);
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    // French: the redirect question's "?" stands apart from the URL, as the
    // language's own text sets it.
    language_.use("FRE");
    // Texts are told apart by number: each must be there.
    for (int id : {400, 403, 408, 412, 598, 600, 803, 804, 805, 806}) ASSERT_NE(GetLocalStr(id), "0") << id;
    auto recorder = std::make_unique<p::RecordingLauncher>();
    launcher_ = recorder.get();
    p::installLauncher(std::move(recorder));
    savedLimits_ = TslUpdate::defaultLimits();
    TslUpdate::defaultLimits() = kPatientLimits;
    if (g_gui_updateMsgBox == nullptr) {
      g_gui_updateMsgBox = new QMessageBox();
      ownBox_ = true;
    }
    server_ = std::make_unique<UpdateServer>();
    ASSERT_TRUE(server_->start());
    buildPackage();
    writeClient(server_->baseUrl());
  }

  void TearDown() override {
    if (ownBox_) {
      delete g_gui_updateMsgBox;
      g_gui_updateMsgBox = nullptr;
    }
    TslUpdate::defaultLimits() = savedLimits_;
    p::installLauncher(nullptr);
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_);
    qputenv("TMPDIR", savedTmp_);
    g_gui_nWindowOpened = 0;
  }

  void writeClient(const QString& url, const QString& os = "Linux") {
    root_.writeFile("Config/ClientUpdate.xml",
                    QString("<AutoUpdater><Updater><Version>%1</Version><UpdateConfigUrl>%2</UpdateConfigUrl>"
                            "<LastUpdateTime>x</LastUpdateTime></Updater><MacOs><OsVersion>%3</OsVersion></MacOs>"
                            "</AutoUpdater>")
                        .arg(kInstalled, url, os)
                        .toUtf8());
  }

  // The update archive: the installer entry and a file beside it that must
  // never be unpacked.
  void buildPackage() {
    QTemporaryDir work;
    QFile entry(work.path() + "/" + kInstallerEntry);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(kInstallerBytes);
    entry.close();
    QFile other(work.path() + "/other.sh");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("#!/bin/sh\n");
    other.close();
    QProcess tar;
    tar.start("tar", {"-czf", work.path() + "/pkg.tar.gz", "-C", work.path(), kInstallerEntry, "other.sh"});
    ASSERT_TRUE(tar.waitForFinished(10000));
    ASSERT_EQ(tar.exitCode(), 0);
    QFile archive(work.path() + "/pkg.tar.gz");
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    package_ = archive.readAll();
    md5_ = QCryptographicHash::hash(package_, QCryptographicHash::Md5).toHex();
  }

  void serveDescription(const QString& version, const QString& name = "Tessaly.tar.gz") {
    server_->setAnswer("/UpdateConfig.xml", httpAnswer(200, description(version, server_->baseUrl() + "/pkgs", name, md5_)));
    server_->setAnswer("/pkgs/Tessaly.tar.gz", httpAnswer(200, package_));
  }

  // The description redirects hops times, each to the next "/hop<n>"; the
  // last hop serves the installed version.
  void redirectChain(UpdateServer& s, int hops) {
    for (int n = 0; n < hops; ++n) {
      UpdateServerAnswer moved = httpAnswer(302, "moved");
      moved.location = (s.baseUrl() + "/hop" + QString::number(n + 1)).toLatin1();
      s.setAnswer(n == 0 ? QString("/UpdateConfig.xml") : "/hop" + QString::number(n), moved);
    }
    s.setAnswer("/hop" + QString::number(hops),
                httpAnswer(200, description(kInstalled, s.baseUrl() + "/pkgs", "Tessaly.tar.gz", md5_)));
  }

  // Runs one update to its end; the boxes answered by box_->
  void runUpdate() {
    g_gui_nWindowOpened = 1;  // as the tray slot leaves it
    QPointer<TslUpdate> dialog = new TslUpdate(nullptr);
    // An update that ends while it is made releases its dialog outside any
    // event loop: deferred deletions are delivered here.
    ASSERT_TRUE(waitUntil(
        [&] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return dialog.isNull();
        },
        15000))
        << "the update did not end";
  }

  QStringList leftInTmp() const {
    return QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  void expectNothingLeft() {
    EXPECT_TRUE(launcher_->requests().empty());
    EXPECT_EQ(leftInTmp(), QStringList());
    EXPECT_EQ(g_gui_nWindowOpened, 0);
  }

  TempAppRoot root_{6};
  QTemporaryDir tmp_;
  QByteArray savedTmp_;
  char savedConfig_[300] = {0};
  tessaly::test::LanguageScope language_;
  UpdateLimits savedLimits_;
  bool ownBox_ = false;
  p::RecordingLauncher* launcher_ = nullptr;
  std::unique_ptr<UpdateServer> server_;
  QByteArray package_;
  QString md5_;
  // Made once the application exists (its timer needs it).
  std::unique_ptr<BoxAnswerer> box_;
};

TEST_F(TslUpdateTest, NewerAndYesOpensTheCheckedInstaller) {
  serveDescription("3.15.07.01");
  box_->answers = {true};
  const QString currentFolder = QDir::currentPath();
  runUpdate();
  EXPECT_EQ(QDir::currentPath(), currentFolder);
  EXPECT_EQ(box_->texts, QStringList{text(401) + "3.15.07.01"});
  EXPECT_EQ(server_->requests(), (QStringList{"/UpdateConfig.xml", "/pkgs/Tessaly.tar.gz"}));
  const auto requests = launcher_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, p::RecordingLauncher::Request::Kind::OpenDocument);
  const QFileInfo installer(requests[0].target);
  EXPECT_EQ(installer.fileName(), kInstallerEntry);
  EXPECT_EQ(installer.absolutePath(), tmp_.path() + "/" + QDir(tmp_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0));
  EXPECT_TRUE(installer.isFile() && !installer.isSymLink());
  QFile file(installer.filePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), kInstallerBytes);
  // Only the installer entry was unpacked, and the folder is the update's own.
  EXPECT_FALSE(QFileInfo::exists(installer.absolutePath() + "/other.sh"));
  EXPECT_EQ(QFile::permissions(installer.absolutePath()) & 0x0077, 0);
  EXPECT_EQ(g_gui_nWindowOpened, 0);
  // The installer reads its entry after the hand-over: nothing else stays,
  // and the next update removes the folder.
  EXPECT_EQ(QDir(installer.absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{kInstallerEntry});
  serveDescription(kInstalled);
  runUpdate();
  EXPECT_FALSE(QFileInfo::exists(installer.absolutePath()));
  EXPECT_EQ(leftInTmp(), QStringList());
}

// The installer cannot be handed over (the desktop's opener did not start):
// a box says so after Yes, instead of a silent end, and nothing stays.
TEST_F(TslUpdateTest, AnInstallerThatCannotBeOpenedIsReported) {
  serveDescription("3.15.07.01");
  box_->answers = {true};
  launcher_->setResult(1);
  runUpdate();
  EXPECT_EQ(box_->texts, (QStringList{text(401) + "3.15.07.01", text(803)}));
  EXPECT_EQ(launcher_->requests().size(), 1u);
  EXPECT_EQ(leftInTmp(), QStringList());
  EXPECT_EQ(g_gui_nWindowOpened, 0);
}

struct RefusalCase {
  const char* name;
  std::function<void(TslUpdateTest&, UpdateServer&)> script;
  QList<bool> answers;
  std::function<QStringList(UpdateServer&)> boxes;
  std::function<QStringList(UpdateServer&)> requests;
};

TEST_F(TslUpdateTest, EveryRefusalEndsWithItsMessageAndLeavesNothing) {
  const QString desc = "/UpdateConfig.xml";
  const QString pkg = "/pkgs/Tessaly.tar.gz";
  UpdateServer other;  // a second server on another loopback port
  ASSERT_TRUE(other.start());
  const tessaly::sim::HeldPort closed;  // a port nobody listens on
  ASSERT_GT(closed.port(), 0);
  const int closedPort = closed.port();
  const QString farAway = QString("http://127.0.0.2:%1/UpdateConfig.xml").arg(closedPort);

  const std::vector<RefusalCase> cases = {
      {"newer, No",
       [](TslUpdateTest& t, UpdateServer&) { t.serveDescription("3.15.07.01"); },
       {false},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01"}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"same version",
       [](TslUpdateTest& t, UpdateServer&) { t.serveDescription(kInstalled); },
       {},
       [](UpdateServer&) { return QStringList{text(412)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"older version",
       [](TslUpdateTest& t, UpdateServer&) { t.serveDescription("3.15.06"); },
       {},
       [](UpdateServer&) { return QStringList{text(412)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"corrupt package",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         s.setAnswer(pkg, httpAnswer(200, t.package_.left(t.package_.size() - 1) + "x"));
       },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", text(411), text(411), text(410)}; },
       [&](UpdateServer&) { return QStringList{desc, pkg, pkg, pkg}; }},
      {"body cut short",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         UpdateServerAnswer cut = httpAnswer(200, description("3.15.07.01", s.baseUrl() + "/pkgs", "Tessaly.tar.gz", t.md5_));
         cut.bodyBytesSent = 40;
         s.setAnswer(desc, cut);
       },
       {},
       [](UpdateServer&) { return QStringList{text(408)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"package cut short",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         UpdateServerAnswer cut = httpAnswer(200, t.package_);
         cut.bodyBytesSent = 10;
         s.setAnswer(pkg, cut);
       },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", text(408)}; },
       [&](UpdateServer&) { return QStringList{desc, pkg}; }},
      {"404",
       [&](TslUpdateTest&, UpdateServer& s) { s.setAnswer(desc, httpAnswer(404, "gone")); },
       {},
       [](UpdateServer&) { return QStringList{text(408)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"closed port",
       [&](TslUpdateTest& t, UpdateServer&) { t.writeClient(QString("http://127.0.0.1:%1").arg(closedPort)); },
       {},
       [](UpdateServer&) { return QStringList{text(407)}; },
       [&](UpdateServer&) { return QStringList{}; }},
      {"redirect to another port, Yes",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         other.setAnswer(desc, httpAnswer(200, description(kInstalled, s.baseUrl() + "/pkgs", "Tessaly.tar.gz", t.md5_)));
         UpdateServerAnswer moved = httpAnswer(302, "moved");
         moved.location = (other.baseUrl() + desc).toLatin1();
         s.setAnswer(desc, moved);
       },
       {true},
       [&](UpdateServer&) { return QStringList{text(987).arg(other.baseUrl() + desc), text(412)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"redirect to another port, No",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         UpdateServerAnswer moved = httpAnswer(302, "moved");
         moved.location = (other.baseUrl() + desc).toLatin1();
         s.setAnswer(desc, moved);
       },
       {false},
       [&](UpdateServer&) { return QStringList{text(987).arg(other.baseUrl() + desc), missingBox()}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"redirect to another host, No",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         UpdateServerAnswer moved = httpAnswer(301, "moved");
         moved.location = farAway.toLatin1();
         s.setAnswer(desc, moved);
       },
       {false},
       [&](UpdateServer&) { return QStringList{text(987).arg(farAway), missingBox()}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"redirect to another scheme",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         UpdateServerAnswer moved = httpAnswer(302, "moved");
         moved.location = "file:///etc/passwd";
         s.setAnswer(desc, moved);
       },
       {},
       [&](UpdateServer&) { return QStringList{text(806)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"name ../x.tar.gz",
       [](TslUpdateTest& t, UpdateServer&) { t.serveDescription("3.15.07.01", "../x.tar.gz"); },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", text(804)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"name absolute",
       [&](TslUpdateTest& t, UpdateServer&) { t.serveDescription("3.15.07.01", t.tmp_.path() + "/x.tar.gz"); },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", text(804)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"name a/b",
       [](TslUpdateTest& t, UpdateServer&) { t.serveDescription("3.15.07.01", "a/b"); },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", text(804)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"name ..",
       [](TslUpdateTest& t, UpdateServer&) { t.serveDescription("3.15.07.01", ".."); },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", text(804)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"oversized by header",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         UpdateServerAnswer big = httpAnswer(200, "<AutoUpdater/>");
         big.announcedLength = 1 << 30;
         big.holdOpen = true;
         s.setAnswer(desc, big);
       },
       {},
       [](UpdateServer&) { return QStringList{text(805)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"oversized by body",
       [&](TslUpdateTest& t, UpdateServer& s) {
         t.serveDescription("3.15.07.01");
         UpdateServerAnswer big = httpAnswer(200, QByteArray(64 * 1024, 'x'));
         big.announcedLength = -2;
         s.setAnswer(desc, big);
       },
       {},
       [](UpdateServer&) { return QStringList{text(805)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      // Within the size limit, but nested far beyond what a description
      // needs: refused like a description without a version, before a DOM
      // parser could overrun the stack on it.
      {"description nested a hundred thousand levels",
       [&](TslUpdateTest& t, UpdateServer& s) {
         QByteArray deep = description("3.15.07.01", s.baseUrl() + "/pkgs", "Tessaly.tar.gz", t.md5_);
         deep.insert(deep.indexOf("</Linux>"), QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000));
         TslUpdate::defaultLimits().descriptionBytes = deep.size();
         s.setAnswer(desc, httpAnswer(200, deep));
       },
       {},
       [](UpdateServer&) { return QStringList{missingBox()}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"no name",
       [](TslUpdateTest& t, UpdateServer&) { t.serveDescription("3.15.07.01", ""); },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", missingBox()}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"package address not http",
       [&](TslUpdateTest& t, UpdateServer& s) {
         s.setAnswer(desc, httpAnswer(200, description("3.15.07.01", "file:///tmp", "Tessaly.tar.gz", t.md5_)));
       },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", text(804)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"checked package without an installer",
       [&](TslUpdateTest&, UpdateServer& s) {
         const QByteArray garbage = "not an archive";
         const QString md5 = QCryptographicHash::hash(garbage, QCryptographicHash::Md5).toHex();
         s.setAnswer(desc, httpAnswer(200, description("3.15.07.01", s.baseUrl() + "/pkgs", "Tessaly.tar.gz", md5)));
         s.setAnswer(pkg, httpAnswer(200, garbage));
       },
       {true},
       [](UpdateServer&) { return QStringList{text(401) + "3.15.07.01", text(803)}; },
       [&](UpdateServer&) { return QStringList{desc, pkg}; }},
      {"five redirects, Yes to each",
       [&](TslUpdateTest& t, UpdateServer& s) { t.redirectChain(s, 5); },
       {true, true, true, true, true},
       [&](UpdateServer& s) { return redirectQuestions(s, 5) << text(412); },
       [&](UpdateServer&) { return QStringList{desc, "/hop1", "/hop2", "/hop3", "/hop4", "/hop5"}; }},
      {"six redirects, Yes to each",
       [&](TslUpdateTest& t, UpdateServer& s) { t.redirectChain(s, 6); },
       {true, true, true, true, true, true},
       [&](UpdateServer& s) { return redirectQuestions(s, 5) << text(806); },
       [&](UpdateServer&) { return QStringList{desc, "/hop1", "/hop2", "/hop3", "/hop4", "/hop5"}; }},
      {"no first byte",
       [&](TslUpdateTest&, UpdateServer& s) {
         UpdateServerAnswer silent;
         silent.silent = true;
         TslUpdate::defaultLimits().connectMs = kShortWaitMs;
         s.setAnswer(desc, silent);
       },
       {},
       [](UpdateServer&) { return QStringList{text(416)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
      {"stall",
       [&](TslUpdateTest& t, UpdateServer& s) {
         UpdateServerAnswer stall = httpAnswer(200, description("3.15.07.01", s.baseUrl() + "/pkgs", "Tessaly.tar.gz", t.md5_));
         stall.bodyBytesSent = 30;
         stall.holdOpen = true;
         TslUpdate::defaultLimits().stallMs = kShortWaitMs;
         s.setAnswer(desc, stall);
       },
       {},
       [](UpdateServer&) { return QStringList{text(415)}; },
       [&](UpdateServer&) { return QStringList{desc}; }},
  };

  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TslUpdate::defaultLimits() = kPatientLimits;
    // A fresh server and client description for each row.
    server_ = std::make_unique<UpdateServer>();
    ASSERT_TRUE(server_->start());
    writeClient(server_->baseUrl());
    c.script(*this, *server_);
    box_->texts.clear();
    box_->answers = c.answers;
    runUpdate();
    EXPECT_EQ(box_->texts, c.boxes(*server_));
    // A client that gave up at once may have closed before the server's
    // event loop read what it sent: the server still reads it.
    const auto requested = c.requests(*server_);
    waitUntil([&] { return server_->requests() == requested; });
    EXPECT_EQ(server_->requests(), requested);
    expectNothingLeft();
  }
  // The stalled transfer was given up by the client; the server hears of it
  // from its own event loop.
  EXPECT_TRUE(waitUntil([&] { return server_->closedByClient() >= 1; })) << "the stalled transfer is still open";
}

// The temporary folder's disk fills up: the update says so (text 880), never
// that the network failed, and leaves nothing there. Full from the start
// (the description's last bytes wait in the file's buffer until its end),
// and full part-way through the package.
TEST_F(TslUpdateTest, AFullTemporaryDiskIsToldAsAFullDisk) {
  tessaly::test::SmallDisk disk(1 << 20);
  if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
  qputenv("TMPDIR", disk.path().toLocal8Bit());
  const QByteArray package(512 * 1024, 'p');
  const QString md5 = QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex();
  TslUpdate::defaultLimits().packageBytes = package.size();
  struct Case {
    const char* name;
    qint64 leave;  // bytes left free
    QList<bool> answers;
    QStringList boxes;
    QStringList requests;
  };
  const Case cases[] = {
      {"full from the start", 0, {}, {text(880)}, {"/UpdateConfig.xml"}},
      {"full during the package",
       128 * 1024,
       {true},
       {text(401) + "3.15.07.01", text(880)},
       {"/UpdateConfig.xml", "/pkgs/Tessaly.tar.gz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disk.clear();
    ASSERT_TRUE(disk.fill(c.leave));
    server_ = std::make_unique<UpdateServer>();
    ASSERT_TRUE(server_->start());
    writeClient(server_->baseUrl());
    server_->setAnswer("/UpdateConfig.xml",
                       httpAnswer(200, description("3.15.07.01", server_->baseUrl() + "/pkgs", "Tessaly.tar.gz", md5)));
    server_->setAnswer("/pkgs/Tessaly.tar.gz", httpAnswer(200, package));
    box_->texts.clear();
    box_->answers = c.answers;
    runUpdate();
    EXPECT_EQ(box_->texts, c.boxes);
    EXPECT_EQ(server_->requests(), c.requests);
    EXPECT_TRUE(launcher_->requests().empty());
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{".filling"});
    EXPECT_EQ(g_gui_nWindowOpened, 0);
  }
  EXPECT_TRUE(text(880).contains("disque")) << text(880).toStdString();
}

// Cancelling the progress dialog stops the package's transfer at its next
// progress: text 411, nothing left behind.
TEST_F(TslUpdateTest, CancelStopsTheDownload) {
  serveDescription("3.15.07.01");
  box_->answers = {true};
  g_gui_nWindowOpened = 1;
  QPointer<TslUpdate> dialog = new TslUpdate(nullptr);
  box_->afterYes = [&] {
    if (!dialog.isNull()) dialog->findChild<QProgressDialog*>()->cancel();
  };
  ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 15000));
  EXPECT_EQ(box_->texts, (QStringList{text(401) + "3.15.07.01", text(411)}));
  EXPECT_EQ(server_->requests(), (QStringList{"/UpdateConfig.xml", "/pkgs/Tessaly.tar.gz"}));
  expectNothingLeft();
}

// An HTTP server on 127.0.0.1 in a thread of its own: it answers the first
// request with a body that never ends, and counts what the kernel took from
// it. A reader that stops reading makes its sending stall.
class EndlessServer {
 public:
  EndlessServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_.start([this] { run(); });
  }
  ~EndlessServer() {
    thread_.end();
    ::close(listener_);
  }
  quint16 port() const { return port_; }
  bool requested() const { return requested_; }
  qint64 sent() const { return sent_; }
  // True when the body has begun and nothing more went out for ms.
  bool stalledFor(int ms) const { return sent_ > 0 && nowMs() - lastSendMs_ >= ms; }

 private:
  static qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool wait(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 50) == 1;
  }
  void run() {
    int client = -1;
    while (!stop_ && client < 0) {
      if (wait(listener_, POLLIN)) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    QByteArray request;
    char buffer[4096];
    while (!stop_ && !request.contains("\r\n\r\n")) {
      if (!wait(client, POLLIN)) continue;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<int>(n));
    }
    requested_ = true;
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    ::send(client, head.constData(), static_cast<size_t>(head.size()), MSG_NOSIGNAL);
    const QByteArray chunk(64 * 1024, 'x');
    lastSendMs_ = nowMs();
    while (!stop_) {
      if (!wait(client, POLLOUT)) continue;
      const ssize_t n = ::send(client, chunk.constData(), static_cast<size_t>(chunk.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // the client has gone
      if (n > 0) {
        sent_ += n;
        lastSendMs_ = nowMs();
      }
    }
    ::close(client);
  }

  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> requested_{false};
  std::atomic<qint64> sent_{0};
  std::atomic<qint64> lastSendMs_{0};
  tessaly::test::EndingThread thread_{"the server", [this] { stop_ = true; }};
};

// The size limits bound the memory only when the transfer waits for its
// reader: with the GUI thread busy elsewhere, the network layer takes no more
// of an endless body than its read buffer, and the server's sending stalls.
TEST_F(TslUpdateTest, AnEndlessBodyIsTakenOnlyAsFastAsTheUpdateReadsIt) {
  EndlessServer endless;
  ASSERT_NE(endless.port(), 0);
  writeClient(QString("http://127.0.0.1:%1").arg(endless.port()));
  TslUpdate::defaultLimits().descriptionBytes = qint64(1) << 40;  // no limit ends it early
  g_gui_nWindowOpened = 1;
  QPointer<TslUpdate> dialog = new TslUpdate(nullptr);
  // The request needs the GUI thread's events to start.
  ASSERT_TRUE(waitUntil([&] { return endless.requested(); }, 15000));
  // From here on this thread reads nothing.
  constexpr qint64 kBound = qint64(64) << 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (endless.sent() < kBound && !endless.stalledFor(1000) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(endless.sent(), kBound) << "the reply read on without its reader";
  EXPECT_TRUE(endless.stalledFor(1000)) << endless.sent() << " bytes sent";
  delete dialog.data();
  EXPECT_EQ(leftInTmp(), QStringList());
}

// The shared question box still open from an earlier update: this one ends
// after the comparison without asking, and clears the flag.
TEST_F(TslUpdateTest, AQuestionAlreadyOpenEndsTheUpdateWithoutAsking) {
  serveDescription("3.15.07.01");
  g_gui_updateMsgBox->setModal(false);
  g_gui_updateMsgBox->show();
  runUpdate();
  g_gui_updateMsgBox->hide();
  EXPECT_TRUE(box_->texts.isEmpty());
  EXPECT_EQ(server_->requests(), QStringList{"/UpdateConfig.xml"});
  expectNothingLeft();
}

// A temporary folder that cannot be made: the box names it, nothing is
// fetched and no shared folder is made in its place.
TEST_F(TslUpdateTest, NoPrivateFolderNoUpdate) {
  serveDescription("3.15.07.01");
  // A file where the temporary folder should be.
  QFile blocker(tmp_.path() + "/notafolder");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("TMPDIR", blocker.fileName().toLocal8Bit());
  runUpdate();
  ASSERT_EQ(box_->texts.size(), 1);
  EXPECT_TRUE(box_->texts[0].startsWith("Unable to save the file " + blocker.fileName() + "/tsltmp-"))
      << box_->texts[0].toStdString();
  blocker.remove();
  EXPECT_TRUE(server_->requests().isEmpty());
  expectNothingLeft();
}

// A self-signed certificate for 127.0.0.1, made with openssl now (none is
// checked in).
bool makeCertificate(const QString& folder, const QString& name, QSslCertificate& certificate, QSslKey& key) {
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", folder + "/" + name + ".key",
                            "-out", folder + "/" + name + ".pem"});
  if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return false;
  QFile pem(folder + "/" + name + ".pem");
  QFile keyFile(folder + "/" + name + ".key");
  if (!pem.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return false;
  certificate = QSslCertificate(pem.readAll(), QSsl::Pem);
  key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
  return !certificate.isNull() && !key.isNull();
}

TEST_F(TslUpdateTest, HttpsFetchesFromATrustedServerOnlyAndNeverFallsBackToHttp) {
  ASSERT_TRUE(QSslSocket::supportsSsl());
  QTemporaryDir keys(root_.path() + "/keys-XXXXXX");
  QSslCertificate trusted;
  QSslKey trustedKey;
  QSslCertificate stranger;
  QSslKey strangerKey;
  ASSERT_TRUE(makeCertificate(keys.path(), "trusted", trusted, trustedKey));
  ASSERT_TRUE(makeCertificate(keys.path(), "stranger", stranger, strangerKey));
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration withOurs = saved;
  withOurs.addCaCertificate(trusted);
  QSslConfiguration::setDefaultConfiguration(withOurs);

  const QString desc = "/UpdateConfig.xml";
  // The description over https: the same version, so text 412 proves it was
  // fetched and read.
  UpdateServer secure;
  ASSERT_TRUE(secure.start(trusted, trustedKey));
  secure.setAnswer(desc, httpAnswer(200, description(kInstalled, secure.baseUrl() + "/pkgs", "Tessaly.tar.gz", md5_)));
  writeClient(secure.baseUrl());
  runUpdate();
  EXPECT_EQ(box_->texts, QStringList{text(412)});
  EXPECT_EQ(secure.requests(), QStringList{desc});
  expectNothingLeft();

  // A redirect from https to http is refused without asking.
  UpdateServerAnswer down = httpAnswer(302, "moved");
  down.location = (server_->baseUrl() + desc).toLatin1();
  secure.setAnswer(desc, down);
  serveDescription("3.15.07.01");
  box_->texts.clear();
  runUpdate();
  EXPECT_EQ(box_->texts, QStringList{text(806)});
  EXPECT_TRUE(server_->requests().isEmpty());
  expectNothingLeft();

  // A certificate the process does not trust.
  UpdateServer untrusted;
  ASSERT_TRUE(untrusted.start(stranger, strangerKey));
  untrusted.setAnswer(desc, httpAnswer(200, description("3.15.07.01", untrusted.baseUrl(), "Tessaly.tar.gz", md5_)));
  writeClient(untrusted.baseUrl());
  box_->texts.clear();
  runUpdate();
  EXPECT_EQ(box_->texts, QStringList{text(408)});
  EXPECT_TRUE(untrusted.requests().isEmpty());
  expectNothingLeft();

  QSslConfiguration::setDefaultConfiguration(saved);
}

}  // namespace
