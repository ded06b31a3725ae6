/*
 * Finds the hidraw nodes that match the caller's rules, reports them to a sink as they come and
 * go, and sends output reports to them. One thread sits in run(): it lists the nodes present, then
 * polls a wake-up descriptor, the udev monitor and the open nodes. Calls from other threads meet
 * it in the device map, under one mutex, and wake the poll when the set of open nodes or the stop
 * flag has changed. Input reports are read elsewhere, through a duplicated descriptor. An id is
 * usable from its attach call until the node's removal or the end of run().
 */
#include "Platform/LinuxHid.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Base/DebugLog.h"
#include "Platform/HidReportDescriptor.h"
#include "Platform/Pause.h"

namespace tessaly::platform {
namespace {

// hidraw hands out at most this many bytes per report.
constexpr std::size_t kMaxReport = 4096;

// A descriptor of a write that may outlive its caller (writeWithinLastWords):
// closed by whoever holds it last.
struct OwnedDescriptor {
  explicit OwnedDescriptor(int descriptor) : fd(descriptor) {}
  ~OwnedDescriptor() { ::close(fd); }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  const int fd;
};

// Reads at most limit bytes; a file that cannot be opened gives an empty string, the same as an
// empty file. With a limit of 700 the first read adds 512 bytes and the second only 188.
std::string readSmallFile(const std::string& path, std::size_t limit) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buffer[512];
  std::size_t n;
  while (text.size() < limit && (n = fread(buffer, 1, sizeof buffer, f)) > 0) {
    text.append(buffer, std::min(n, limit - text.size()));
  }
  fclose(f);
  return text;
}

// What a node tells about itself: ids and report descriptor.
struct NodeFacts {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::vector<std::uint8_t> descriptor;
};

// Asks the node itself. Reading and writing is tried first, then reading alone, as the queries
// need only an open descriptor. facts is filled only once all three queries have succeeded, so a
// failure leaves it untouched for factsFromSysfs.
bool factsFromIoctl(const std::string& devnode, NodeFacts& facts) {
  int fd = ::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fd = ::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = false;
  hidraw_devinfo info{};
  int size = 0;
  // The size is checked before use: desc.value holds HID_MAX_DESCRIPTOR_SIZE bytes, and the copy
  // below runs to value + size.
  if (ioctl(fd, HIDIOCGRAWINFO, &info) == 0 && ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 &&
      size <= HID_MAX_DESCRIPTOR_SIZE) {
    hidraw_report_descriptor desc{};
    // The kernel reads this field to know how many bytes to hand out, so it is set before the
    // call.
    desc.size = static_cast<std::uint32_t>(size);
    if (ioctl(fd, HIDIOCGRDESC, &desc) == 0) {
      // The kernel's struct holds the ids as signed 16-bit numbers: 0xF000 arrives as -4096, and
      // the cast makes it 0xF000 again.
      facts.vendorId = static_cast<std::uint16_t>(info.vendor);
      facts.productId = static_cast<std::uint16_t>(info.product);
      facts.descriptor.assign(desc.value, desc.value + size);
      ok = true;
    }
  }
  ::close(fd);
  return ok;
}

// sysfs keeps the same facts readable without access to the node.
bool factsFromSysfs(const std::string& sysdir, NodeFacts& facts) {
  const std::string uevent = readSmallFile(sysdir + "/device/uevent", 4096);
  const std::size_t at = uevent.find("HID_ID=");
  if (at == std::string::npos) return false;
  unsigned bus = 0, vendor = 0, product = 0;
  // The numbers are hexadecimal: "HID_ID=0003:00001234:00005678" gives vendor 0x1234 and product
  // 0x5678. A line with fewer than three numbers counts as unreadable.
  if (sscanf(uevent.c_str() + at, "HID_ID=%x:%x:%x", &bus, &vendor, &product) != 3) return false;
  const std::string desc = readSmallFile(sysdir + "/device/report_descriptor", HID_MAX_DESCRIPTOR_SIZE);
  if (desc.empty()) return false;
  facts.vendorId = static_cast<std::uint16_t>(vendor);
  facts.productId = static_cast<std::uint16_t>(product);
  facts.descriptor.assign(desc.begin(), desc.end());
  return true;
}

// mutex_ is held to look up a device or change its descriptor, but not across a sink call, the
// probe of a node or the write of a report.
class LinuxHidBackend : public HidBackend {
 public:
  explicit LinuxHidBackend(LinuxHidOptions options) : options_(std::move(options)) {
    // Made here and not in run(), so that a stop() or open() that comes before run() already has
    // something to signal. Non-blocking, so neither the loop's read nor a wake() can hang on it.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) LogToDebugFile(DBG_COM, __func__, 3, "[HID]eventfd failed: %s", strerror(errno));
  }

