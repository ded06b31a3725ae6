#pragma once
// The INI files of the service (serverconfig.dat and its factory copy,
// the data files, the board information files) through QSettings,
// without QSettings ever opening them.
//
// QSettings opens its file itself, with a plain open that waits on a pipe
// for good, and saves through a new file renamed over whatever a link leads
// to (a device node included). Here the file is read through the checked
// open of Base/FileAccess into a private copy, in a folder of this process's
// own; QSettings works on that copy; a save writes the copy's bytes back
// through replaceFile, which replaces only a regular file. Whether a save
// failed is what that write says: QSettings' own status, which also counts
// lines its reader did not understand (a UTF-8 byte-order mark), is not.
//
// The copies read only are kept while their file stays the same (same inode,
// size and times), so that reading text after text costs a look at the file,
// not a copy.
//
// The copy is the file as the INI reader is to read it: what shows blank
// at the start of a line (a byte-order mark where two files were joined, a
// zero-width or no-break space, a Unicode line separator, a control
// character, a byte that is no UTF-8, a Hangul filler or the blank Braille
// pattern) is dropped, before a key as before a header, and logged; a
// group header is known by its shape alone (its text ends in "]" after a
// "[" with no "=" before it), and whatever stands before its "[" is
// dropped and logged; so that a header opens its group instead of being
// skipped, its keys read into the group before it, and a key is named by
// its own letters. A line whose text begins with "[" but goes on past its
// "]" is no header: it is dropped whole and logged, and the keys after it
// stay in their group. A line that would run on into a header (its line
// end escaped, a quote left open) ends where it stands.
//
// The settings file (serverconfig.dat) is no settings file to the start-up
// without COMMON/version. The last one read or saved whole is held (the
// start-up reads it before anything writes it); a read that has lost keys
// the held one holds (cut while the service ran, emptied, removed, its name
// taken by something else), or holds another version (which this build's
// next start would refuse), is not held in its place: the reader reads the
// settings held, as the file's writers write them.
// A save lays its keys over what another writer saved only where that file
// still holds whole what the copy holds: one that has lost its settings
// since (emptied, cut, a group or a key taken out, removed, its name taken
// by something else) is written whole from the held settings with the keys
// set, never with those keys alone; so is one that holds another version.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "Base/FileAccess.h"
#include "Settings/SettingsCodec.h"

namespace tessaly::settings {

class IniFile {
 public:
  enum Access {
    ReadOnly,   // nothing is set (the copy may be shared)
    ReadWrite,  // a copy of its own, written back by save()
  };
  IniFile(const QString& path, Codec codec, Access access = ReadOnly);
  // What taken holds, as the file at path (read only): a file taken once
  // (files::takeFile) is judged and read from the same bytes, never from
  // its name again.
  IniFile(const QString& path, const files::TakenFile& taken, Codec codec);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  QSettings& settings() const { return *settings_; }
  QSettings* operator->() const { return settings_.get(); }

  // What the read found: Regular (read); Missing (read as empty); Refused
  // (not a regular file, a link to nothing, or larger than
  // kMaxConfigFileBytes) or Failed (not readable), both read as empty and
  // logged at level 3 with the file's name.
  files::Found found() const { return found_; }
  QString why() const { return why_; }
  // Why the settings reader refuses what is at the name: the reason of a
  // Refused or Failed read, or for a settings file read without a version
  // "has no readable version (empty or damaged)"; empty when it is read,
  // or nothing is there.
  QString refusal() const;
  // Why a regular file that is there was not read: no private copy of it
  // could be made (no folder for the copies, a copy that cannot be
  // written); it then reads as empty, is no refusal of the file (it has
  // lost nothing) and is never saved over. Empty when it was read, or
  // nothing was there to read.
  const QString& notRead() const { return notRead_; }
  const QString& path() const { return path_; }

  // Writes what was set into the file. A file that another writer saved
  // since it was read is read again first and the keys set here are laid
  // over it, as QSettings does, unless it has lost since what the copy holds
  // (its version, a group, a key, the end of its last line; for a settings
  // file, the version it holds: the copy, for a settings file the held
  // settings, is written whole). Nothing is
  // written when nothing changed (a missing file stays missing). False, with
  // why, when the file was refused or unreadable at the read or now (it is
  // never replaced by keys alone), or cannot be replaced (not writable, a
  // full disk).
  bool save(QString* why = nullptr);
  // The file as a save writes it: the bytes read with the keys set here.
  QByteArray contents();
  // For the settings file: what was set here, which the file did not take
  // (a save that failed calls it; a writer that leaves a missing file
  // missing calls it instead of save), is held with the settings as the
  // user's choice: every later reader and writer of the file takes it
  // (laid over what it read) until a save writes it.
  void holdUnsaved();

