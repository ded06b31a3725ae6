// The settings the user chose through every damage someone else may do to
// the settings file, or to the copies a quit keeps of it, at every moment of
// a run: before the start, while the service runs, before the settings
// window saves, between the quit's read and its write; at every group of the
// file. The real start-up steps and the real quit run in this process, each
// run beginning as a new process would.
//
// One oracle for every cell: after the quit and the next start, every value
// the user chose is in use (the settings globals are what a run on the
// undamaged file leaves, and the settings file holds every value such a run
// writes), or a box of that start names a file that holds them all; and
// every box of either start speaks the user's language. A group the user
// left out by hand while the service was stopped (the file's end still
// there) is the user's choice: what is in use is what a run on that file
// alone leaves, and the first start's box names the file with the earlier
// values.
//
// The table runs in CI with a fixed seed: every kind of damage at every
// moment, each kind that lands in a group at six groups (the first, COMMON,
// LANGUAGE, PointInfo0, Auto2 and the last), at three cut points a group.
// TESSALY_SETTINGS_DAMAGE=all sweeps every group, every mark and every
// continued line, and a cut at every 64 bytes besides
// (TESSALY_SETTINGS_DAMAGE_SEED gives another seed).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Gui/GuiGlobals.h"
#include "Gui/Startup/Startup.h"
#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/DefaultSettings.h"
#include "Settings/IniFile.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsHooks.h"
#include "Settings/SettingsKeys.h"
#include "Settings/SingleKeySettings.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/FileModesBindRoot.h"
#include "support/ScopedEnvironment.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "SettingsFileBytes.h"
#include "StartBoxesTold.h"

using namespace tessaly::test;

namespace {

const SettingsSnapshot& kInitial = initialSettings();

QString DriverVersion() {
  char text[50] = {0};
  Pub_GetDriverVersion(text);
  return QString::fromLatin1(text);
}

constexpr char kOtherVersion[] = "99.12.31";

// ---- what the user chose ----

// The default file with a value of the user's own, unlike the default, in
// every key the service reads: each number one step from its default within
// its bounds, each text a loopback address (a value every text field takes,
// and no address beyond the machine), each calibration point and preset
// name its own; the language langtype, the debug level 3, portable runs.
QByteArray UsersSettings(const QString& folder, int langtype) {
  using namespace tessaly::settings;
  const QString path = folder + "/users.dat";
  {
    SettingsScope globals;
    SetConfigInfo(QFile::encodeName(path).constData());
  }
  {
    QSettings s(path, QSettings::IniFormat);
    size_t count = 0;
    const SettingsGroup* const* groups = allGroups(&count);
    int n = 0;
    for (size_t g = 0; g < count; ++g) {
      for (size_t k = 0; k < groups[g]->count; ++k) {
        const SettingsKey& key = groups[g]->keys[k];
        if (!(key.roles & kRead)) continue;
        const QString name = QString::fromLatin1(key.path);
        ++n;
        switch (key.type) {
          case KeyType::Int:
            s.setValue(name, key.defaultValue < key.maximum ? key.defaultValue + 1 : key.defaultValue - 1);
            break;
          case KeyType::Float:
            s.setValue(name, static_cast<double>(key.defaultFloat) + 0.5);
            break;
          case KeyType::Text:
          case KeyType::TextIfGiven:
          case KeyType::Password:
            s.setValue(name, QString("127.0.0.%1").arg(2 + n % 250));
            break;
          case KeyType::Mac:
            s.setValue(name, QString("02-1A-2B-3C-4D-%1").arg(n % 90 + 10));
            break;
          default:
            break;
        }
      }
    }
    for (int set = 0; set < CALIBRATE_SET_NUM; ++set) {
      for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
        s.setValue(QString("PointInfo%1/px%2").arg(set).arg(i), 1000 + 100 * set + i);
        s.setValue(QString("PointInfo%1/py%2").arg(set).arg(i), 2000 + 100 * set + i);
      }
    }
    for (const char* family : {"Class", "Auto"}) {
      for (int p = 1; p <= CALIBRATE_PRESET_NUM; ++p) {
        s.setValue(QString("%1%2/name").arg(family).arg(p), QString("%1 board %2").arg(family).arg(p));
        for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
          s.setValue(QString("%1%2/px%3").arg(family).arg(p).arg(i), 300 + 10 * p + i);
          s.setValue(QString("%1%2/py%3").arg(family).arg(p).arg(i), 600 + 10 * p + i);
        }
      }
    }
    s.setValue("LANGUAGE/Langtype", langtype);
    s.setValue("COMMON/debuglevel", 3);
    s.setValue("COMMON/portable", 1);
    s.setValue("COMMON/savelangtype", 1);
    s.sync();
  }
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  const QByteArray bytes = f.readAll();
  f.close();
  QFile::remove(path);
  return bytes;
}

// Every key and value of a settings file's bytes, as the settings load
// reads them.
std::map<QString, QString> ValuesOf(const QByteArray& bytes) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/values.ini";
  {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  std::map<QString, QString> values;
  const tessaly::settings::IniFile file(path, tessaly::settings::Codec::System);
  for (const QString& key : file->allKeys()) values[key] = file->value(key).toString();
  return values;
}

// ---- the damages ----

enum class Moment { BeforeTheStart, WhileRunning, BeforeASave, BetweenTheQuitsReadAndWrite };
const char* NameOf(Moment m) {
  switch (m) {
    case Moment::BeforeTheStart:
      return "before the start";
    case Moment::WhileRunning:
      return "while running";
    case Moment::BeforeASave:
      return "before a save";
    case Moment::BetweenTheQuitsReadAndWrite:
      return "between the quit's read and write";
  }
  return "";
}
const Moment kMoments[] = {Moment::BeforeTheStart, Moment::WhileRunning, Moment::BeforeASave,
                           Moment::BetweenTheQuitsReadAndWrite};

