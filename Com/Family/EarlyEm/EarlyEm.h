#pragma once
// The early EM pen boards on serial lines (19200 8N1). No frames: the host
// sends a random byte R in its handshake (FFh, R, the family's identification
// word XORed with R, 00h), the board answers its five-character model name
// XORed with R, and every later report is five bytes XORed with R: a kind
// (81h in range, 83h tip down, 85h side button, 87h reserved) and X, Y in two
// 7-bit bytes each. "IDLE " is the board's heartbeat.
//
// R is kept per board: a second board's handshake draws a new byte, which must
// not garble the first board's reports. g_com_ucRand holds the last drawn.

#include <atomic>
#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Family/BoardFamily.h"
#include "Com/Family/DecodeSink.h"

class COMDevice;

extern const BoardFamily g_EarlyEmFamily;
extern std::atomic<unsigned char> g_com_ucRand;

// The family's identification word and its six model names (models 1 to 6).
constexpr std::uint8_t EARLYEM_ID_WORD[4] = {'T', 'R', 'E', 'L'};
extern const char* const kEarlyEmModels[6];

int EMCOM_TrelScan(int portIndex, const char* deviceName, int idBase);
// 0 with the record filled and the board's byte in *rand, 1 on failure, -1
// for null arguments.
int EMCOM_TrelHandShake(COMDevice* dev, tagConnectInfo* info, unsigned char* rand);
int EMCOM_TrelHandShake(COMDevice* dev, tagConnectInfo* info);
int EMCOM_TrelThreadFn(void* slot);
void* EMCOM_TrelThreadEntry(void* slot);
// The random byte, drawn from rand() seeded with the wall clock's seconds
// (every start draws another byte): never FFh, a byte of the identification word, its
// complement, or the complement of the models' first character.
unsigned char EarlyEm_DrawRandom();
// One unscrambled report: the pen type passed on (0, 1, 3, 4, 5), or -1 for a
// negative comNo, a null report or a coordinate byte with bit 7 set.
int EarlyEm_Decode(int comNo, const std::uint8_t* report, DecodeSink& sink);
int EMCOM_TrelPressXYPos(int comNo, unsigned char* report);
// The subType of a model name (its first five characters); -1 for none of the six.
int EarlyEm_SubTypeOfModel(const char* name);

namespace tessaly {
// The wall clock's seconds that seed the random byte; tests fix them.
// Passing nullptr restores time().
using WallSecondsFunction = long long (*)();
void setEarlyEmSecondsForTesting(WallSecondsFunction seconds);
}  // namespace tessaly
