#pragma once
// Layouts of multi-IR frames, one numbered layout per frame subtype, from
// multi_ir.dat of the working configuration folder.

#include <QStringList>

constexpr int kMultiIRLayoutsMax = 50;
constexpr int kMultiIRRecvMax = 90;  // receive units of one layout
constexpr int kMultiIRPcbMax = 10;   // circuit boards on one side

struct tagMulIRInfo {
  char subtype[20];
  QStringList supportlist;
  int totalrecvnum;
  int totalsendnum;
  int sendnum;
  int mirroring;
  int idnum[kMultiIRRecvMax];
  int startid[kMultiIRRecvMax];
  int endid[kMultiIRRecvMax];
  int bottomstart, bottomend, rightstart, rightend, topstart, topend, leftstart, leftend;
  int bottompcbnum, rightpcbnum, toppcbnum, leftpcbnum;
  int bottomrecvnum, rightrecvnum, toprecvnum, leftrecvnum;
  int bottompcbstart[kMultiIRPcbMax], bottompcbend[kMultiIRPcbMax];
  int rightpcbstart[kMultiIRPcbMax], rightpcbend[kMultiIRPcbMax];
  int toppcbstart[kMultiIRPcbMax], toppcbend[kMultiIRPcbMax];
  int leftpcbstart[kMultiIRPcbMax], leftpcbend[kMultiIRPcbMax];
};

extern tagMulIRInfo g_gui_st_MultiIRInfo[kMultiIRLayoutsMax];
extern int g_gui_nCurMulIRNum;

// Reads up to 50 layouts: 1 when all 50 were read, 0 when the file is
// missing or a layout number has no subtype (the layouts before it stay).
int ReadMultiIRDat();