enum class Kind {
  Cut,  // the file cut at a byte
  Emptied,
  Removed,
  Folder,  // a folder in its place
  Fifo,
  LinkToNothing,
  Unreadable,      // mode 000: closed to its user
  AnotherVersion,  // variants: in place, an editor's new file, a newer version's file, garbage in the version
  Garbage,         // random bytes in its place
  GroupRemoved,
  MarkBeforeHeader,  // a character that shows blank, or no printable text, before a header
  LineRunningIntoHeader,
  CopyCutInHalf,            // the newest copy a quit kept cut in half, a whole older one beside
  CopiesOfVersionsAndAges,  // a newer copy of another version, an older one of this version
};

struct Mark {
  const char* name;
  QByteArray bytes;
};
const std::vector<Mark>& Marks() {
  static const std::vector<Mark> marks = {
      {"U+3164 HANGUL FILLER", "\xE3\x85\xA4"},
      {"U+FFA0 HALFWIDTH HANGUL FILLER", "\xEF\xBE\xA0"},
      {"U+115F HANGUL CHOSEONG FILLER", "\xE1\x85\x9F"},
      {"U+1160 HANGUL JUNGSEONG FILLER", "\xE1\x85\xA0"},
      {"U+2800 BRAILLE PATTERN BLANK", "\xE2\xA0\x80"},
      {"a byte-order mark", "\xEF\xBB\xBF"},
      {"a zero-width space", "\xE2\x80\x8B"},
      {"a no-break space saved as Latin-1", "\xA0"},
      {"a letter", "x"},
  };
  return marks;
}
// A line that the INI reader would run on into the next (the header).
const std::vector<Mark>& LinesRunningOn() {
  static const std::vector<Mark> lines = {
      {"a line continued by its backslash", "note=a folder\\\n"},
      {"a line with a quote left open", "note=\"a folder\n"},
  };
  return lines;
}

struct Cell {
  Kind kind = Kind::Cut;
  Moment moment = Moment::BeforeTheStart;
  QString group;  // where it lands, for the kinds that land in a group
  int cut = 0;    // Cut: bytes kept
  int variant = 0;
  int langtype = 0;
  QString what;  // the cell as a failure names it
};

Cell CellOf(Kind kind, Moment moment, const QString& group = QString(), int cut = 0, int variant = 0) {
  Cell cell;
  cell.kind = kind;
  cell.moment = moment;
  cell.group = group;
  cell.cut = cut;
  cell.variant = variant;
  return cell;
}

// Where the header line of group opens in bytes (the file as a quit
// writes it), or -1.
int HeaderAt(const QByteArray& bytes, const QString& group) {
  const QByteArray header = "[" + group.toLatin1() + "]";
  if (bytes.startsWith(header + "\n")) return 0;
  const int at = bytes.indexOf("\n" + header + "\n");
  return at < 0 ? -1 : at + 1;
}
// Where the group whose header opens at from ends: the next header, or
// the end.
int GroupEnd(const QByteArray& bytes, int from) {
  const int next = bytes.indexOf("\n[", from + 1);
  return next < 0 ? bytes.size() : next + 1;
}

// The groups of the file as a quit writes them, in their order.
QStringList GroupsInOrder(const QByteArray& bytes) {
  QStringList groups;
  for (const QByteArray& line : bytes.split('\n')) {
    if (line.startsWith('[') && line.endsWith(']')) groups << QString::fromLatin1(line.mid(1, line.size() - 2));
  }
  return groups;
}

// The three cut points of a group: inside its header, at the end of its
// first line of keys, inside the value of its last line.
std::vector<int> CutsIn(const QByteArray& bytes, const QString& group) {
  const int header = HeaderAt(bytes, group);
  const int end = GroupEnd(bytes, header);
  const int firstKeyLine = bytes.indexOf('\n', bytes.indexOf('\n', header) + 1) + 1;
  int lastLineEnd = end - 1;
  while (lastLineEnd > header && bytes[lastLineEnd] == '\n') --lastLineEnd;
  return {header + 2, std::min(firstKeyLine, end), lastLineEnd};
}

// ---- one run of the service, in this process ----

// What a start showed and whether it went on to the event loop.
struct StartSeen {
  int load = 0;  // ReadCfgValue's; -2: no configuration folder
  QStringList boxes;
};

class ServiceRuns {
 public:
  ServiceRuns() : root_(0), places_(placesOf(root_)) {
    QDir().mkpath(root_.path() + "/state");
    QDir().mkpath(root_.path() + "/runtime");
    ::chmod(QFile::encodeName(root_.path() + "/runtime").constData(), 0700);
    root_.writeFile("Config/lang.dat", shippedLang());
  }
  ~ServiceRuns() {
    kInitial.restore();
    g_szConfigPath[0] = '\0';
  }
  ServiceRuns(const ServiceRuns&) = delete;
  ServiceRuns& operator=(const ServiceRuns&) = delete;

