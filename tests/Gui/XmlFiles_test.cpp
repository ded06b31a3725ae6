// The update description files: lookup by section and key, the version
// writer, and the copy of the update's stamp.

#include "Gui/Update/XmlFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Startup/Startup.h"
#include "Settings/ConfigFolders.h"
#include "Settings/XmlDepth.h"
#include "support/GuiTestSupport.h"
#include "support/NoWait.h"
#include "support/TempAppRoot.h"

using tessaly::test::TempAppRoot;

namespace {

class XmlFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
  }
  void TearDown() override { snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData()); }
  QString Write(const char* name, const QByteArray& text) {
    root_.writeFile(QString("Config/") + name, text);
    return root_.configDir() + "/" + name;
  }
  TempAppRoot root_;
  QByteArray savedConfig_;
};

TEST_F(XmlFilesTest, LookupBySectionAndKey) {
  const QString path = Write("ClientUpdate.xml",
                             "<AutoUpdater>"
                             "<Updater><Version>3.1</Version><UpdateConfigUrl>http://127.0.0.1/a</UpdateConfigUrl>"
                             "<Empty/><Empty>second</Empty><Blank>   </Blank><Padded>  x  </Padded>"
                             "<Nested><Inner>no</Inner></Nested><Data><![CDATA[cdata]]></Data></Updater>"
                             "<MacOs><OsVersion>Linux</OsVersion></MacOs>"
                             "<Later><Version>first</Version></Later><Later><Other>y</Other></Later>"
                             "</AutoUpdater>");
  XmlFiles xml(path);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"Updater", "Version", "3.1"},
      {"Updater", "UpdateConfigUrl", "http://127.0.0.1/a"},
      {"MacOs", "OsVersion", "Linux"},
      {"Updater", "Empty", "second"},  // an empty element is passed over
      {"Updater", "Blank", ""},        // white space only is no text
      {"Updater", "Padded", "  x  "},
      {"Updater", "Nested", ""},
      {"Updater", "Inner", ""},        // only direct children are keys
      {"Updater", "Data", ""},         // CDATA is no value
      {"Later", "Version", ""},        // the later section wins, even without the key
      {"updater", "Version", ""},      // names are case-sensitive
      {"Nowhere", "Version", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(xml.GetNodeValue(c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST_F(XmlFilesTest, OtherRootOrBrokenFileGivesNothing) {
  XmlFiles other(Write("a.xml", "<Other><Updater><Version>1</Version></Updater></Other>"));
  EXPECT_EQ(other.GetNodeValue("Updater", "Version"), "");
  XmlFiles broken(Write("b.xml", "<html><body>404 Not Found</body>"));
  EXPECT_EQ(broken.GetNodeValue("Updater", "Version"), "");
  XmlFiles missing(root_.configDir() + "/none.xml");
  EXPECT_EQ(missing.GetNodeValue("Updater", "Version"), "");
  QFile file(root_.configDir() + "/none.xml");
  EXPECT_TRUE(missing.SetNodeValue("Version", "3.2", file));
  EXPECT_FALSE(file.exists());
  const QByteArray log = root_.readFile("log/debug_gui.txt");
  EXPECT_TRUE(log.contains((root_.configDir() + "/b.xml not readable as XML (line 1, column ").toLocal8Bit()));
  EXPECT_TRUE(log.contains((root_.configDir() + "/none.xml: No such file or directory").toLocal8Bit()));
}

// A description whose name holds a pipe is refused without waiting and
// named; one whose name is taken by a pipe, a folder or a link to a pipe
// after it was read is not written over, and the write says so.
TEST_F(XmlFilesTest, ADescriptionThatIsNotAFileIsNeitherWaitedOnNorWritten) {
  const QString path = root_.configDir() + "/ClientUpdate.xml";
  ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
  bool returned = false;
  const QString version = tessaly::test::callWithoutWaiting<QString>(
      {path}, [&] { return XmlFiles(path).GetNodeValue("Updater", "Version"); }, returned);
  ASSERT_TRUE(returned) << "the read waited";
  EXPECT_EQ(version, "");
  EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains((path + " is a FIFO").toLocal8Bit()));
  struct Case {
    const char* what;
    std::function<bool()> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { return mkfifo(QFile::encodeName(path).constData(), 0644) == 0; }, "is a FIFO"},
      {"a directory", [&] { return QDir().mkdir(path); }, "is a directory"},
      {"a link to a FIFO",
       [&] { return mkfifo(QFile::encodeName(path + ".fifo").constData(), 0644) == 0 && QFile::link(path + ".fifo", path); },
       "is a link to a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(path);
    QFile::remove(path + ".fifo");
    Write("ClientUpdate.xml", "<AutoUpdater><Updater><Version>3.1</Version></Updater></AutoUpdater>");
    XmlFiles xml(path);
    ASSERT_EQ(xml.GetNodeValue("Updater", "Version"), "3.1");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(c.make());
    QFile file(path);
    const bool written = tessaly::test::callWithoutWaiting<bool>(
        {path, path + ".fifo"}, [&] { return xml.SetNodeValue("Version", "3.2", file); }, returned);
    ASSERT_TRUE(returned) << "the write waited";
    EXPECT_FALSE(written);
    EXPECT_FALSE(QFileInfo(path).isFile());
    EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains((path + " " + c.why + ", not written").toLocal8Bit()))
        << root_.readFile("log/debug_gui.txt").constData();
    QDir().rmdir(path);
  }
}

// A file past the size limit is not parsed (it would take the memory many
// times over) and so not rewritten: no value, the bytes stay as they were.
TEST_F(XmlFilesTest, AFileTooLargeIsNeitherReadNorRewritten) {
  const QByteArray big = "<AutoUpdater><Updater><Version>3.1</Version></Updater><!-- " +
                         QByteArray(kMaxConfigFileBytes, 'p') + " --></AutoUpdater>";
  const QString path = Write("ClientUpdate.xml", big);
  XmlFiles xml(path);
  EXPECT_EQ(xml.GetNodeValue("Updater", "Version"), "");
  QFile file(path);
  EXPECT_TRUE(xml.SetNodeValue("Version", "3.2", file));
  EXPECT_EQ(root_.readFile("Config/ClientUpdate.xml"), big);
  // Just within the limit, it is read as ever.
  const QByteArray fits = big.left(big.size() - (big.size() - kMaxConfigFileBytes) - 20) + " --></AutoUpdater>";
  ASSERT_LE(fits.size(), kMaxConfigFileBytes);
  XmlFiles small(Write("ClientUpdate.xml", fits));
  EXPECT_EQ(small.GetNodeValue("Updater", "Version"), "3.1");
}

// A file nested far beyond what any description needs would overrun the
// stack of the DOM parser: it is refused like a broken file, before any DOM
// is built, and the start-up's version write leaves it alone. So is a file
// the depth check cannot read through, whose rest the DOM parser would read
// on through every level. Each refusal names the file whatever the debug
// level. Within the bound the same nesting is read as ever.
TEST_F(XmlFilesTest, AFileTheDepthCheckRefusesIsRefusedLikeABrokenOne) {
  auto nested = [](int levels, const QByteArray& open = "<AutoUpdater>", const QByteArray& close = "</AutoUpdater>") {
    return open + "<Updater><Version>3.1</Version></Updater>" + QByteArray("<a>").repeated(levels - 1) +
           QByteArray("</a>").repeated(levels - 1) + close;
  };
  const QString path = root_.configDir() + "/ClientUpdate.xml";
  struct Case {
    const char* what;
    QByteArray xml;
    QString logged;
  } cases[] = {
      {"nested too deep", nested(100000),
       path + " elements nested deeper than 64 levels (line 1, column 246), not read"},
      {"XML 1.1", "<?xml version=\"1.1\"?>" + nested(100000),
       path + " not readable as XML (line 1, column 21: Unsupported XML version.), not read"},
      {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-unknown\"?>" + nested(100000),
       path + " not readable as XML (line 1, column 42: Encoding x-unknown is unsupported), not read"},
      {"an undeclared prefix", nested(100000, "<p:AutoUpdater>", "</p:AutoUpdater>"),
       path + " not readable as XML (line 1, column 15: Namespace prefix 'p' not declared), not read"},
      {"a repeated attribute", nested(100000, "<AutoUpdater x=\"1\" x=\"2\">"),
       path + " not readable as XML (line 1, column 25: Attribute 'x' redefined.), not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Below the level of the parser's own lines.
    g_nDebugLevel = 1;
    Write("ClientUpdate.xml", c.xml);
    const int before = root_.readFile("log/debug_gui.txt").count(c.logged.toLocal8Bit());
    XmlFiles xml(path);
    EXPECT_EQ(xml.GetNodeValue("Updater", "Version"), "");
    EXPECT_TRUE(xml.documentElement().isNull());
    EXPECT_EQ(SetDriverVerisonInClientXml(), 1);
    EXPECT_EQ(root_.readFile("Config/ClientUpdate.xml"), c.xml);
    const QByteArray log = root_.readFile("log/debug_gui.txt");
    // Written at once (a repeat of the same line is told when another
    // line follows).
    EXPECT_GT(log.count(c.logged.toLocal8Bit()), before) << log.constData();
  }

  XmlFiles within(Write("ClientUpdate.xml", nested(kMaxXmlDepth)));
  EXPECT_EQ(within.GetNodeValue("Updater", "Version"), "3.1");
  // The openings read through are taken.
  XmlFiles declared(Write("ClientUpdate.xml", nested(kMaxXmlDepth, "<p:AutoUpdater xmlns:p=\"urn:p\" x=\"1\">",
                                                     "</p:AutoUpdater>")));
  EXPECT_FALSE(declared.documentElement().isNull());
}

TEST_F(XmlFilesTest, SetNodeValueRewritesTheDocument) {
  const QString path =
      Write("c.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AutoUpdater><Updater><Version>3.0</Version>"
                     "<LastUpdateTime>t</LastUpdateTime></Updater></AutoUpdater>");
  {
    XmlFiles xml(path);
    QFile file(path);
    EXPECT_TRUE(xml.SetNodeValue("Version", QString("3.15.06.30"), file));
    EXPECT_TRUE(xml.SetNodeValue("Missing", QString("x"), file));
  }
  const QByteArray text = root_.readFile("Config/c.xml");
  EXPECT_TRUE(text.contains("        <Version>3.15.06.30</Version>")) << text.constData();  // indent 4 per level
  EXPECT_EQ(XmlFiles(path).GetNodeValue("Updater", "LastUpdateTime"), "t");

  // No element of that name: the file is not touched.
  const QByteArray before = root_.readFile("Config/c.xml");
  root_.writeFile("Config/c.xml", before + "<!-- mine -->");
  XmlFiles xml(path);
  QFile file(path);
  EXPECT_TRUE(xml.SetNodeValue("Nothing", QString("x"), file));
  EXPECT_TRUE(root_.readFile("Config/c.xml").endsWith("<!-- mine -->"));

  // An empty Version element stays empty but the file is rewritten.
  const QString empty = Write("d.xml", "<AutoUpdater><Updater><Version/></Updater></AutoUpdater>");
  XmlFiles e(empty);
  QFile ef(empty);
  EXPECT_TRUE(e.SetNodeValue("Version", QString("9"), ef));
  EXPECT_EQ(XmlFiles(empty).GetNodeValue("Updater", "Version"), "");
  EXPECT_TRUE(root_.readFile("Config/d.xml").contains("\n"));
}

TEST_F(XmlFilesTest, UnwritableFileGivesFalse) {
  const QString path = Write("e.xml", "<AutoUpdater><Updater><Version>1</Version></Updater></AutoUpdater>");
  XmlFiles xml(path);
  QFile folder(root_.configDir());  // a folder cannot be opened for writing
  EXPECT_FALSE(xml.SetNodeValue("Version", QString("2"), folder));
}

TEST_F(XmlFilesTest, DriverVersionGoesIntoTheShippedClientUpdate) {
  QFile shipped(QString(TESSALY_SOURCE_DIR) + "/Config/ClientUpdate.xml");
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  Write("ClientUpdate.xml", shipped.readAll());
  EXPECT_EQ(SetDriverVerisonInClientXml(), 1);
  EXPECT_EQ(g_updateConfigXml, nullptr);
  char driver[50] = {0};
  Pub_GetDriverVersion(driver);
  XmlFiles xml(root_.configDir() + "/ClientUpdate.xml");
  EXPECT_EQ(xml.GetNodeValue("Updater", "Version"), QString("3.") + driver);
  EXPECT_EQ(xml.GetNodeValue("MacOs", "OsVersion"), "Linux");
  EXPECT_TRUE(xml.GetNodeValue("Updater", "UpdateConfigUrl").startsWith("http://127.0.0.1"));
  // A missing file stays missing.
  QFile::remove(root_.configDir() + "/ClientUpdate.xml");
  EXPECT_EQ(SetDriverVerisonInClientXml(), 1);
  EXPECT_FALSE(QFile::exists(root_.configDir() + "/ClientUpdate.xml"));
}

// The start-up's version write replaces ClientUpdate.xml as a whole: a hard
// link made beforehand keeps the old bytes (the old file was never opened
// for writing, so a crash or full disk could not have emptied it), and the
// name holds the new ones.
TEST_F(XmlFilesTest, ClientUpdateIsReplacedNeverRewrittenInPlace) {
  QFile shipped(QString(TESSALY_SOURCE_DIR) + "/Config/ClientUpdate.xml");
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  const QByteArray before = shipped.readAll();
  const QString path = Write("ClientUpdate.xml", before);
  const QString link = root_.path() + "/ClientUpdate.link";
  ASSERT_EQ(::link(path.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);

  EXPECT_EQ(SetDriverVerisonInClientXml(), 1);
  QFile old(link);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), before);
  char driver[50] = {0};
  Pub_GetDriverVersion(driver);
  EXPECT_EQ(XmlFiles(path).GetNodeValue("Updater", "Version"), QString("3.") + driver);
  EXPECT_NE(root_.readFile("Config/ClientUpdate.xml"), before);
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(root_.configDir()).entryList(QDir::Files), QStringList{"ClientUpdate.xml"});
}

