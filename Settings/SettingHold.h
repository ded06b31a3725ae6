#pragma once
// A setting held at a value for a while: the connect limit held at 0 while a
// dialog or the RF dongle's set-up phase has the boards disconnected.
//
// Holds of one setting nest. The first keeps the value the setting had; each
// hold sets its own value; when a hold ends, the setting takes the value of
// the latest hold still in place, and when the last one ends, the value the
// first kept. So every holder gives back only what it changed: a hold that
// ends while another holds the same setting leaves it held, and no holder
// ever "restores" a value that another hold had set. A hold ends once: at
// end() or when it is destroyed, whichever comes first. Any thread; the
// setting itself is written plainly, as its other writers write it.

class SettingHold {
 public:
  SettingHold(int& setting, int value);
  SettingHold(SettingHold&& other) noexcept;
  SettingHold& operator=(SettingHold&& other) noexcept;
  SettingHold(const SettingHold&) = delete;
  SettingHold& operator=(const SettingHold&) = delete;
  ~SettingHold();

  void end();
  bool active() const { return setting_ != nullptr; }

  // How many holds the setting has now (tests: none may outlive its phase).
  static int holdsOf(const int& setting);

 private:
  int* setting_ = nullptr;
  unsigned long long id_ = 0;
};
