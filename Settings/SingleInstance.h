#pragma once
// One running service per user, and one per application folder.
//
// The service holds an exclusive lock (flock) on "Tessaly.lock" in the
// user's runtime folder ($XDG_RUNTIME_DIR where a file can be made in it,
// else a private folder "tessaly-<uid>" in the temporary folder) for as long
// as it runs, and a
// second one on the application folder itself: two starts from one
// application folder that see different runtime folders (or are made by
// different users) would otherwise both run, share the logs and scan the
// same boards. The folder is locked through a descriptor opened for reading,
// so the lock holds on a read-only installation too, and nothing is written
// into the folder for it. The kernel drops the locks when the process ends,
// however it ends, so a second start sees exactly the running instance: no
// other program is taken for one, and no stale file blocks a start.

#include <QString>

// The lock file's path in the runtime folder.
QString InstanceLockPath();
// The application folder, which is locked itself.
QString FolderLockPath();
// 1 when another instance runs (after the warning box, texts 671 and 476),
// 0 when this process is the one instance (it then holds both locks until it
// ends; a second call returns 0 again). Runs before the first log line is
// written. A lock that cannot be taken for another reason (no runtime
// folder, a file system without locks) does not refuse a start.
int check_app_run();
// Gives the locks up (the quit sequence, or a test playing two starts).
void ReleaseInstanceLock();