  // run() must have returned before this: its loop polls wakeFd_ and walks the map. The udev
  // objects are released by run() itself.
  ~LinuxHidBackend() override {
    closeAll();
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  // Blocks until stop(). The sink is not owned and must live until this returns; it is called on
  // this thread.
  void run(const std::vector<HidMatchRule>& rules, HidEventSink& sink) override {
    rules_ = rules;
    sink_ = &sink;
    if (wakeFd_ < 0) {
      // Without the descriptor a poll could not be interrupted, so the call only waits for the
      // stop flag, looking every 50 ms. It still blocks as a working monitor would.
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]no wake-up descriptor, HID monitor not started");
      while (!stop_.load()) usleep(50 * 1000);
      stop_.store(false);
      return;
    }
    // The directory listing stands in when udev is switched off or has no context. It looks once,
    // so nodes plugged in later are not seen.
    if (!(options_.useUdev && startUdev())) listSysClassDir();

    while (!stop_.load()) {
      // Built anew on each turn, since nodes may have been opened, closed or removed since the
      // last one. The wake-up descriptor is always fds[0], and the monitor, if there is one,
      // fds[1].
      std::vector<pollfd> fds;
      std::vector<HidDeviceId> ids;  // ids[i] for fds[i + fixed]
      fds.push_back(pollfd{wakeFd_, POLLIN, 0});
      const int monitorFd = monitor_ ? udev_monitor_get_fd(monitor_) : -1;
      if (monitorFd >= 0) fds.push_back(pollfd{monitorFd, POLLIN, 0});
      // Index of the first device: 2 with a monitor, 1 without. With a monitor fds[2] therefore
      // belongs to ids[0].
      const std::size_t fixed = fds.size();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Open nodes are watched for their end only: their reports are read
        // by the threads that opened them.
        for (const auto& [id, device] : devices_) {
          if (device.fd < 0) continue;
          // With no events asked for, poll still reports a hang-up or an error, while a waiting
          // input report does not wake the loop.
          fds.push_back(pollfd{device.fd, 0, 0});
          ids.push_back(id);
        }
      }
      // There is no time-out, so whatever changes the polled set or the stop flag has to call
      // wake().
      const int ready = poll(fds.data(), fds.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        LogToDebugFile(DBG_COM, __func__, 3, "[HID]poll failed: %s", strerror(errno));
        // A failure that lasts would otherwise spin the loop and flood the log.
        usleep(100 * 1000);
        continue;
      }
      if (fds[0].revents != 0) {
        // The read sets the counter back to 0; left unread, it would make every later poll return
        // at once.
        std::uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
      }
      if (stop_.load()) break;
      if (monitorFd >= 0 && fds[1].revents != 0) onMonitorEvent();
      for (std::size_t i = fixed; i < fds.size(); ++i) {
        if (fds[i].revents != 0) onDeviceEnded(ids[i - fixed], fds[i].fd);
      }
    }

    // The devices are dropped without a hidRemoved call: the caller that stops the monitor has to
    // treat its ids as gone.
    closeAll();
    stopUdev();
    sink_ = nullptr;
    // Cleared at the end and not at the start, so that a stop() given before run() still ends that
    // run.
    stop_.store(false);
  }