  QString config() const { return root_.configDir(); }
  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }
  QString beside() const { return SettingsNotSavedMarker(config()); }
  QString inHome() const { return SettingsNotSavedMarker(root_.homeDir()); }
  QString inState() const { return root_.path() + "/state/tessaly-serverconfig.dat.not-saved"; }
  QString path() const { return root_.path(); }

  // The start-up steps to the event loop, as main runs them, in a process
  // of their own.
  StartSeen start() {
    newProcess();
    StartSeen seen;
    CreateConfigFile();
    if (SetConfigDirPath() != 0) {
      seen.load = -2;
    } else {
      GuiInit();
      GetLangInfo();
      seen.load = ReadCfgValue();
    }
    for (QMessageBox** box : {&g_gui_updateMsgBox, &g_gui_aboutMsgBox, &g_gui_warningBox}) {
      delete *box;
      *box = nullptr;
    }
    seen.boxes = told_.take();
    return seen;
  }
  bool quit() { return SaveQuitSettings(QFile::encodeName(settingsFile()).constData()); }

 private:
  // A new process as far as the settings store goes: the globals as a
  // program starts with them, no settings held, no language chosen.
  void newProcess() {
    kInitial.restore();
    g_nDebugLevel = 0;
    g_strCurLang.clear();
    tessaly::settings::holdNextRead(settingsFile());
  }
  static ScopedEnvironment placesOf(const TempAppRoot& root) {
    return ScopedEnvironment({{"XDG_STATE_HOME", QFile::encodeName(root.path() + "/state")},
                              {"XDG_RUNTIME_DIR", QFile::encodeName(root.path() + "/runtime")}});
  }

  TempAppRoot root_;
  ScopedEnvironment places_;
  StartBoxesTold told_;
};

// What a run on the user's undamaged settings leaves: the globals after
// the next start, and the settings file.
struct Reference {
  SettingsSnapshot globals;
  int debugLevel = 0;
  QString language;
  QByteArray file;
};

// A run on the settings file file gives (given the run's folder), no copy
// beside it; withASave: the settings window saves while the service runs.
Reference ReferenceRunOn(const std::function<QByteArray(const ServiceRuns&)>& file, bool withASave = false) {
  ServiceRuns runs;
  EXPECT_TRUE(WriteBytes(runs.settingsFile(), file(runs)));
  Reference reference;
  EXPECT_EQ(runs.start().load, 0);
  if (withASave) {
    EXPECT_TRUE(SaveConfigToFile());
  }
  EXPECT_TRUE(runs.quit());
  const StartSeen again = runs.start();
  EXPECT_EQ(again.load, 0);
  EXPECT_TRUE(again.boxes.isEmpty()) << again.boxes.join("\n").toStdString();
  reference.globals = SettingsSnapshot::take();
  reference.debugLevel = g_nDebugLevel;
  reference.language = g_strCurLang;
  reference.file = ReadBytes(runs.settingsFile());
  return reference;
}

// What a run on the user's undamaged settings leaves.
Reference ReferenceRun(int langtype, bool withASave = false) {
  return ReferenceRunOn([langtype](const ServiceRuns& runs) { return UsersSettings(runs.path(), langtype); },
                        withASave);
}

// What runs on the user's undamaged settings leave, without and with a
// save of the settings window while the service runs.
struct References {
  Reference plain;
  Reference withASave;
};

// The language code of a stored choice: the desktop locale's for 0.
QString CodeOf(int langtype) {
  const int language = langtype == 0 ? LanguageForCountry(GetLocalSystemCountry()) : langtype;
  return language >= 1 && language <= 13 ? kLanguageCodes[language - 1] : "ENG";
}

// The texts a start may show about the settings and their files.
const int kSettingsTexts[] = {881, 882, 1040, 1041, 1042, 1080, 1010, 1011, 1012, 1013};

// Whether text is one of those texts in the language of code, and the
// files it names.
bool SpeaksLanguage(const QString& text, const QString& code, QStringList* named) {
  for (int id : kSettingsTexts) {
    const QString model = LocalTextIn(id, code);
    if (model.isEmpty()) continue;
    QStringList pieces;
    for (const QString& piece : model.split(QRegularExpression("%[12]"))) pieces << QRegularExpression::escape(piece);
    QString pattern = pieces.join("(.+)");
    // 881 names its file after its text.
    if (id == 881) pattern += "(.+)";
    const QRegularExpressionMatch match = QRegularExpression("^" + pattern + "$").match(text);
    if (!match.hasMatch()) continue;
    for (int i = 1; i <= match.lastCapturedIndex(); ++i) named->append(match.captured(i));
    return true;
  }
  return false;
}

// The keys of chosen that held lacks or holds with another value.
QStringList LostFrom(const std::map<QString, QString>& chosen, const std::map<QString, QString>& held) {
  QStringList lost;
  for (const auto& [key, value] : chosen) {
    const auto it = held.find(key);
    if (it == held.end() || it->second != value) lost << key;
  }
  return lost;
}

// The one oracle, against what a run on the undamaged settings leaves
// (either of references: a save of the settings window that the damage
// kept from writing is told by that window, and its values hold for that
// run only). Empty when it holds, else what broke it.
QStringList Judge(const std::vector<const Reference*>& references, const QString& code, const StartSeen& first,
                  const StartSeen& next, const QByteArray& file) {
  QStringList broken;
  QStringList named;
  for (const StartSeen* seen : {&first, &next}) {
    for (const QString& box : seen->boxes) {
      QStringList names;
      if (!SpeaksLanguage(box, code, &names)) broken << "a box not in the user's language: " + box.left(100);
      if (seen == &next) named << names;
    }
  }
  const SettingsSnapshot now = SettingsSnapshot::take();
  const std::map<QString, QString> inFile = ValuesOf(file);
  QStringList differ;
  QStringList lost;
  for (const Reference* reference : references) {
    differ = now.differences(reference->globals);
    if (g_nDebugLevel != reference->debugLevel) differ << "g_nDebugLevel";
    if (g_strCurLang != reference->language) differ << "g_strCurLang " + g_strCurLang;
    if (next.load != 0) differ << QString("the next start ended (%1)").arg(next.load);
    lost = LostFrom(ValuesOf(reference->file), inFile);
    if (differ.isEmpty() && lost.isEmpty()) return broken;
    for (const QString& name : named) {
      if (QFileInfo(name).isFile() && LostFrom(ValuesOf(reference->file), ValuesOf(ReadBytes(name))).isEmpty())
        return broken;
    }
  }
  broken << "not in use: " + differ.mid(0, 6).join(", ")
         << "not in the file: " + lost.mid(0, 6).join(", ") +
                (lost.size() > 6 ? QString(" and %1 more").arg(lost.size() - 6) : QString());
  return broken;
}

