#pragma once
// Which settings a start uses, and what it tells, where a quit could not
// save the settings file and kept them elsewhere: one decision, taken from
// what that quit recorded, never from file times, shapes or names alone.
//
// The quit that cannot replace the settings file keeps the settings whole
// in a copy (RecordSettingsNotSaved) and writes at the copy's head, in
// comment lines the settings reader skips, what the settings file it could
// not replace was: there (its size, time, inode, device, the digest of its
// bytes and the keys it held), missing, or unreadable. The next start
// compares the settings file with that record and reads its row of the
// table below. A copy of an older build carries no record: it is named,
// never preferred over a file that is there.
//
//   the settings file now        folder takes a file   folder cannot (read-only, full)
//   ---------------------------  --------------------  -------------------------------
//   fresh (missing, unreadable:  the copy takes its    the copy's values held over it,
//     made now from defaults)    place; 1042 (1041     the copy in use; the folder box
//                                with it set aside)    (1050, 1051) names it
//   as the quit left it          the copy takes its    the copy in use; the folder box
//     (the recorded digest)      place; 1040 names it  (1050, 1051) names it
//   holds the copy's settings    the file; 1040 (1041  the file; the folder box names
//     (an earlier start's take)  with one set aside)   the copy
//   changed since (other bytes,  the file; 1080 lists  the file; 1080 lists what it
//     or there where the quit    what it lost of what  lost, else the folder box names
//     found none)                the quit saw, else    the copy
//                                1040 names the copy
//   beside a copy with no        the file; 1040 names  the file; the folder box names
//     record (older build)       the copy              the copy
//   the same bytes as a copy     the file; nothing     the file; nothing told, the
//     with no record             told, the copy left   copy left (it holds nothing else)
//
// A run whose working folder was refused ran on the shipped folder's
// settings: its copy holds those with the run's changes, and its record
// names the keys the run changed (what the quit would write against what
// the run started from). That copy never takes the file's place: only the
// keys it names are put over the settings file, whatever its state (the
// user's own values, a calibration among them, are kept); one box says so
// and names the copy. A start whose working folder is still refused holds
// those keys over the shipped folder's values, and its quit keeps them
// with its own changes, for the folder's next start.
//
//   the settings file now        folder takes a file   folder cannot (refused too)
//   ---------------------------  --------------------  -------------------------------
//   fresh, as the quit left it,  the run's keys over   the run's keys held over it,
//     holds the copy, changed    the file; 1134 names  the copy in use (the refusal's
//     since                      them and the copy     box names it again)
//
// Which entries are the service's own copies: at each place's name (and
// the names of the user's own beside it) only a regular file of the user's
// with this one name; another user's entry, a link, or a file with other
// names (anyone who may reach it can have made them) is never opened, but
// logged and left as it is. Of several copies the one with the highest
// generation the records give is judged (each quit writes one more than
// the highest its start found); the others are named.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Base/FileAccess.h"

// What the settings file is now, against the record the judged copy holds.
enum class SettingsFileNow {
  Fresh,            // missing or unreadable at this start, made from the defaults
  AsTheQuitLeftIt,  // the bytes the record gives
  HoldsTheCopy,     // the copy's own settings (a start took it before)
  ChangedSince,     // anything else (the user's word after the quit)
  Unrecorded,       // the copy holds no record: an older build kept it
  SameAsUnrecorded, // the bytes of a copy with no record: it holds nothing else
};
// What the copy holds: the run's settings whole, or (a run on the shipped
// folder's settings in place of a refused working folder) the keys the run
// changed, with values of the shipped folder beside them.
enum class SettingsCopyHolds { TheRunsSettings, TheRunsChanges };
// Whether the working folder takes a settings file now (a refused one
// takes nothing: the run saves nothing into the folder it uses instead).
enum class SettingsFolderNow { TakesAFile, TakesNothing };
// Which settings the start runs on.
enum class StartUses {
  TheFile,              // the settings file as it is
  TheCopyInTheFilesPlace,  // the copy replaces the settings file
  TheCopyOverTheFile,   // the copy's values held over the file (SettingsCopyInUse)
  TheRunsChangesOverTheFile,  // only the keys the run changed, held over the file
};
// What the start's boxes say of the copy.
enum class StartTells {
  CopyTookThePlace,     // 1042, or 1041 naming the file set aside
  CopyKept,             // 1040 (1041 where a file set aside is still untold)
  CopyInUse,            // the folder box, 1050 or 1051
  EarlierValues,        // 1080 with what the file lost, else the copy is named
  NamedByTheFolderBox,  // among the copies the folder box names
  Nothing,              // the copy is left as it is, and logged
  RunsChangesTaken,     // 1134 lists the keys the run changed, names the copy
};
struct StartSettingsRow {
  SettingsCopyHolds copy;
  SettingsFileNow file;
  SettingsFolderNow folder;
  StartUses uses;
  StartTells tells;
};
// The tables above, as data: every triple of copy, file and folder that
// a record can give once (a copy of the run's changes always holds a
// record).
extern const StartSettingsRow kStartSettingsTable[20];
// Its row for copy, file and folder.
const StartSettingsRow& StartSettingsFor(SettingsCopyHolds copy, SettingsFileNow file, SettingsFolderNow folder);