  void stop() override {
    // The flag goes first: a loop woken before it was set could find it false and go back to
    // sleep.
    stop_.store(true);
    wake();
  }

  // Returns 0, also for a node already open, or a negative errno; -ENODEV means the id is unknown
  // or removed. Unlike the probe it has no read-only fallback: a node that cannot be written does
  // not open.
  int open(HidDeviceId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return -ENODEV;
    Device& device = it->second;
    if (device.fd >= 0) return 0;
    const int fd = ::open(device.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      // Kept before the log call, which may change errno.
      const int error = errno;
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]open %s failed: %s", device.devnode.c_str(), strerror(error));
      return -error;
    }
    device.fd = fd;
    LogToDebugFile(DBG_COM, __func__, 6, "[HID]%s opened", device.devnode.c_str());
    wake();  // the loop starts polling the new descriptor
    return 0;
  }

  // Gives the caller a new descriptor that is not recorded here, so the caller has to close it. -1
  // when the device is unknown, not open, or the duplication fails.
  int inputDescriptor(HidDeviceId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end() || it->second.fd < 0) return -1;
    // The same open file: a close here or a removal ends its reports too.
    return fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
  }

  // Asks about the node's permissions without opening it, so it also answers for a closed device.
  // The path is copied so that the check runs without the lock.
  bool writable(HidDeviceId id) override {
    std::string node;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = devices_.find(id);
      if (it == devices_.end()) return false;
      node = it->second.devnode;
    }
    return access(node.c_str(), W_OK) == 0;
  }

  // The device stays in the map and can be opened again under the same id. A write under way goes
  // on with its own duplicate.
  void close(HidDeviceId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end() || it->second.fd < 0) return;
    ::close(it->second.fd);
    it->second.fd = -1;
    wake();
  }

  // Returns 0 or a negative errno. The report id argument is not used: for a device with numbered
  // reports, data must already begin with the id.
  int writeOutputReport(HidDeviceId id, std::uint8_t /*reportId*/, const std::uint8_t* data,
                        std::size_t length) override {
    if (data == nullptr || length == 0 || length > kMaxReport) return -EINVAL;
    int fd = -1;
    bool numbered = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = devices_.find(id);
      if (it == devices_.end()) return -ENODEV;
      if (it->second.fd < 0) return -EBADF;
      // A descriptor of its own, so a close or removal meanwhile cannot hand
      // the number to another file under the write.
      fd = fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return -errno;
      numbered = it->second.numberedReports;
    }
    // The write may still be running after this call has returned. Descriptor and bytes are
    // therefore shared with the lambda, and data is copied because the caller may free it.
    auto owned = std::make_shared<OwnedDescriptor>(fd);
    auto buffer = std::make_shared<std::vector<std::uint8_t>>();
    buffer->reserve(length + 1);
    // hidraw takes the first byte as the report number. A 64-byte report of an unnumbered device
    // goes out as 65 bytes with 0 in front; a numbered one goes out unchanged.
    if (!numbered) buffer->push_back(0);  // report number 0: the device has no report ids
    buffer->insert(buffer->end(), data, data + length);
    // The kernel holds the write until the board takes the transfer: at the
    // quit no longer than the last words are due (Platform/Pause.h).
    const int result = writeWithinLastWords(
        [owned, buffer] {
          ssize_t n;
          do {
            n = ::write(owned->fd, buffer->data(), buffer->size());
          } while (n < 0 && errno == EINTR);
          if (n < 0) return -errno;
          // The count includes the added byte: where 65 were handed over, 64 written is an error.
          return static_cast<std::size_t>(n) == buffer->size() ? 0 : -EIO;
        },
        -ECANCELED);
    if (result == -ECANCELED) {
      char target[64];
      std::snprintf(target, sizeof target, "[HID]output report of device %llu", static_cast<unsigned long long>(id));
      logWriteDroppedAtQuit(WriteWait::Due, __func__, target, data, length, length);
    }
    return result;
  }

 private:
  struct Device {
    std::string devnode;
    std::string sysdir;
    HidDeviceInfo info;
    bool numberedReports = false;
    // -1 while the node is closed; the poll list skips such devices.
    int fd = -1;
  };

  // Adds one to the counter, so several calls before the loop runs cause a single wake-up. open()
  // and close() call it with the lock held; the loop then waits for that lock before it builds its
  // next list.
  void wake() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  // False only when there is no udev context, which sends run() to the directory listing. A
  // missing monitor or enumeration still gives true. The monitor starts before the enumeration: a
  // node that appears in between may be seen twice, and addNode drops the second, whereas the
  // other order could miss it.
  bool startUdev() {
    udev_ = udev_new();
    if (udev_ == nullptr) {
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]udev is not available (udev_new failed): no HID hot-plug");
      return false;
    }
    // Without the udev daemon its events never come; the kernel's do.
    const bool daemon = access("/run/udev/control", F_OK) == 0;
    if (!daemon) {
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]udev daemon not running, watching kernel events");
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, daemon ? "udev" : "kernel");
    if (monitor_ != nullptr && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
                                udev_monitor_enable_receiving(monitor_) < 0)) {
      udev_monitor_unref(monitor_);
      // Null is what run() and onDeviceEnded() test to learn that no hot-plug events will come.
      monitor_ = nullptr;
    }
    if (monitor_ == nullptr) {
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]udev monitor not available: no HID hot-plug");
    }

    udev_enumerate* enumerate = udev_enumerate_new(udev_);
    if (enumerate == nullptr) {
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]udev enumeration not available");
      return true;
    }
    udev_enumerate_add_match_subsystem(enumerate, "hidraw");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
      if (dev == nullptr) continue;
      const char* devnode = udev_device_get_devnode(dev);
      const char* syspath = udev_device_get_syspath(dev);
      if (devnode != nullptr && syspath != nullptr) addNode(devnode, syspath);
      udev_device_unref(dev);
    }
    udev_enumerate_unref(enumerate);
    return true;
  }

  void stopUdev() {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_ != nullptr) udev_unref(udev_);
    udev_ = nullptr;
  }

  void listSysClassDir() {
    DIR* dir = opendir(options_.sysClassDir.c_str());
    if (dir == nullptr) {
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]%s not found: no HID devices will be seen",
                     options_.sysClassDir.c_str());
      return;
    }
    // The names are gathered first, so the directory is closed before any node is probed.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (strncmp(e->d_name, "hidraw", 6) == 0) names.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      addNode(options_.devDir + "/" + name, options_.sysClassDir + "/" + name);
    }
  }

  // Probes one node and attaches it when it matches a rule.
  void addNode(const std::string& devnode, const std::string& sysdir) {
    {
      // The lock is released before the slow probe. No other thread can add the same node
      // meanwhile, as nodes are added only inside run().
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [id, device] : devices_) {
        if (device.devnode == devnode) return;  // already known
      }
    }
    NodeFacts facts;
    if (!factsFromIoctl(devnode, facts) && !factsFromSysfs(sysdir, facts)) {
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]cannot read ids and descriptor of %s", devnode.c_str());
      return;
    }
    const HidDescriptorSummary summary = parseHidReportDescriptor(facts.descriptor.data(), facts.descriptor.size());
    Device device;
    device.devnode = devnode;
    device.sysdir = sysdir;
    device.info.vendorId = facts.vendorId;
    device.info.productId = facts.productId;
    device.info.path = devnode;
    device.numberedReports = summary.usesReportIds;
    if (!matchHidDevice(rules_, summary, device.info)) return;
    HidDeviceId id;
    // Copied because device is moved into the map, while the log and the sink need the facts after
    // the lock is gone.
    HidDeviceInfo info = device.info;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Ids count up from 1 and are not reused: a node unplugged and plugged in again gets a new
      // one, and 0 stays free to mean none.
      id = nextId_++;
      devices_.emplace(id, std::move(device));
    }
    LogToDebugFile(DBG_COM, __func__, 6, "[HID]%s %04x:%04x usage %04x:%04x%s", devnode.c_str(), info.vendorId,
                   info.productId, info.usagePage, info.usage, summary.usesReportIds ? " (numbered reports)" : "");
    // Called after the device is in the map and without the lock, so the sink may call open(id)
    // right here; with the lock held that would deadlock.
    if (sink_ != nullptr) sink_->hidAttached(id, info);
  }

  // The entry goes before the sink is told, so a call with this id from hidRemoved finds no
  // device. An unknown id is ignored, so each removal is reported once.
  void removeDevice(HidDeviceId id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = devices_.find(id);
      if (it == devices_.end()) return;
      if (it->second.fd >= 0) ::close(it->second.fd);
      devices_.erase(it);
    }
    if (sink_ != nullptr) sink_->hidRemoved(id);
  }

  // Handles one event per wake-up; further ones keep the monitor readable and bring poll back.
  // Actions other than add and remove are ignored.
  void onMonitorEvent() {
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (dev == nullptr) return;
    const char* action = udev_device_get_action(dev);
    const char* devnode = udev_device_get_devnode(dev);
    const char* syspath = udev_device_get_syspath(dev);
    std::string node = devnode ? devnode : "";
    // Kernel events carry no node path; the name is the same under /dev.
    if (node.empty() && udev_device_get_sysname(dev) != nullptr) {
      node = std::string("/dev/") + udev_device_get_sysname(dev);
    }
    if (action != nullptr && syspath != nullptr && !node.empty()) {
      if (strcmp(action, "add") == 0) {
        addNode(node, syspath);
      } else if (strcmp(action, "remove") == 0) {
        // The id is only noted under the lock, since removeDevice takes the same lock. It stays 0
        // for a node that matched no rule and was never attached.
        HidDeviceId gone = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const auto& [id, device] : devices_) {
            if (device.devnode == node || device.sysdir == syspath) gone = id;
          }
        }
        if (gone != 0) removeDevice(gone);
      }
    }
    udev_device_unref(dev);
  }

  // An open node hung up or failed: it is closed, and without a udev monitor
  // (no removal event will come) the failure is the removal.
  void onDeviceEnded(HidDeviceId id, int polledFd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = devices_.find(id);
      // Closed (and maybe the number reused) since the poll began.
      if (it == devices_.end() || it->second.fd != polledFd) return;
      LogToDebugFile(DBG_COM, __func__, 3, "[HID]%s stopped answering, closed", it->second.devnode.c_str());
      ::close(it->second.fd);
      // Takes the node out of the next poll list; a node that has hung up would make each poll
      // return at once.
      it->second.fd = -1;
    }
    // With a monitor the device stays known, though closed, until its remove event arrives.
    if (monitor_ == nullptr) removeDevice(id);
  }

  // Tells the sink nothing. After run() has done this, the destructor's call finds an empty map.
  void closeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, device] : devices_) {
      if (device.fd >= 0) ::close(device.fd);
    }
    devices_.clear();
  }

  const LinuxHidOptions options_;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  // Used by the monitor thread only (inside run()).
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::vector<HidMatchRule> rules_;
  HidEventSink* sink_ = nullptr;

  std::mutex mutex_;  // devices_ and nextId_
  std::map<HidDeviceId, Device> devices_;
  HidDeviceId nextId_ = 1;
};

}  // namespace

std::unique_ptr<HidBackend> createLinuxHidBackend(const LinuxHidOptions& options) {
  return std::make_unique<LinuxHidBackend>(options);
}

std::unique_ptr<HidBackend> createLinuxHidBackend() { return createLinuxHidBackend(LinuxHidOptions{}); }

}  // namespace tessaly::platform