// ---- applying a damage ----

class Damages {
 public:
  Damages(ServiceRuns& runs, const Reference& reference, std::mt19937& random)
      : runs_(runs), reference_(reference), random_(random) {}

  // Damages the settings file (or the copies) as cell says; false where it
  // could not be made here.
  bool apply(const Cell& cell) {
    const QString file = runs_.settingsFile();
    const QByteArray bytes = ReadBytes(file);
    const QByteArray name = QFile::encodeName(file);
    switch (cell.kind) {
      case Kind::Cut:
        return write(file, bytes.left(cell.cut));
      case Kind::Emptied:
        return write(file, QByteArray());
      case Kind::Removed:
        return QFile::remove(file);
      case Kind::Folder:
        return QFile::remove(file) && QDir().mkdir(file);
      case Kind::Fifo:
        return QFile::remove(file) && mkfifo(name.constData(), 0644) == 0;
      case Kind::LinkToNothing:
        return QFile::remove(file) && QFile::link("gone.dat", file);
      case Kind::Unreadable:
        modesBind_ = std::make_unique<FileModesBindRoot>();
        return chmod(name.constData(), 0) == 0;
      case Kind::AnotherVersion:
        return anotherVersion(file, bytes, cell.variant);
      case Kind::Garbage: {
        QByteArray garbage(bytes.size(), '\0');
        for (char& c : garbage) c = static_cast<char>(random_() & 0xFF);
        return write(file, garbage);
      }
      case Kind::GroupRemoved: {
        const int at = HeaderAt(bytes, cell.group);
        return at >= 0 && write(file, bytes.left(at) + bytes.mid(GroupEnd(bytes, at)));
      }
      case Kind::MarkBeforeHeader:
      case Kind::LineRunningIntoHeader: {
        const int at = HeaderAt(bytes, cell.group);
        const QByteArray& added =
            (cell.kind == Kind::MarkBeforeHeader ? Marks() : LinesRunningOn())[static_cast<size_t>(cell.variant)].bytes;
        return at >= 0 && write(file, bytes.left(at) + added + bytes.mid(at));
      }
      case Kind::CopyCutInHalf: {
        // The newest copy cut in half, a whole older one beside.
        const QByteArray whole = reference_.file;
        return QFile::remove(file) && keep(runs_.inHome(), whole.left(whole.size() / 2), -100) &&
               keep(runs_.beside(), whole, -200);
      }
      case Kind::CopiesOfVersionsAndAges: {
        // The user's newest settings of this build in the home folder; an
        // older copy of this build beside, and a newer one of another
        // version in the state folder, each with other values.
        QByteArray older = reference_.file;
        older.replace("name=Auto board 2", "name=an older board");
        QByteArray other = reference_.file;
        other.replace("version=" + DriverVersion().toLatin1(), QByteArray("version=") + kOtherVersion);
        other.replace("name=Auto board 2", "name=a board of another version");
        return QFile::remove(file) && keep(runs_.beside(), older, -300) &&
               keep(runs_.inHome(), reference_.file, -200) && keep(runs_.inState(), other, -100);
      }
    }
    return false;
  }
  // The settings the last quit kept beside the file, as a quit that could
  // not save them keeps them.
  bool keptBeside() { return keep(runs_.beside(), reference_.file, -60); }

 private:
  static bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  }
  // A copy at path, written secondsAgo (negative) before now, with the
  // record a quit keeps of the settings file as it is now (the later quit's
  // generation the higher).
  bool keep(const QString& path, const QByteArray& bytes, int secondsAgo) {
    if (!write(path, CopyWithRecord(RecordOfSettingsFile(runs_.settingsFile(), 1000 + secondsAgo), bytes))) return false;
    const qint64 when = QDateTime::currentSecsSinceEpoch() + secondsAgo;
    const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
  }
  bool anotherVersion(const QString& file, const QByteArray& bytes, int variant) {
    const QByteArray mine = "version=" + DriverVersion().toLatin1();
    QByteArray other = bytes;
    switch (variant) {
      case 0:  // changed in place, the same file
        other.replace(mine, QByteArray("version=") + kOtherVersion);
        return write(file, other);
      case 1: {  // an editor's new file, renamed over it
        other.replace(mine, QByteArray("version=") + kOtherVersion);
        const QString saved = file + ".edited~";
        return write(saved, other) &&
               ::rename(QFile::encodeName(saved).constData(), QFile::encodeName(file).constData()) == 0;
      }
      case 2: {  // a newer version's own file, with values of its own, dropped in
        const QString dropped = runs_.path() + "/newer.dat";
        other.replace(mine, QByteArray("version=") + kOtherVersion);
        other.replace("name=Auto board 2", "name=a newer version's board");
        return write(dropped, other) &&
               ::rename(QFile::encodeName(dropped).constData(), QFile::encodeName(file).constData()) == 0;
      }
      default:  // garbage in its version
        other.replace(mine, "version=\x01\x7F garbage");
        return write(file, other);
    }
  }

  ServiceRuns& runs_;
  const Reference& reference_;
  std::mt19937& random_;
  std::unique_ptr<FileModesBindRoot> modesBind_;
};

