// Access ACLs, in the kernel's own form (system.posix_acl_access): a
// version, then entries of a tag, permissions (r 4, w 2, x 1) and an id,
// little-endian. A folder's default ACL is the kernel's to give to what is
// made in it.

#include <sys/xattr.h>

#include <cerrno>
#include <tuple>

#include "Base/FileAccessInternal.h"

namespace tessaly::files::detail {

// Turns ACLs into lists of entries and back by reading and writing the raw bytes of an extended
// attribute. Both readers share one parser, which answers an absent, unreadable or malformed ACL
// alike with an empty list, so a caller cannot tell these apart. Reading goes by a path under
// /proc, while setting and removing work on the descriptor itself and so need one not opened with
// O_PATH.
std::string throughDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
constexpr uint32_t kAclVersion = 2;

uint32_t littleEndian(const unsigned char* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void putLittleEndian(std::vector<char>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The entries of the ACL named attribute of the file fd.
std::vector<AclEntry> aclOf(int fd, const char* attribute) {
  const std::string through = throughDescriptor(fd);
  std::vector<unsigned char> bytes;
  // The ACL may grow between asking its size and reading it, which gives ERANGE; after three such
  // races bytes is left empty and fails the size check below.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = getxattr(through.c_str(), attribute, nullptr, 0);
    if (size <= 0) return {};
    bytes.resize(static_cast<size_t>(size));
    const ssize_t got = getxattr(through.c_str(), attribute, bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return {};
    bytes.clear();
  }
  // The length is tested first, so the version is never read past the end. Five entries make 4 + 5
  // * 8 = 44 bytes.
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || littleEndian(bytes.data(), 4) != kAclVersion) return {};
  std::vector<AclEntry> entries;
  for (size_t at = 4; at < bytes.size(); at += 8) {
    AclEntry entry;
    entry.tag = static_cast<uint16_t>(littleEndian(&bytes[at], 2));
    entry.perm = static_cast<uint16_t>(littleEndian(&bytes[at + 2], 2) & 7);
    entry.id = littleEndian(&bytes[at + 4], 4);
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

std::vector<AclEntry> accessAclOf(int fd) { return aclOf(fd, kAccessAcl); }

std::vector<AclEntry> defaultAclOf(int fd) { return aclOf(fd, kDefaultAcl); }

bool setAccessAcl(int fd, uint16_t user, uint16_t group, std::vector<AclEntry> named, uint16_t other) {
  std::sort(named.begin(), named.end(),
            [](const AclEntry& a, const AclEntry& b) { return std::tie(a.tag, a.id) < std::tie(b.tag, b.id); });
  // The mask caps the group's and the named entries, so it must hold every bit they grant: group 4
  // with a named user at 6 gives 6.
  uint16_t mask = group;
  for (const AclEntry& entry : named) mask |= entry.perm;
  std::vector<AclEntry> entries = {{kUserObj, user, 0}};
  // The kernel refuses entries out of tag order, hence named users before the group's own entry
  // and named groups after it.
  for (const AclEntry& entry : named) {
    if (entry.tag == kUser) entries.push_back(entry);
  }
  entries.push_back({kGroupObj, group, 0});
  for (const AclEntry& entry : named) {
    if (entry.tag == kGroup) entries.push_back(entry);
  }
  entries.push_back({kMask, mask, 0});
  entries.push_back({kOther, other, 0});
  std::vector<char> blob;
  putLittleEndian(blob, kAclVersion, 4);
  for (const AclEntry& entry : entries) {
    putLittleEndian(blob, entry.tag, 2);
    putLittleEndian(blob, entry.perm, 2);
    // Only named entries carry a real id; the rest take the kernel's undefined id, all ones.
    putLittleEndian(blob, entry.tag == kUser || entry.tag == kGroup ? entry.id : static_cast<uint32_t>(-1), 4);
  }
  return fsetxattr(fd, kAccessAcl, blob.data(), blob.size(), 0) == 0;
}

void removeAccessAcl(int fd) { (void)fremovexattr(fd, kAccessAcl); }

}  // namespace tessaly::files::detail
