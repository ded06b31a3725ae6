#pragma once
// Records of the network peers and accessories: the LAN board, the
// access-point box, the NFC module and its projector tag. Text fields hold
// zero-terminated 8-bit text within their width; records are cleared and
// copied as whole blocks.

#include <cstdint>

// The LAN board's parameters (LAN group); the LAN discovery uses the same
// record for the boards it finds.
struct tagLANParm {
  int32_t enableLan;  // 0 no LAN board, 1 found by IP, 2 found by MAC
  int32_t port;       // TCP port of the board
  char IP[17];        // dotted IPv4 text
  uint8_t mac[6];     // first byte first
  int32_t FoundFlag;
};
static_assert(sizeof(tagLANParm) == 36, "tagLANParm layout");

// The access-point box's parameters (AP group and the box protocol).
struct tagAPParam {
  char apip[17];     // the box's address
  char localip[17];  // this computer's address on the box's network (AP/IP)
  uint8_t mac[7];    // six MAC bytes, then a zero byte (AP/mac)
  char SSID[33];
  char pwd[33];
  char ndef[33];     // NDEF text for the NFC tag
  char SSID_5G[33];
  char pwd_5G[33];
};
static_assert(sizeof(tagAPParam) == 206, "tagAPParam is cleared and copied as 206 bytes");

// The NFC module found behind an EM board's serial line.
struct tagNFCIDParam {
  int32_t nModuleKind;   // 0 none, 1 Wi-Fi tag module, 2 projector tag module
  char szDevPath[256];   // serial device path of the module
  int32_t nDevType;      // last device type reported, -1 none yet
  char szCardId[40];     // last card id reported, at most 31 characters
};

// One length-prefixed record of the projector tag: n bytes of data count.
constexpr int NFC_PROJECTOR_DATA_LEN = 31;
struct tagNFCProjectorRecord {
  uint8_t len;
  uint8_t data[NFC_PROJECTOR_DATA_LEN];
};
static_assert(sizeof(tagNFCProjectorRecord) == 32, "projector record is 32 bytes");

// One projector model for the NFC module's projector tag (projector.dat).
struct tagNFCProjectorParam {
  char name[64];
  // Length 6: check bit, length bit, stop bit, baud rate as three bytes, lowest first.
  tagNFCProjectorRecord serial;
  tagNFCProjectorRecord powerOff;
  tagNFCProjectorRecord powerOn;
  tagNFCProjectorRecord rgbInput;
  tagNFCProjectorRecord hdmInput;
  tagNFCProjectorRecord standbyNormal;
  tagNFCProjectorRecord standbySaving;
  tagNFCProjectorRecord ecoNormal;
  tagNFCProjectorRecord ecoEco;
};
static_assert(sizeof(tagNFCProjectorParam) == 64 + 9 * 32, "tagNFCProjectorParam layout");