// The damage of the seam between the quit's read and its write.
std::function<void()> g_betweenReadAndSave;
void DamageBetweenReadAndSave(const QString&) {
  if (g_betweenReadAndSave) std::exchange(g_betweenReadAndSave, nullptr)();
}

// The damages made while the service was stopped, after the last quit kept
// the settings beside the file, that leave a file still read as this
// build's settings (its version there): a group taken out (the last
// included), the file cut short. The service never leaves a file cut, so
// such a file is the user's word: it keeps its place, what the user chose
// is what a run on that file alone gives (what it lacks at its defaults),
// and the start's box names a file that holds the earlier values. Any
// other damage, and one made while the service runs, is no choice of the
// user's. The damaged file, empty where the cell is none of those.
QByteArray LeftOutByHand(const Cell& cell, const QByteArray& file) {
  if (cell.moment != Moment::BeforeTheStart) return QByteArray();
  QByteArray damaged;
  if (cell.kind == Kind::Cut) {
    damaged = file.left(cell.cut);
  } else if (cell.kind == Kind::GroupRemoved && cell.group != "COMMON") {
    const int at = HeaderAt(file, cell.group);
    damaged = file.left(at) + file.mid(GroupEnd(file, at));
  }
  return tessaly::settings::settingsVersionIn(damaged) == DriverVersion() ? damaged : QByteArray();
}

// Runs one cell: the damage at its moment, the quit, the next start; what
// broke the oracle, empty when nothing did. skipped: the damage could not
// be made here.
QStringList RunCell(const Cell& cell, const References& references, std::mt19937& random, bool* skipped) {
  const Reference& reference = references.plain;
  const QByteArray edited = LeftOutByHand(cell, reference.file);
  const bool byHand = !edited.isEmpty();
  Reference handEdit;
  if (byHand) handEdit = ReferenceRunOn([&](const ServiceRuns&) { return edited; });
  ServiceRuns runs;
  EXPECT_TRUE(WriteBytes(runs.settingsFile(), reference.file));
  Damages damages(runs, reference, random);
  const auto damage = [&] {
    if (!damages.apply(cell)) *skipped = true;
  };
  const bool copies = cell.kind == Kind::CopyCutInHalf || cell.kind == Kind::CopiesOfVersionsAndAges;
  const bool readable = cell.kind == Kind::MarkBeforeHeader || cell.kind == Kind::LineRunningIntoHeader;
  if (cell.moment == Moment::BeforeTheStart) {
    // Where the damage took the file's settings, they are what the last
    // quit kept beside it.
    if (!copies && !readable && !damages.keptBeside()) *skipped = true;
    damage();
  }
  const StartSeen first = runs.start();
  switch (cell.moment) {
    case Moment::BeforeTheStart:
      break;
    case Moment::WhileRunning:
      damage();
      // What reads the file while the service runs: a single key, the
      // language's code.
      GetConfigValue("COMMON/DUAL", QFile::encodeName(runs.settingsFile()).constData());
      GetLangInfo();
      break;
    case Moment::BeforeASave:
      damage();
      SaveConfigToFile();
      break;
    case Moment::BetweenTheQuitsReadAndWrite:
      g_betweenReadAndSave = damage;
      tessaly::settings::setBetweenReadAndSave(DamageBetweenReadAndSave);
      break;
  }
  runs.quit();
  tessaly::settings::setBetweenReadAndSave(nullptr);
  if (g_betweenReadAndSave) *skipped = true;  // the quit never saved
  g_betweenReadAndSave = nullptr;
  const StartSeen next = runs.start();
  std::vector<const Reference*> expected = {&reference};
  if (cell.moment == Moment::BeforeASave) expected = {&references.withASave, &reference};
  if (byHand) expected = {&handEdit};
  const QString code = byHand ? handEdit.language : CodeOf(cell.langtype);
  QStringList broken = Judge(expected, code, first, next, ReadBytes(runs.settingsFile()));
  if (byHand) {
    QStringList named;
    for (const QString& box : first.boxes) SpeaksLanguage(box, code, &named);
    bool earlierValuesNamed = false;
    for (const QString& name : named) {
      earlierValuesNamed = earlierValuesNamed || (QFileInfo(name).isFile() &&
                                                  LostFrom(ValuesOf(reference.file), ValuesOf(ReadBytes(name))).isEmpty());
    }
    if (!earlierValuesNamed) broken << "no box of the first start names the earlier values: " + first.boxes.join(" | ");
  }
  FlushDebugFile();
  return broken;
}

// ---- the table ----

bool LongSweep() { return qgetenv("TESSALY_SETTINGS_DAMAGE") == "all"; }

unsigned Seed() {
  bool ok = false;
  const unsigned seed = qEnvironmentVariableIntValue("TESSALY_SETTINGS_DAMAGE_SEED", &ok);
  return ok ? seed : 20260105u;
}

// The user's languages: two of lang.dat's (not the desktop locale's, so
// that one the start would fall back to is told apart), and the locale's.
std::vector<int> UsersLanguages() {
  const int locale = LanguageForCountry(GetLocalSystemCountry());
  return {locale == 10 ? 13 : 10, locale == 5 ? 8 : 5, 0};
}