TEST_F(XmlFilesTest, UpdateStampIsCopiedIntoClientUpdate) {
  tessaly::test::ensureApplication();
  const QString folder = root_.path() + "/tsltmp";
  g_updateRunFolder = folder;
  QDir().mkpath(folder);
  const QString source = folder + "/UpdateConfig.xml";
  Write("ClientUpdate.xml", "<AutoUpdater><Updater><Version>3.0</Version><LastUpdateTime>old</LastUpdateTime>"
                            "</Updater></AutoUpdater>");
  QFile src(source);
  ASSERT_TRUE(src.open(QIODevice::WriteOnly));
  src.write("<AutoUpdater><Linux><Version>3.16.01.01</Version><LastUpdateTime>2016-01-01</LastUpdateTime></Linux>"
            "<Win><Version>9</Version><LastUpdateTime>w</LastUpdateTime></Win></AutoUpdater>");
  src.close();
  g_osVersion = "Linux";
  ModifyClientUpdateXml();
  XmlFiles xml(root_.configDir() + "/ClientUpdate.xml");
  EXPECT_EQ(xml.GetNodeValue("Updater", "Version"), "3.16.01.01");
  EXPECT_EQ(xml.GetNodeValue("Updater", "LastUpdateTime"), "2016-01-01");
  EXPECT_EQ(g_updateConfigXml, nullptr);

  // A section without a stamp: the description-missing box, nothing written.
  g_osVersion = "Mac";
  g_gui_nWindowOpened = 1;
  tessaly::test::ModalCloser closer;
  ModifyClientUpdateXml();
  EXPECT_EQ(closer.count(), 1);
  EXPECT_EQ(g_gui_nWindowOpened, 0);
  EXPECT_EQ(XmlFiles(root_.configDir() + "/ClientUpdate.xml").GetNodeValue("Updater", "Version"), "3.16.01.01");
  // Outside a running update there is no description to copy from.
  g_updateRunFolder.clear();
  g_osVersion = "Linux";
  ModifyClientUpdateXml();
  EXPECT_EQ(closer.count(), 2);
  g_osVersion.clear();
}

}  // namespace
