#pragma once
// One running service per user.
//
// The service holds an exclusive lock (flock) on "Tessaly.lock" in the
// user's runtime folder ($XDG_RUNTIME_DIR, else a private folder
// "tessaly-<uid>" in the temporary folder) for as long as it runs. The kernel
// drops the lock when the process ends, however it ends, so a second start
// sees exactly the running instance: no other program is taken for one, and
// no stale file blocks a start.

#include <QString>

// The lock file's path.
QString InstanceLockPath();
// 1 when another instance runs (after the warning box, texts 671 and 476),
// 0 when this process is the one instance (it then holds the lock until it
// ends; a second call returns 0 again). When the lock cannot be taken for
// another reason (no runtime folder), 0: a start is not refused.
int check_app_run();
// Gives the lock up (the quit sequence, or a test playing two starts).
void ReleaseInstanceLock();
