// The project's own files speak as the system's own: no comment, test,
// document or build file refers to the written requirements it was built
// from (their parts or pieces) instead of saying why.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Words that point at the requirements' numbering instead of the code: a
// numbered part, a function named after one, a piece file. Built from
// halves, so that this file does not match itself.
const QRegularExpression& requirementWords() {
  static const QRegularExpression words(QString("\\b(") + "Par" + "ts? \\d+\\.\\d+|" + "Par" + "t-named|" + "pie" +
                                            "ce-\\d\\d|per sp" + "ec)\\b",
                                        QRegularExpression::CaseInsensitiveOption);
  return words;
}

// Lines of the project's files below root (source, build and document
// files in its folders, and its own files at the top; build folders and
// whatever else lies at the top left out) that use such words, as
// "file:line: text".
QStringList findings(const QString& root) {
  static const QStringList kTopFiles = {"README.md", "CMakeLists.txt", "main.cpp", "dev"};
  QStringList found;
  QDirIterator it(root, {"*.h", "*.cpp", "*.md", "*.txt", "*.cmake", "*.dict", "*.options", "dev"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(root).relativeFilePath(path);
    if (relative.startsWith("build") || relative.startsWith(".git")) continue;
    if (!relative.contains('/') && !kTopFiles.contains(relative)) continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    QTextStream in(&f);
    for (int n = 1; !in.atEnd(); ++n) {
      const QString line = in.readLine();
      if (line.contains(requirementWords())) found << QString("%1:%2: %3").arg(relative).arg(n).arg(line.trimmed());
    }
  }
  return found;
}

TEST(WordsTest, NoFileRefersToTheRequirementsNumbering) {
  const QStringList found = findings(TESSALY_SOURCE_DIR);
  EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(WordsTest, APlantedReferenceIsNamed) {
  QTemporaryDir root;
  QDir().mkpath(root.path() + "/Settings");
  struct Case {
    const char* file;
    QByteArray text;
    bool found;
  } cases[] = {
      {"Settings/A.h", "// the " + QByteArray("Par") + "t-named functions\n", true},
      {"docs/b.md", "As " + QByteArray("Par") + "t 2.104 says\n", true},
      {"Gui/c.cpp", "// see " + QByteArray("pie") + "ce-03.md\n", true},
      {"build/d.h", "// " + QByteArray("Par") + "t 1.1\n", false},
      {"main.cpp", "// a partial 2.5 result; the particle 3.1\n", false},
      {"NOTES.md", "As " + QByteArray("Par") + "t 2.104 says\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    QDir().mkpath(QFileInfo(root.path() + "/" + c.file).path());
    QFile f(root.path() + "/" + c.file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.text);
    f.close();
    const QStringList found = findings(root.path());
    EXPECT_EQ(found.join('\n').contains(c.file), c.found) << found.join('\n').toStdString();
  }
}

}  // namespace
