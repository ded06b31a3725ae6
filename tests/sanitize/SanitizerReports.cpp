// Built into the test programs of sanitizer builds only.
//
// A report of the sanitizers stops the process that made it with a non-zero
// status (address errors always; undefined behaviour because the build does
// not let it recover), so a test program that makes one fails its test.
//
// A sanitizer report in a child process (the service binary, a simulator)
// ends only that child: a test that kills its service at the end anyway, or
// that reads the child's replies and gets none, might pass or fail for some
// other reason without anyone seeing the report. So every child this test
// program starts writes its reports into a folder of this process
// (log_path=<folder>/report gives report.<pid>), and the run fails at its end
// with each report's text when the folder holds one. Reports of this process
// itself still go to its standard error and end it with a non-zero status.
// Undefined-behaviour reports of a child do not reach the folder: next to the
// address sanitizer, this toolchain's runtime ignores log_path for them. They
// stay on the child's standard error and end it with status 1.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Leaks are looked for: a test process and a service that ends normally
// free what they took, except caches of system libraries, which the
// suppression file names.
#define TESSALY_LEAK_SUPPRESSIONS TESSALY_SOURCE_DIR "/tests/sanitize/leaks.supp"

// This process's own defaults, read before any environment variable: a report
// of undefined behaviour shows where it came from.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
extern "C" const char* __lsan_default_options() { return "suppressions=" TESSALY_LEAK_SUPPRESSIONS; }

namespace {

// The sanitizers' option variables that a child built with them reads; each
// gets the report path, and undefined behaviour its stack, added to what the
// environment already holds (later options win).
// Set by the outermost test program to its report folder.
const char* const kFolderVariable = "TESSALY_SANITIZER_REPORTS";

const char* const kOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};

std::vector<std::string> reportFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("report", 0) == 0) files.push_back(folder + "/" + name);
    }
    ::closedir(dir);
  }
  return files;
}

class ChildSanitizerReports : public ::testing::Environment {
 public:
  void SetUp() override {
    // A test program started by another (a death test's child, a second run)
    // reports into its starter's folder, which the starter reads.
    if (::getenv(kFolderVariable) != nullptr) return;
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaly-sanitizer-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(::mkdtemp(buffer.data()), nullptr) << "no folder for the children's sanitizer reports";
    folder_ = buffer.data();
    ::setenv(kFolderVariable, folder_.c_str(), 1);
    for (const char* variable : kOptionVariables) {
      const char* old = ::getenv(variable);
      std::string value = old && *old ? std::string(old) + ":" : std::string();
      if (std::string(variable) == "UBSAN_OPTIONS") value += "print_stacktrace=1:";
      // The list of suppressions used is not a report: it would fill the folder.
      if (std::string(variable) == "LSAN_OPTIONS") value += "suppressions=" TESSALY_LEAK_SUPPRESSIONS ":print_suppressions=0:";
      value += "log_path=" + folder_ + "/report";
      ::setenv(variable, value.c_str(), 1);
    }
  }

  void TearDown() override {
    if (folder_.empty()) return;
    for (const std::string& file : reportFiles(folder_)) {
      std::ifstream in(file);
      std::ostringstream text;
      text << in.rdbuf();
      ADD_FAILURE() << "a child process made a sanitizer report (" << file << "):\n" << text.str();
      ::unlink(file.c_str());
    }
    ::rmdir(folder_.c_str());
  }

 private:
  std::string folder_;
};

// gtest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new ChildSanitizerReports);

}  // namespace