std::vector<Cell> Table(const QByteArray& file, std::mt19937& random, const std::vector<int>& languages) {
  const bool all = LongSweep();
  const QStringList order = GroupsInOrder(file);
  QStringList groups = order;
  if (!all) groups = QStringList{order.first(), "COMMON", "LANGUAGE", "PointInfo0", "Auto2", order.last()};
  std::vector<Cell> cells;
  const auto add = [&](Cell cell, const QString& what) {
    cell.langtype = languages[random() % languages.size()];
    cell.what = QString("%1 %2, lang %3").arg(what, NameOf(cell.moment)).arg(cell.langtype);
    cells.push_back(cell);
  };
  for (Moment moment : kMoments) {
    for (const QString& group : groups) {
      for (int cut : CutsIn(file, group))
        add(CellOf(Kind::Cut, moment, group, cut), QString("cut at %1 (%2)").arg(cut).arg(group));
      add(CellOf(Kind::GroupRemoved, moment, group), "group " + group + " removed");
      const auto variants = [&](const std::vector<Mark>& list, Kind kind, const char* where) {
        if (all) {
          for (size_t v = 0; v < list.size(); ++v)
            add(CellOf(kind, moment, group, 0, static_cast<int>(v)),
                QString("%1 %2 [%3]").arg(list[v].name, where, group));
        } else {
          const int v = static_cast<int>(random() % list.size());
          add(CellOf(kind, moment, group, 0, v),
              QString("%1 %2 [%3]").arg(list[static_cast<size_t>(v)].name, where, group));
        }
      };
      variants(Marks(), Kind::MarkBeforeHeader, "before");
      variants(LinesRunningOn(), Kind::LineRunningIntoHeader, "before");
    }
    if (all) {
      for (int cut = 0; cut < file.size(); cut += 64)
        add(CellOf(Kind::Cut, moment, QString(), cut), QString("cut at %1").arg(cut));
    }
    add(CellOf(Kind::Emptied, moment), "emptied");
    add(CellOf(Kind::Removed, moment), "removed");
    add(CellOf(Kind::Folder, moment), "a folder in its place");
    add(CellOf(Kind::Fifo, moment), "a FIFO in its place");
    add(CellOf(Kind::LinkToNothing, moment), "a link to nothing in its place");
    add(CellOf(Kind::Unreadable, moment), "mode 000");
    add(CellOf(Kind::Garbage, moment), "garbage in its place");
    // A shipped settings file of another version stops the start by design.
    if (moment != Moment::BeforeTheStart) {
      const char* const versions[] = {"another version in place", "another version by an editor's new file",
                                      "a newer version's file dropped in", "garbage in its version"};
      for (int v = 0; v < 4; ++v) add(CellOf(Kind::AnotherVersion, moment, QString(), 0, v), versions[v]);
    }
  }
  // Copies are read by a start only.
  add(CellOf(Kind::CopyCutInHalf, Moment::BeforeTheStart), "the newest copy cut in half");
  add(CellOf(Kind::CopiesOfVersionsAndAges, Moment::BeforeTheStart), "copies of another version and of another age");
  return cells;
}

class SettingsDamagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureApplication(); }
  void TearDown() override { kInitial.restore(); }
  LanguageScope language_;
};

// The enumeration: every cell of the table against the one oracle.
TEST_F(SettingsDamagesTest, EveryValueTheUserChoseOutlivesEveryDamageAtEveryMoment) {
  const unsigned seed = Seed();
  std::mt19937 random(seed);
  const std::vector<int> languages = UsersLanguages();
  std::map<int, References> references;
  for (int langtype : languages) {
    references[langtype] = {ReferenceRun(langtype), ReferenceRun(langtype, true)};
    ASSERT_FALSE(references[langtype].plain.file.isEmpty());
    ASSERT_EQ(references[langtype].plain.language, CodeOf(langtype));
  }
  const std::vector<Cell> cells = Table(references.begin()->second.plain.file, random, languages);
  QStringList failures;
  QStringList unavailable;
  for (const Cell& cell : cells) {
    bool skipped = false;
    const QStringList broken = RunCell(cell, references[cell.langtype], random, &skipped);
    if (skipped) unavailable << cell.what;
    if (!broken.isEmpty()) failures << cell.what + ": " + broken.join("; ");
  }
  std::cout << cells.size() << " cells, seed " << seed << (LongSweep() ? ", every group and cut" : "") << "\n";
  EXPECT_TRUE(unavailable.isEmpty()) << "damages not made: " << unavailable.join("\n").toStdString();
  EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << cells.size() << " cells (seed " << seed << "):\n"
                                  << failures.join("\n").toStdString();
}

// The one judgement of a copy: a start whose settings file is missing
// takes the latest copy (its record's generation) that holds this build's
// settings whole (its version, every key every settings file holds, its
// last line whole), and says so; every other copy is named. A settings
// file that is there is judged by the copy's record, never by its shape or
// time, and no box says it was cut: one as the quit left it gives way to
// the copy with the later settings, which its box names; one changed after
// the copy was kept keeps its place, and where it lost a group or a key
// (the last included) of those it held one box names them and the copy
// with the earlier values. Each copy is told from the others by its Auto2
// board's name.
// The record a failed quit keeps in its copy of the settings file it saw
// (fileThen; null: none was there).
SettingsFileRecord RecordThen(const ServiceRuns& runs, const std::function<QByteArray()>& fileThen, int generation) {
  const QString then = runs.path() + "/then.dat";
  QFile::remove(then);
  if (fileThen) {
    EXPECT_TRUE(WriteBytes(then, fileThen()));
  }
  return RecordOfSettingsFile(then, generation);
}

