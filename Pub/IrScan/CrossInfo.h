#pragma once
// The beam crossings of one IR device (element seqNo of g_cCrossInfo).
// So far it holds the device's sequence number and its copy of the parameter
// block, which CBaseInfo fans out to it.

#include "Pub/IrScan/IrDeviceState.h"

class CCrossInfo {
 public:
  CCrossInfo() {}
  ~CCrossInfo() {}
  CCrossInfo(const CCrossInfo&) = delete;
  CCrossInfo& operator=(const CCrossInfo&) = delete;

  void SetSeqNo(int seq) { seqNo = seq; }
  void SetBaseParam(tagBaseParam param) { baseParam = param; }

  int32_t seqNo;
  tagBaseParam baseParam;
};

extern CCrossInfo g_cCrossInfo[IR_DEVICE_NUM];
