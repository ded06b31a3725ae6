// Fuzz bytes as the settings layer's own data files and values:
// UnifiedDevice.xml (hotkey solutions, read line by line), projector.dat
// (the NFC module's projector models and their command bytes),
// Config/configpos.dat (the working folder's name) and a scrambled password
// of serverconfig.dat.
//
// Checks: a file nested beyond the XML depth bound is refused (100) with the
// table untouched, and only such a file; the solution table holds at most
// its rows, each row one solution
// number, button counts and key types and function codes within their
// ranges, the rows after the last one read untouched; projector models
// counted are complete (a terminated name, six serial bytes, commands within
// their 31 bytes); a working folder named is a
// relative, trimmed line of the file, else the shipped folder; a password
// read back is terminated within its buffer and its length returned, and a
// password written and read back comes back whole (or its start, cut).
//
// Input: byte 0 picks the file (0 UnifiedDevice.xml, 1 projector.dat,
// 2 configpos.dat, 3 password); the rest is its content. Password: byte 1
// the size of the buffer read into, the rest the stored text.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/AccessoryRecords.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/HotkeySolutionFile.h"
#include "Settings/Password.h"
#include "Settings/ProjectorFile.h"
#include "Settings/XmlDepth.h"
#include "fuzz/FuzzFiles.h"

namespace {

bool terminated(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

void hotkeySolutions(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzfiles::folder() + "/UnifiedDevice.xml";
  fuzzfiles::write(path, data, size);
  std::memset(g_strXMLInfo, 0, sizeof g_strXMLInfo);
  const int rows = GetXMLInfo(path.c_str());
  static const tagXMLInfo kUntouched[kXmlButtonsMax] = {};
  const bool deep = CheckXmlDepth(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size))).tooDeep;
  if ((rows == 100) != deep) __builtin_trap();
  if (deep) {
    for (const auto& row : g_strXMLInfo)
      if (std::memcmp(row, kUntouched, sizeof kUntouched) != 0) __builtin_trap();
    return;
  }
  if (rows < 1 || rows > kXmlSolutionsMax) __builtin_trap();
  for (int r = 0; r < kXmlSolutionsMax; ++r) {
    const tagXMLInfo* row = g_strXMLInfo[r];
    // Rows after the last one read stay as they were.
    if (r >= rows) {
      if (std::memcmp(row, kUntouched, sizeof kUntouched) != 0) __builtin_trap();
      continue;
    }
    const int count = row[0].buttonCount;
    if (count < 0 || count > kXmlButtonsMax) __builtin_trap();
    for (int b = 0; b < kXmlButtonsMax; ++b) {
      const tagXMLInfo& e = row[b];
      if (e.solutionID != row[0].solutionID) __builtin_trap();
      if (e.buttonCount != (b < count ? count : 0)) __builtin_trap();
      if (e.keyType < 0 || e.keyType > 3) __builtin_trap();
      if (e.functionCode != 200 && (e.functionCode < 0 || e.functionCode > 17)) __builtin_trap();
      if (e.functionCode != 0 && e.keyType != 1 && e.keyType != 2) __builtin_trap();
    }
    // A row read has a solution.
    if (r > 0 && row[0].solutionID == 0) __builtin_trap();
  }
}

void projectors(const std::uint8_t* data, std::size_t size) {
  fuzzfiles::write(std::string(g_szConfigPath) + "/projector.dat", data, size);
  auto table = std::make_unique<tagNFCProjectorParam[]>(kProjectorModelsMax);
  std::memset(table.get(), 0xA5, sizeof(tagNFCProjectorParam) * kProjectorModelsMax);
  int count = -7;
  const int rc = ReadProjectorDat(table.get(), count);
  if ((rc != 0 && rc != -1) || count < 0 || count > kProjectorModelsMax) __builtin_trap();
  if (rc == 0 && count != kProjectorModelsMax) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    const tagNFCProjectorParam& m = table[i];
    if (!terminated(m.name, sizeof m.name) || m.serial.len != 6) __builtin_trap();
    const tagNFCProjectorRecord* commands[] = {&m.powerOff,      &m.powerOn,       &m.rgbInput,  &m.hdmInput,
                                               &m.standbyNormal, &m.standbySaving, &m.ecoNormal, &m.ecoEco};
    for (const tagNFCProjectorRecord* c : commands)
      if (c->len > NFC_PROJECTOR_DATA_LEN) __builtin_trap();
  }
}

void workingFolder(const std::uint8_t* data, std::size_t size) {
  fuzzfiles::write(std::string(g_szRootDir) + "/Config/configpos.dat", data, size);
  char path[400];
  std::memset(path, 0x55, sizeof path);
  const int way = Pub_GetUserDataPath(path);
  if (!terminated(path, 390)) __builtin_trap();
  if (way == 3) {
    if (std::string(path) != std::string(g_szRootDir) + "/Config") __builtin_trap();
    return;
  }
  if (way != 1) __builtin_trap();
  const std::size_t len = std::strlen(path);
  auto blank = [](char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; };
  if (len <= 2 || path[0] == '/' || path[1] == '/' || blank(path[0]) || blank(path[len - 1]) ||
      std::strchr(path, '\n') != nullptr)
    __builtin_trap();
  // One line of the file.
  if (std::string(reinterpret_cast<const char*>(data), size).find(path) == std::string::npos) __builtin_trap();
}

void password(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::size_t outSize = 1 + data[0] % kPasswdBufferSize;
  const std::string stored(reinterpret_cast<const char*>(data + 1), size - 1);  // cut at a zero byte
  std::vector<char> out(outSize, 'Z');
  const int len = DecodePasswd(stored.c_str(), out.data(), outSize);
  if (!terminated(out.data(), outSize) || len < 0 || static_cast<std::size_t>(len) != std::strlen(out.data()))
    __builtin_trap();
  // Every character read back stands in the stored text.
  for (int i = 0; i < len; ++i)
    if (std::strchr(stored.c_str(), out[static_cast<std::size_t>(i)]) == nullptr) __builtin_trap();

  // Written and read back: the password, or the start that fits.
  const std::string plain(stored.c_str());
  char scrambled[kPasswdBufferSize];
  EncodePasswd(plain.c_str(), scrambled, outSize);
  if (!terminated(scrambled, outSize)) __builtin_trap();
  char back[kPasswdBufferSize];
  const int n = DecodePasswd(scrambled, back);
  const std::size_t kept = std::min(plain.size(), std::min<std::size_t>(kPasswdBufferSize - 1, (outSize - 1) / 2));
  if (static_cast<std::size_t>(n) != kept || plain.compare(0, kept, back) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_nDebugLevel = 0;
  fuzzfiles::useApplicationRoot();
  if (size < 1) return 0;
  switch (data[0] % 4) {
    case 0: hotkeySolutions(data + 1, size - 1); break;
    case 1: projectors(data + 1, size - 1); break;
    case 2: workingFolder(data + 1, size - 1); break;
    default: password(data + 1, size - 1); break;
  }
  return 0;
}
