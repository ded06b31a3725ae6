#pragma once
// One running service per user and display, and one per application folder.
//
// For as long as it runs the service holds:
//  - a name in the abstract socket namespace made of its user and its
//    display ("tessaly/<uid>/<display>", a listening socket): nothing done
//    to a file system takes it away, so a runtime folder deleted, emptied,
//    replaced or made read-only under the running service leaves it held;
//    a holder of another user (a name taken to keep this user's service
//    out) does not refuse a start;
//  - an exclusive lock (flock) on "Tessaly-<display>.lock" ("Tessaly.lock"
//    with no display) in the user's runtime folder ($XDG_RUNTIME_DIR where a
//    file can be made in it and no other user can reach it, else a private
//    folder "tessaly-<uid>" in the temporary folder, else in /tmp, the
//    first of them no other user can reach: files::placeOfOwnThings): the
//    abstract names are a network namespace's own, and this reaches a
//    service started in another one;
//  - a lock on the application folder itself: two starts from one
//    application folder that see different runtime folders (or are made by
//    different users) would otherwise both run, share the logs and scan the
//    same boards. The folder is locked through a descriptor opened for
//    reading, so the lock holds on a read-only installation too, and nothing
//    is written into the folder for it.
// The display is one name for all its spellings (":1", ":1.0", "unix:1").
// The kernel drops all three when the process ends, however it ends, so a
// second start sees exactly the running instance: no other program is taken
// for one, and no stale file blocks a start.
//
// From its quit's first step (or its first termination signal) the holder
// marks the lock file as quitting ("quitting <pid>\n"; the next holder
// empties it). A start refused by any of the three asks the same question of
// the process that holds what refused it (the name's listener, as the kernel
// tells a connection; a lock's taker, from the kernel's table of locks),
// wherever that run's runtime folder is: has it been sent a signal that
// ends it and not taken it yet, does its own lock file, found among its
// descriptors, hold its mark, or has its end begun (or has it gone)? Where
// the kernel names no process of this user, the lock file of the start's own
// runtime folder, held by another run, answers with its mark. No start is
// refused on one look: the run may end between a try and the look, so a
// start is refused only when the run it saw running still holds what
// refused it when tried again after the look. A run that quits is
// waited for until it ends, at most 10 s, and the start then runs: a
// restart (kill, then start) leaves a service running, whether the new
// start sees the runtime folder of the first or another one, or none (a
// start from cron, ssh or su after one from the desktop). A mark of a run
// that has ended, or of another run than the holder, makes no start wait.
// Earlier versions, which only take the name and the locks, refuse and are
// refused as before.

#include <QByteArray>
#include <QString>

// The display of this start ($DISPLAY) as one name: the screen number left
// out, "unix" and an empty host alike, the number without leading zeros.
// Empty without a display; a text of another form is kept as it is.
QString InstanceDisplay();
// The name this user's service on this display holds in the abstract socket
// namespace (without the leading zero byte).
QByteArray InstanceName();
// The lock file's path in the runtime folder.
QString InstanceLockPath();
// The application folder, which is locked itself.
QString FolderLockPath();
// Makes the runtime folder of the lock the process's $XDG_RUNTIME_DIR where
// that is unset or passed over, so that what the process and the libraries
// it uses make for themselves there (the GUI library's runtime folder, the
// log package's and the settings copies' private folders) is made in the
// same place of the user's own, never in a folder another user may reach.
// Before the GUI library starts.
void SettleRuntimeFolder();
// 1 when another instance runs, 0 when this process is the one instance (it
// then holds the name and both locks until it ends, the lock file set to take
// its quit mark; a second call returns 0 again). An instance that quits is
// waited for; a termination signal to this process ends the wait (1). No
// box. Runs before the first log line is written. A lock that
// cannot be taken for another reason (no runtime folder, a file system
// without locks, a name held by another user) does not refuse a start.
int TakeInstanceLocks();
// TakeInstanceLocks, and when another instance runs the warning box (texts
// 671 and 476) before the 1; none when a termination signal ended the wait.
int check_app_run();
// Gives the name and the locks up, the quit mark withdrawn (a test playing
// two starts).
void ReleaseInstanceLock();
