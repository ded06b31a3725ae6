#pragma once
// The sink of the receive threads: decoded points go to the touch pipeline,
// pen-tray events to its pen-tray step, buttons to its hotkey step.

#include "Com/Family/DecodeSink.h"

class PipelineSink final : public DecodeSink {
 public:
  void point(const DecodedPoint& p) override;
  void penTray(int comNo, int penSelected, int parm1) override;
  void button(int comNo, int buttonNo) override;
};
