#pragma once
// The vendor reports every HID board speaks before it is used: the 04 01
// handshake (proves the protocol, gives a board-type byte), the 02 01
// whiteboard handshake (board type, firmware version and date, touch
// protocol, subtype bytes, three flash addresses) and the 02 04 work mode.
//
// Requests go out as 32-byte reports, zero-filled; answers are taken straight
// from the device's receive ring. Everything runs on the thread that owns the
// HIDDevice.

#include <cstdint>
#include <string>

#include "Base/DeviceRecords.h"

class HIDDevice;

// Report length of a board type: 64 for 3, 7, 8, 10..13 and 15 and above,
// else 32.
int HID_GetCmdLen(int boardType);

// Requests of the handshakes and the work mode are this long.
constexpr int HID_REQUEST_LEN = 32;
// Answers are read into buffers of this size.
constexpr int HID_ANSWER_LEN = 64;
// Bytes of the whiteboard answer that carry fields (0..29); a shorter answer
// is malformed.
constexpr int HID_WB_ANSWER_MIN = 30;
// Bytes of the first handshake answer that are examined (0..5).
constexpr int HID_HS_ANSWER_MIN = 6;

// Work modes (third byte of 02 04).
enum HidWorkMode : std::uint8_t {
  HID_MODE_EM_DRIVER = 0,    // driver mode of EM pen boards 1, 7, 10, 12
  HID_MODE_CONFIG = 1,       // flash writes
  HID_MODE_NODRIVER = 2,     // no-driver mode
  HID_MODE_DRIVER = 3,       // driver mode of every other board
  HID_MODE_DOUBLE = 6,       // double mode of the combined EM and IR board
  HID_MODE_TEST = 0xAA,      // factory test mode
};

// Flash area addresses of the last whiteboard answer, 4 bytes each as stored.
extern std::uint8_t g_acFwAppEraseAddr[4];
extern std::uint8_t g_acFwCommCfgEraseAddr[4];
extern std::uint8_t g_acFwSpcCfgEraseAddr[4];

// "#vid_XXXX&pid_0100&mi_01" with the maker's vendor id: a device name that
// contains it talks in 64-byte work-mode reports.
std::string HID_LongReportMarker();

// 04 01: 0 with the board-type byte (answer byte 4) in *typeOut, 1 on failure
// (null device or output, len <= 0, nothing sent, nothing read, five wrong
// answers).
int HID_HandShake(HIDDevice* dev, std::uint8_t* typeOut, int len);
// 02 01: 0 with the 64 answer bytes in answer and the three flash addresses
// stored, 1 on failure. len is not used.
int COM_WB_HandShake(HIDDevice* dev, int len, std::uint8_t* answer);
// The two halves of COM_WB_HandShake, for a caller that looks at the answer
// before anything is stored: the exchange alone (0 with the 64 answer bytes,
// 1 on failure; nothing global is written), and the storing of the three
// flash addresses of an accepted answer.
int HID_WB_Exchange(HIDDevice* dev, std::uint8_t* answer);
void HID_WB_StoreFlashAddresses(const std::uint8_t* answer);
// Decodes an accepted answer into info and *typeOut (IR boards: also reads the
// tube counts on dev) and stores the board type in g_stPreConInfo.
void HID_WB_Decode(HIDDevice* dev, const std::uint8_t* answer, tagConnectInfo* info, std::uint8_t* typeOut);
// The whiteboard handshake decoded into info: 0, or 1 ("wb handshake failed").
int HID_WB_HandShake(HIDDevice* dev, tagConnectInfo* info, std::uint8_t* typeOut, int len);

// Decoders of the whiteboard answer (64 bytes); nothing for a null argument.
void HID_GetFirmwareVer(const std::uint8_t* answer, tagConnectInfo* info);
void IRHID_GetHardwareInfo(const std::uint8_t* answer, tagConnectInfo* info);
void EMHID_GetHardwareInfo(const std::uint8_t* answer, tagConnectInfo* info);

// 02 04 mode: 0 when the board echoed the mode within 10 s, else 1. *written
// (when given) says whether the request went out: a change that the calling
// thread's exchange stop ended before its write left the board as it was.
// The switch to no-driver mode is the exception: it is what leaves a board
// usable without the service, so a stop (the quit) ends only its pauses and
// it is written all the same.
int HID_WB_SetWorkMode(HIDDevice* dev, const char* devName, std::uint8_t mode, bool* written = nullptr);

// Every exchange with a HID board pauses here (the settling pause before a
// request, the wait for its answer), and looks here before it writes: true
// when the calling thread's exchange waits are stopped (a scan being
// stopped, a receive thread stopped while it starts, the service's quit;
// Platform/Pause.h). The exchange then gives up as a failed one does, after
// a line under function; a thread's last words are no exchange given up:
// their pauses end sooner and nothing is told (exchangePauseOrGiveUp).
bool HID_ExchangePause(int ms, const char* function);
bool HID_ExchangeStopped(const char* function);

// One detect attempt on node `index`: 0 success with the board type in
// *typeOut, 1 open failed, 2 first handshake failed, 3 whiteboard handshake
// failed.
int HID_DeviceDetect(unsigned index, int* typeOut);
