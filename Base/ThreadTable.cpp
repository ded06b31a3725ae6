/*
 * Keeps a fixed table of thread handles and stop flags, with one mutex around each access.
 * Creation enters the handle, a stop request only sets the flag, and the running thread reads the
 * flag and clears its own entry on leaving. Waiting for threads therefore means watching their
 * entries disappear. The mutex is not recursive, so no function here may call another that locks
 * while holding it.
 */
#include "Base/ThreadTable.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"

namespace {

struct ThreadEntry {
  pthread_t handle;  // 0 marks a free entry
  int stopFlag;      // 1 once a stop is requested
};

std::mutex g_tableMutex;
std::atomic<int> g_refusedCreates{0};
ThreadEntry g_stThreadInfo[VOS_MAX_THREADS] = {};

// The caller holds g_tableMutex. Handle 0 finds the first free entry, which is how creation gets
// its slot.
ThreadEntry* findEntry(pthread_t handle) {
  for (ThreadEntry& e : g_stThreadInfo) {
    if (e.handle == handle) return &e;
  }
  return nullptr;
}

}  // namespace

void VOS_ResetThreadTable() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (ThreadEntry& e : g_stThreadInfo) e = ThreadEntry{};
}

void VOS_RefuseCreatesForTesting(int count) { g_refusedCreates.store(count); }

int VOS_CreateThread(pthread_t* handle, void* (*body)(void*), void* argument) {
  if (handle == nullptr || body == nullptr) return -1;
  // The table is held while the thread starts, so the new thread's first poll
  // already finds its entry.
  std::lock_guard<std::mutex> lock(g_tableMutex);
  pthread_t created = 0;
  // The first test keeps the counter from sinking below zero once the refusals are used up: a
  // count of 2 refuses two creations and the third goes ahead.
  const bool refused = g_refusedCreates.load() > 0 && g_refusedCreates.fetch_sub(1) > 0;
  const int result = refused ? EAGAIN : pthread_create(&created, nullptr, body, argument);
  // A failed pthread_create leaves created undefined, so it is cleared before the owner's variable
  // gets it.
  if (result != 0) created = 0;
  *handle = created;
  if (created == 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   Create Thread failed!!!!!!");
    return -1;
  }
  if (ThreadEntry* free = findEntry(0)) *free = ThreadEntry{created, 0};
  return result;
}

int VOS_DestroyThread(pthread_t handle) {
  // Without this check 0 would match a free entry and mark it as stopping.
  if (handle == 0) return -1;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  ThreadEntry* e = findEntry(handle);
  if (e == nullptr) return -1;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "VOS_DestroyThread(%lu) OK!!!", static_cast<unsigned long>(handle));
  e->stopFlag = 1;
  return 0;
}

// Returns 0 to go on, 1 to stop, and -1 when the handle has no entry.
int VOS_NeedStopThread(pthread_t handle) {
  if (handle == 0) return -1;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  ThreadEntry* e = findEntry(handle);
  return e ? e->stopFlag : -1;
}

void VOS_ThreadExit(pthread_t& handle) {
  // Locked before handle is read: creation writes the owner's variable under the same lock, so a
  // thread that ends at once still finds its handle there.
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (handle == 0) return;
  for (ThreadEntry& e : g_stThreadInfo) {
    if (e.handle == handle) e = ThreadEntry{};
  }
  // Published last: the owner waiting for the variable sees the thread gone.
  __atomic_store_n(&handle, static_cast<pthread_t>(0), __ATOMIC_RELEASE);
}

void VOS_ClearFreeThreadEntries() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (ThreadEntry& e : g_stThreadInfo) {
    if (e.handle == 0) e = ThreadEntry{};
  }
}

std::vector<pthread_t> VOS_ThreadHandles() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  std::vector<pthread_t> handles;
  for (const ThreadEntry& e : g_stThreadInfo) {
    if (e.handle != 0) handles.push_back(e.handle);
  }
  return handles;
}

namespace {

bool anyInTable(const std::vector<pthread_t>& handles) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (pthread_t h : handles) {
    // Zero is skipped because it would match a free entry and look like a running thread.
    if (h != 0 && findEntry(h) != nullptr) return true;
  }
  return false;
}

}  // namespace

// True means the entries are gone; a thread may still be running its last statements after
// VOS_ThreadExit.
bool VOS_WaitThreadsLeft(const std::vector<pthread_t>& handles, int timeoutMs) {
  // Counted in steps, not read off the clock: a test's clock may stand still.
  constexpr int kStepMs = 10;
  // The lock is free during each sleep, so threads can leave. A timeout of 25 sleeps three times,
  // then fails at 30; a timeout of 0 looks once without sleeping.
  for (int waited = 0; anyInTable(handles); waited += kStepMs) {
    if (waited >= timeoutMs) return false;
    MySleep(kStepMs);
  }
  return true;
}