// What a copy's record says of the settings file the quit could not
// replace.
struct SettingsFileRecord {
  enum class State { None, There, Missing, Unreadable };
  State state = State::None;  // None: the copy holds no record
  qint64 size = -1;
  qint64 modifiedNs = -1;
  quint64 inode = 0;
  quint64 device = 0;
  QByteArray digest;  // SHA-256 of its bytes, in hex
  QStringList keys;   // "GROUP/key" it held, in order
  int generation = 0;
  // A run on the shipped folder's settings: the keys it changed ("GROUP/key").
  SettingsCopyHolds holds = SettingsCopyHolds::TheRunsSettings;
  QStringList changed;
};
// The record of the settings file at path as it is now (read through the
// file gate), with generation.
SettingsFileRecord RecordOfSettingsFile(const QString& path, int generation);
// The bytes of a copy: record's lines, then settings.
QByteArray CopyWithRecord(const SettingsFileRecord& record, const QByteArray& settings);
// The record at a copy's head (State::None where it holds none) and the
// settings that follow it.
SettingsFileRecord RecordInCopy(const QByteArray& copy);
QByteArray SettingsInCopy(const QByteArray& copy);
// The digest a record keeps of bytes.
QByteArray SettingsDigest(const QByteArray& bytes);

// A quit whose settings could not be saved (why: what the settings file
// is or what failed; settings: the file as the save would have written it):
// the settings are kept, with the record of the settings file, in the
// first place that takes them: beside the file
// ("serverconfig.dat.not-saved"), the home folder (the same name; HOME, else
// the password database's), the user's state folder and the runtime folder
// ("tessaly-serverconfig.dat.not-saved"). A name there that is not the
// user's own record is passed over; where no place takes the record at its
// name, it goes beside a name passed over under a name of the user's own
// (the place's name, a dot and twelve letters and digits no one can
// foresee). The state folder, and ~/.local above it, are made for the
// user alone where missing. The home, state and runtime folders are places
// only where no other user may move or reach what the service keeps there
// (files::placeOfOwnThings), and a copy there is for the user alone. Where
// no copy can be kept, an empty file in the first place that takes one (a
// full disk still does) makes the next start tell the user that they were
// lost. The failure and where the
// settings are go to the standard error as well as the log (which may be
// on the same disk).
// runsChanges: for a run on the shipped folder's settings in place of a
// refused working folder, the keys it changed (the copy's record names
// them, and only they are taken back); null where the settings are the
// run's whole.
void RecordSettingsNotSaved(const QString& settingsFile, const QString& why, const QByteArray& settings,
                            const QStringList* runsChanges = nullptr);
// The keys of the copy in use that the run it came from changed, which
// this run holds over its file (a run whose working folder is still
// refused): its quit counts them among its own changes.
QStringList RunsChangesInUse();
// Where a quit of this run would keep the settings it could not save in
// settingsFolder, judged now as that quit judges (the same places in the
// same order, each folder asked to take a settings file's worth of bytes,
// the same name of the user's own beside a place another user holds): the
// file a box names as the one that will hold them; empty where no place
// would take a copy (the settings would be lost).
QString WhereAQuitKeepsTheSettings(const QString& settingsFolder);
// The name of that file beside the settings file in folder.
QString SettingsNotSavedMarker(const QString& folder);
// The places a quit keeps them in, in its order (each folder once).
QStringList SettingsLossRecordPlaces(const QString& settingsFolder);

// The judgements of the settings a quit kept, against this build's version
// driver. LackOfWholeCopy: what a kept copy lacks of the settings whole
// (empty when nothing). LeftOutBeside: of the keys heldThen (those the
// record says the file held when the quit kept the copy), what a settings
// file lacks now that the copy holds, in the order the copy's lines stand
// ("[GROUP]" for a whole group, else "GROUP/key"): what the user's file
// lost since.
QString LackOfWholeCopy(const QByteArray& copy, const QString& driver);
QStringList LeftOutBeside(const QByteArray& file, const QByteArray& copy, const QStringList& heldThen);

// The settings load's decision (ReadCfgValue), before it reads the file:
// the copies the last quits kept are looked at, the judged one's row read
// (fresh: this start found the settings file missing or unreadable and
// made it from the defaults), and done: the copy put in the file's place,
// or its values held over the file's. taken is the settings file as the
// load took it (files::takeFile): judged from it, replaced only while the
// name still holds it, and then what the name holds.
void ChooseStartSettings(const QString& settingsFile, const QString& driver, bool fresh,
                         tessaly::files::TakenFile& taken);
// Only looks at what the last quits kept beside settingsFolder (a start on
// the defaults, with no settings file): every copy is named.
void LookAtWhatTheQuitsKept(const QString& settingsFolder);
// The boxes of the last decision, after the load (in the language it
// read), and of a settings file set aside and a language file replaced.
// A copy, a settings file and a language file set aside take their dated
// names only once the user has seen the box that gave them: a quit while
// it is up leaves them for the next start to tell again.
void TellStartSettings();
// The copy of this build that holds the settings whole with the highest
// generation beside settingsFolder, for the box of a shipped file of
// another version; empty when none is.
QString LatestWholeCopyOfThisBuild(const QString& settingsFolder, const QString& driver);

// Where the working folder cannot take a settings file (it cannot be
// written, its disk is full) and the start holds a copy's values over the
// file's: that copy, which the start's box about the folder names (the
// quit keeps them in such a copy again, in place of that one); empty when
// none is.
QString SettingsCopyInUse();
// What the last quits could not save that the start's one box about a
// folder that cannot take the settings tells (the start leaves it to that
// box, where it would have shown texts 1040 or 882): the copies of the
// user's other than the one in use, by the names they take once told, and
// whether a quit kept no copy at all.
struct SettingsLossUntold {
  QStringList copies;
  bool lost = false;
};
SettingsLossUntold SettingsLossForTheFolderBox();
// That box was seen: each copy takes the name it gave, the records that the
// settings were lost are removed.
void SettingsLossToldWithTheFolder();
// The quit saved the settings file: the copy in use holds nothing the file
// lacks now, and is removed.
void SettingsCopyInUseSaved();
