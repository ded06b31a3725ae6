#pragma once
// The real HID layer over the virtual HID backend, as the board tests run it.

#include <gtest/gtest.h>

#include <memory>

#include "Platform/QXHid.h"
#include "Platform/VirtualHid.h"
#include "support/Wait.h"

namespace tessaly::test {

// A fresh virtual backend installed (backend points at it; a test's own
// kind of it, to watch its calls), the layer opened and its monitor running;
// a fatal failure when the monitor does not start (callers wrap it in
// ASSERT_NO_FATAL_FAILURE).
template <typename Backend>
void openVirtualHidLayer(Backend*& backend) {
  auto owned = std::make_unique<Backend>();
  backend = owned.get();
  tessaly::platform::installHidBackend(std::move(owned));
  QXHID_Open();
  ASSERT_TRUE(waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
}

}  // namespace tessaly::test