TEST_F(SettingsDamagesTest, TheNewestWholeCopyOfThisBuildIsTakenAndEveryOtherOneNamed) {
  const Reference reference = ReferenceRun(0);
  const QByteArray whole = reference.file;
  const auto named = [&](const char* board) {
    QByteArray bytes = whole;
    return bytes.replace("name=Auto board 2", QByteArray("name=") + board);
  };
  const auto cutAtALineEnd = [](const QByteArray& bytes) {
    return bytes.left(bytes.lastIndexOf('\n', bytes.lastIndexOf('\n', bytes.size() - 2) - 1) + 1);
  };
  const QByteArray versionLine = "version=" + DriverVersion().toLatin1();
  // The default file, and the same as its first quit wrote it, with a board
  // named in the copy.
  QByteArray defaults;
  QByteArray defaultsQuit;
  {
    ServiceRuns runs;
    {
      SettingsScope globals;
      ASSERT_EQ(SetConfigInfo(QFile::encodeName(runs.settingsFile()).constData()), 0);
    }
    defaults = ReadBytes(runs.settingsFile());
    ASSERT_EQ(runs.start().load, 0);
    ASSERT_TRUE(runs.quit());
    defaultsQuit = ReadBytes(runs.settingsFile());
    ASSERT_TRUE(defaultsQuit.contains("[Auto2]\nname=\n"));
    defaultsQuit.replace("[Auto2]\nname=\n", "[Auto2]\nname=beside\n");
  }
  const auto withoutGroup = [](const QByteArray& bytes, const QString& group) {
    const int at = HeaderAt(bytes, group);
    return bytes.left(at) + bytes.mid(GroupEnd(bytes, at));
  };
  enum Place { Beside, Home, State };
  struct Copy {
    Place place;
    QByteArray bytes;
    int secondsAgo;
  };
  struct Case {
    const char* what;
    std::function<QByteArray()> file;  // null: no file
    std::vector<Copy> copies;
    const char* board;  // Auto2/name in use after the start; null: the file's own
    int told;           // the text saying what was taken or left: 1041, 1042, 1080; 0 none
    int namedCopies;    // copies named (1040)
    int fileSecondsAgo = 0;  // when the file was last written
    // The settings file as the failed quits that kept the copies left it
    // (their record); null: missing.
    std::function<QByteArray()> fileThen = nullptr;
  };
  const std::vector<Case> cases = {
      {"the newer of two, in the home folder",
       nullptr,
       {{Beside, named("beside"), 200}, {Home, named("home"), 100}},
       "home",
       1042,
       1},
      {"the newer of two, beside the file",
       nullptr,
       {{Beside, named("beside"), 100}, {Home, named("home"), 200}},
       "beside",
       1042,
       1},
      {"a newer copy of another version",
       nullptr,
       {{Beside, named("beside"), 200},
        {State, named("other").replace(versionLine, QByteArray("version=") + kOtherVersion), 100}},
       "beside",
       1042,
       1},
      {"a newer copy cut in half",
       nullptr,
       {{Beside, named("beside"), 200}, {Home, named("home").left(whole.size() / 2), 100}},
       "beside",
       1042,
       1},
      {"a newer copy that lost a key",
       nullptr,
       {{Beside, named("beside"), 200}, {Home, named("home").replace("\nport=", "\nlostport="), 100}},
       "beside",
       1042,
       1},
      {"only a copy cut in half", nullptr, {{Beside, named("beside").left(whole.size() / 2), 100}}, "", 0, 1},
      // As the quit that kept the copy left it (its record says so),
      // whatever its shape or time: the copy holds the later settings and
      // takes its place, and its box names it.
      {"a file the quit left of its version line alone",
       [&] { return "[COMMON]\n" + versionLine + "\n"; },
       {{Beside, named("beside"), 100}},
       "beside",
       0,
       1,
       200,
       [&] { return "[COMMON]\n" + versionLine + "\n"; }},
      {"a file the quit left of half its groups",
       [&] { return named("file").left(whole.indexOf("\n[PATH]") + 1); },
       {{Beside, named("beside"), 100}},
       "beside",
       0,
       1,
       200,
       [&] { return named("file").left(whole.indexOf("\n[PATH]") + 1); }},
      {"a file the quit left without its last line",
       [&] { return cutAtALineEnd(named("file")); },
       {{Beside, named("beside"), 100}},
       "beside",
       0,
       1,
       200,
       [&] { return cutAtALineEnd(named("file")); }},
      {"a file the quit left, newer than the copy",
       [&] { return named("file"); },
       {{Beside, named("beside"), 100}},
       "beside",
       0,
       1,
       0,
       [&] { return named("file"); }},
      // Changed since, whole: the user's word; the copy is named.
      {"a whole file", [&] { return named("file"); }, {{Beside, named("beside"), 100}}, "file", 0, 1, 0,
       [&] { return named("then"); }},
      // The first run's quit could not save the default file.
      {"the default file no quit wrote yet", [&] { return defaults; }, {{Beside, defaultsQuit, 100}}, "beside", 0, 1,
       0, [&] { return defaults; }},
      // Changed after the copy was kept: the user's word, it keeps its place.
      {"a group a quit writes taken out", [&] { return withoutGroup(named("file"), "BoardScreen2"); },
       {{Beside, named("beside"), 100}}, "file", 1080, 0, 0, [&] { return named("file"); }},
      {"one key taken out", [&] { return named("file").replace("\ndoubleclick=", "\n;doubleclick="); },
       {{Beside, named("beside"), 100}}, "file", 1080, 0, 0, [&] { return named("file"); }},
      {"the last line taken out", [&] { return cutAtALineEnd(named("file")); }, {{Beside, named("beside"), 100}},
       "file", 1080, 0, 0, [&] { return named("file"); }},
      {"the last group taken out", [&] { return named("file").left(whole.lastIndexOf("\n[") + 1); },
       {{Beside, named("beside"), 100}}, "file", 1080, 0, 0, [&] { return named("file"); }},
      {"all but the version line taken out", [&] { return "[COMMON]\n" + versionLine + "\n"; },
       {{Beside, named("beside"), 100}}, "", 1080, 0, 0, [&] { return named("file"); }},
      {"the final newline taken out", [&] { return named("file").chopped(1); }, {{Beside, named("beside"), 100}},
       "file", 0, 1, 0, [&] { return named("file"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceRuns runs;
    if (c.file) {
      EXPECT_TRUE(WriteBytes(runs.settingsFile(), c.file()));
      const qint64 when = QDateTime::currentSecsSinceEpoch() - c.fileSecondsAgo;
      const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
      if (c.fileSecondsAgo > 0) {
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(runs.settingsFile()).constData(), times, 0), 0);
      }
    }
    for (const Copy& copy : c.copies) {
      const QString at = copy.place == Beside ? runs.beside() : copy.place == Home ? runs.inHome() : runs.inState();
      // The later quit's copy has the higher generation.
      EXPECT_TRUE(WriteBytes(at, CopyWithRecord(RecordThen(runs, c.fileThen, 1000 - copy.secondsAgo), copy.bytes)));
      const qint64 when = QDateTime::currentSecsSinceEpoch() - copy.secondsAgo;
      const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(at).constData(), times, 0), 0);
    }
    const StartSeen seen = runs.start();
    ASSERT_EQ(seen.load, 0);
    if (c.board != nullptr) {
      EXPECT_STREQ(g_stAutoCalInfo[1].SN, c.board);
    } else {
      EXPECT_STREQ(g_stAutoCalInfo[1].SN, c.file().contains("name=file\n") ? "file" : "");
    }
    int told = 0;
    int namedCopies = 0;
    for (const QString& box : seen.boxes) {
      for (int id : {1041, 1042, 1080}) {
        const QString start = LocalTextIn(id, CodeOf(0)).section("%1", 0, 0);
        if (box.startsWith(start)) told = id;
      }
      if (box.startsWith(LocalTextIn(1040, CodeOf(0)).section("%1", 0, 0))) ++namedCopies;
    }
    EXPECT_EQ(told, c.told) << seen.boxes.join("\n").toStdString();
    EXPECT_EQ(namedCopies, c.namedCopies) << seen.boxes.join("\n").toStdString();
    const QStringList setAside = QDir(runs.config()).entryList({"serverconfig.dat.unreadable-*"}, QDir::Files);
    const bool fileSetAside = c.told == 1041;
    EXPECT_EQ(setAside.size(), fileSetAside ? 1 : 0);
    if (fileSetAside && setAside.size() == 1) {
      EXPECT_EQ(ReadBytes(runs.config() + "/" + setAside.first()), c.file());
    }
  }
}

