#pragma once
// The blocked-beam lines of one IR device (element seqNo of g_cLinesInfo).
// So far it holds the device's sequence number and its copy of the parameter
// block, which CBaseInfo fans out to it.

#include "Pub/IrScan/IrDeviceState.h"

class CLinesInfo {
 public:
  CLinesInfo() {}
  ~CLinesInfo() {}
  CLinesInfo(const CLinesInfo&) = delete;
  CLinesInfo& operator=(const CLinesInfo&) = delete;

  void SetSeqNo(int seq) { seqNo = seq; }
  void SetBaseParam(tagBaseParam param) { baseParam = param; }

  int32_t seqNo;
  tagBaseParam baseParam;
};

extern CLinesInfo g_cLinesInfo[IR_DEVICE_NUM];