 // One private copy, shared by the readers of an unchanged file.
  struct Copy;

 private:
  void writeCopy(const QByteArray& bytes, bool newTime);
  QByteArray readableRead() const;
  void settleOnWhatWasRead();
  void useSettings();
  void judgeSettingsFile(bool freshlyRead);
  void useOwnCopy(const QByteArray& readable);
  void layUnsaved();
  void unsavedWritten();
  bool copyHoldsVersion() const;
  QStringList keysIn(const QByteArray& readable) const;
  QString lossSince(const QByteArray& whole, const QByteArray& now) const;

  QString path_;
  Codec codec_;
  Access access_;
  files::Found found_ = files::Found::Missing;
  QString why_;
  QString notRead_;
  bool settingsFile_ = false;
  bool lostVersion_ = false;  // a settings file read without a version
  QByteArray read_;  // the file's bytes as last read
  QByteArray before_;  // a settings file's writer: its copy before anything was set
  unsigned long long unsavedGeneration_ = 0;  // the unsaved settings laid over it
  std::shared_ptr<Copy> copy_;
  std::unique_ptr<QSettings> settings_;
};

// The folder of the private copies (made on first use; empty when none can
// be made, and then every file is not read and no save is done). It is
// "tessaly-settings-" and 32 hexadecimal digits, made by the file gate
// (files::makePrivateFolder) in the runtime folder (else /dev/shm, else the
// temporary folder), in the first of them where no other user can move it
// away (a runtime folder that is a link another user may change, or another
// user's folder, is passed over) and whose name leaves room for the copies'
// names within what the system takes (a runtime folder of a name thousands
// of bytes long is passed over); the first file a start reads (the settings' language,
// for the single-instance check's warning) makes it. The process removes it at its end;
// one that a killed run left is removed by the next start that makes its
// own folder beside it: a folder is taken for an ended run's only when it is
// this user's own (never through a link) and its owner mark, locked by its
// process while that runs, can be locked.
QString privateCopyFolder();

// The next read of the settings file at path (the settings load's) is what
// the service holds from then on, whatever was held before (the file the
// load found, since replaced by defaults or by a copy the last quit kept).
void holdNextRead(const QString& path);
// A start begins: it judges the settings files as they are, whatever this
// process held before.
void forgetHeldSettings();
// The settings in bytes (a copy the last run kept where its settings file
// could not be saved) are the user's choices that the settings file at path
// has not taken: every value of them that differs from what the file holds
// is held as not saved yet (IniFile::holdUnsaved).
void holdChoicesOf(const QString& path, const QByteArray& bytes);

// COMMON/version of the settings file bytes hold, read as the settings
// load reads it; empty when it holds none.
QString settingsVersionIn(const QByteArray& bytes);
// The keys ("GROUP/key") of the settings file bytes hold, read as the
// settings load reads them.
QStringList settingsKeysIn(const QByteArray& bytes);
// The same keys in the order their lines stand in bytes (a key written
// twice where it first stands).
QStringList settingsKeysInOrder(const QByteArray& bytes);
// Each line of bytes that sets a key, in order: its group (empty or
// "General" for the general group), the key as the INI reader names it
// ("GROUP/key", the name alone in the general group) and the line trimmed.
// Headers, comments and lines without a name are passed over.
void forEachKeyLine(const QByteArray& bytes,
                    const std::function<void(const QString& group, const QString& key, const QByteArray& line)>& visit);
// The keys of expected that held lacks, as a log line counts and names them
// ("2 of the 830 keys (LAN/port, TUIO/IP)"); empty when held has them all.
QString keysLacking(const QStringList& held, const QStringList& expected);

// For tests: called by every save with the file's name before it looks at
// the file again, where another writer may have changed it since this one
// read it (the quit's read and its write); null calls nothing.
void setBetweenReadAndSave(void (*hook)(const QString& path));

}  // namespace tessaly::settings