// The one box of a settings file beside a whole copy, in each of lang.dat's
// languages: a file without a group, changed after the copy was kept,
// keeps its place and its box names the group and the copy; the same file
// as the quit that kept the copy left it (its record says so, whatever the
// times say) gives way to the copy, and the box names the copy with the
// last run's settings. What the service recorded decides, never the file's
// shape or time; no box says it was cut.
TEST_F(SettingsDamagesTest, TheBoxOfAFileBesideACopySaysWhatHappenedInTheUsersLanguage) {
  for (int langtype = 1; langtype <= 13; ++langtype) {
    const Reference reference = ReferenceRun(langtype);
    const QString code = CodeOf(langtype);
    SCOPED_TRACE(code.toStdString());
    ASSERT_EQ(reference.language, code);
    const QByteArray whole = reference.file;
    const int at = HeaderAt(whole, "PSPARAM");
    ASSERT_GE(at, 0);
    const QByteArray leftOut = whole.left(at) + whole.mid(GroupEnd(whole, at));
    for (const bool changedAfter : {true, false}) {
      const QByteArray& file = leftOut;
      SCOPED_TRACE(changedAfter ? "a group left out after the copy" : "as the quit left it");
      ServiceRuns runs;
      EXPECT_TRUE(WriteBytes(runs.settingsFile(), changedAfter ? whole : file));
      EXPECT_TRUE(WriteBytes(runs.beside(), CopyWithRecord(RecordOfSettingsFile(runs.settingsFile(), 1), whole)));
      EXPECT_TRUE(WriteBytes(runs.settingsFile(), file));
      const qint64 now = QDateTime::currentSecsSinceEpoch();
      for (const auto& [path, ago] : {std::make_pair(runs.beside(), 60), std::make_pair(runs.settingsFile(), changedAfter ? 0 : 120)}) {
        const struct timespec times[2] = {{static_cast<time_t>(now - ago), 0}, {static_cast<time_t>(now - ago), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
      }
      const StartSeen seen = runs.start();
      ASSERT_EQ(seen.load, 0);
      const QDir config(runs.config());
      const QStringList dated = config.entryList({"serverconfig.dat.not-saved-*"}, QDir::Files);
      ASSERT_EQ(dated.size(), 1) << seen.boxes.join(" | ").toStdString();
      EXPECT_TRUE(config.entryList({"serverconfig.dat.unreadable*"}, QDir::Files).isEmpty());
      const QString copy = config.filePath(dated.first());
      const QString expected =
          changedAfter ? LocalTextIn(1080, code).arg("[PSPARAM]", copy) : LocalTextIn(1040, code).arg(copy);
      EXPECT_EQ(seen.boxes, QStringList{expected});
      EXPECT_EQ(SettingsInCopy(ReadBytes(copy)), whole);
      EXPECT_EQ(ReadBytes(runs.settingsFile()), changedAfter ? file : whole);
    }
  }
}

}  // namespace
