#pragma once
// The model of an infrared frame's design: the common PCB type a frame is
// built from (CCommonPCB), the frame design (CPCBDesign) with its computed
// geometry (PCBs, sender and receiver tubes, receiver fans, sections), the
// renumbering from chain order into logical order, and the compact byte
// image of a design for a board.
//
// Lengths are millimetres held as doubles. Frame coordinates: side 3 on the
// line y = maxY, side 2 on x = maxX, side 1 on y = 0, side 0 on x = 0.
// Indices count from 0 in chain order (the order in which the sides are
// walked); -1 stands for none.
//
// The two objects are plain globals without locks, far too large for a
// stack (a CPCBDesign holds 200 stored designs, about 19 MB). The name tables
// start empty and are not stored between runs.

constexpr int PCB_MAX_RCV = 10;         // receivers of one PCB
constexpr int PCB_MAX_SND = 100;        // senders of one PCB
constexpr int PCB_NAME_LEN = 20;        // name slots; a name has 1..19 characters
constexpr int PCB_COMMON_TYPES = 20;    // named common types
constexpr int PCB_DESIGNS = 200;        // named designs
constexpr int DESIGN_MAX_PCB = 60;
constexpr int DESIGN_MAX_RCV = 90;      // a design has fewer
constexpr int DESIGN_MAX_SND = 1200;    // a design has fewer
constexpr int DESIGN_MAX_SEC = 90;
constexpr int DESIGN_IMAGE_SIZE = 7802;  // the configuration image with its extended block
constexpr int DESIGN_IMAGE_BASE_SIZE = 2704;

// One PCB: a common type, or one placed PCB of a design.
struct tagCommonPCB {
  double pitch;  // sender pitch P
  int rcvNum;    // receivers R, at most 10
  int sndNum;    // senders S, at most 100
  double tubeW;  // tube width W
  double len;    // computed length
  int sub;       // computed senders per receiver K = S / R
  int side;      // placed: side 0..3
  double rcvPos[PCB_MAX_RCV];
  double sndPos[PCB_MAX_SND];
  int dir;   // placed: chain direction of the design
  int type;  // placed: 0 full or shortened, 1 end PCB of an x side, 2 of a y side
  double x1, y1, x2, y2;
  int firstSnd, lastSnd;
  int firstRcv;
  int miniSnd[PCB_MAX_RCV];  // per receiver: index from 1 of its lower sender within the PCB
};

// One receiver of a design, in chain order.
struct tagPcbRcvInfo {
  int minSnd, maxSnd;          // senders the fan covers
  int upFirst, upLast;         // one part of the fan, -1 unset
  int downFirst, downLast;     // the other part, -1 unset
  double x, y;
  int pos;      // 1 at the side's lower-coordinate end, 2 at the higher end, 0 between
  int sndSpan;  // maxSnd - minSnd + 1
  int side;
  int L, R;     // neighbouring senders with the lower / higher coordinate, -1 none
  int LRcv, RRcv;  // ends of the fan on the opposite side
  int oppRcv;      // the facing receiver
  int lowSnd;      // min(L, R)
  int AD;          // AD group
};

// The strip between two neighbouring receivers of a side.
struct tagPcbSecInfo {
  int group;
  int side;
  int sndFirst, sndLast;
  int rcvEnd1, rcvEnd2;  // ends of the opposite receiver range, either order
  int rcvMid;            // the opposite receiver facing the strip
  int interFlag;         // 1 first strip of the side, 2 last, 0 otherwise
};

