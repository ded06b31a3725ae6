#include "Com/Family/BoardEndOwed.h"

#include <utility>

#include "Platform/Pause.h"

BoardEndOwed::BoardEndOwed(std::function<void()> end) : end_(std::move(end)) {}

BoardEndOwed::~BoardEndOwed() { settle(); }

void BoardEndOwed::settle() {
  if (!owed_) return;
  owed_ = false;
  // Written whatever stop holds, as a receive thread's end is.
  tessaly::platform::LastWordsScope lastWords;
  end_();
}
