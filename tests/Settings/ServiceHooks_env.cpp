// The settings store's tests run with the hooks the service installs at
// start-up, so that reading a group reaches the device layer and the GUI as
// it does in the service.
#include <gtest/gtest.h>

#include "Gui/Startup/Startup.h"

namespace {

class ServiceHooks : public ::testing::Environment {
 public:
  void SetUp() override { InstallSettingsHooks(); }
};

const ::testing::Environment* const kServiceHooks = ::testing::AddGlobalTestEnvironment(new ServiceHooks);

}  // namespace