struct tagPCBDesign {
  double maxX, maxY;
  double offX, offY;
  char comName[PCB_NAME_LEN];
  int pcbFlag;     // 0 four sides, 1 the two x sides only
  int mergeFirst;  // 1: the first two PCBs are merged after the computation
  int optFlag;     // start corner of the tube numbering
  int scandir;     // chain direction 0 or 1
  double failLen;
  int algMethod;
  int spanL, spanR;
  int spcX, spcY;  // computed: a shortened PCB on the x / y sides
  int pcbOrder[4], pcbRev[4];
  int rcvOrder[4], rcvRev[4];
  double minSpcLen;
  int rcvStep;
  int extData;
  int rcvNum, sndNum;
  int rcvX, rcvY;
  int sndX, sndY;
  int pcbX, pcbY;
  int secX, secY;
  tagPcbRcvInfo rcv[DESIGN_MAX_RCV];
  double sndXPos[DESIGN_MAX_SND];
  double sndYPos[DESIGN_MAX_SND];
  double maxAngle;
  int maxAngleSnd, maxAngleRcv;
  double maxLen;
  double lenLastX, lenLastY;
  int pcbNum;
  tagCommonPCB pcb[DESIGN_MAX_PCB];
  int secNum;
  tagPcbSecInfo sec[DESIGN_MAX_SEC];
  char date[PCB_NAME_LEN];
  int pcbMap[DESIGN_MAX_PCB];
  int rcvMap[DESIGN_MAX_RCV];
  int sndMap[DESIGN_MAX_SND];
  int secMap[DESIGN_MAX_SEC];
  int algMode;  // becomes g_nPCBDesignAlg when the design is made current
};

class CCommonPCB {
 public:
  CCommonPCB();

  // Makes the record current and computes it: 1, or 0 with valid 0.
  int SetCurParm(tagCommonPCB parm);
  // Refuses (0, valid 0) a type without positive pitch, receivers and
  // senders, with more receivers or senders than a PCB holds, senders that
  // are not a multiple of the receivers, or a length that is not positive.
  int CalculateParm();
  int GetCurParm(tagCommonPCB& out);
  int GetParm(const char* name, tagCommonPCB& out);
  int GetParm(int index, char* name, tagCommonPCB& out);
  void SaveParm(const char* name);
  void InitAddOneParm(const char* name, double pitch, int rcvNum, int sndNum);

  int count;
  int valid;
  tagCommonPCB cur;
  tagCommonPCB table[PCB_COMMON_TYPES];
  char names[PCB_COMMON_TYPES][PCB_NAME_LEN];
};

class CPCBDesign {
 public:
  CPCBDesign();

  // Makes the record current, sets g_nPCBDesignAlg to its algMode and
  // computes it: 1, or 0 with valid 0.
  int SetCurParm(tagPCBDesign parm);
  int CalculateParm();
  int CalculateParm1();
  int GetCurParm(tagPCBDesign& out);
  int GetParm(const char* name, tagPCBDesign& out);
  int GetParm(int index, char* name, tagPCBDesign& out);
  void SaveParm(const char* name, int onlyValid);
  void InitAddOneParm(const char* name, tagPCBDesign parm);
  void SetCommonPCB(const char* name);
  void SetScanInfo(const int* pcbOrder, const int* pcbRev, const int* rcvOrder, const int* rcvRev);
  void Remap();
  void SetAlgMode(int mode);
  int GetAlgMode();
  void SetAlgMethod(int method);
  int GetAlgmethod();
  int GetTotalPCBNum();
  void GetPCBInfo(int index, tagCommonPCB& out);
  int GetTotalComPCBNum();
  int GetTotalSpcPCBNum();
  void GetEdgeSndNum(int out[8]);
  void GetPCBFirstSndSeq(int& n, int* out);
  void GetSectionInfo(int& n, int* sndFirst, int* sndLast, int* rcvLow, int* rcvHigh);
  int GetLogPcbSeq(int index);
  int GetLogSndSeq(int index);
  int GetLogRcvSeq(int index);
  int GetLogSecSeq(int index);
  // Without an end PCB of the wanted axis the record and index are left alone.
  void GetSpcPCBInfo(int which, tagCommonPCB& out, int& index);
  void GetComPCBInfo(int which, tagCommonPCB& out, int& kind);
  // The configuration image (DESIGN_IMAGE_SIZE bytes must fit in out): its
  // length, or 0 without a valid design or a valid common type.
  int GetConfigData(unsigned char* out);

  int count;
  int valid;
  char names[PCB_DESIGNS][PCB_NAME_LEN];
  tagPCBDesign cur;
  tagPCBDesign table[PCB_DESIGNS];

 private:
  int Compute(int direction);
};

extern CCommonPCB g_cCommonPCB;
extern CPCBDesign g_cPcbDesign;
// Tube-position formula and receiver slot index of the computation.
extern int g_nPCBDesignAlg;
