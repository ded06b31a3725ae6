#pragma once
// The access-point box: an outside Wi-Fi access point reached over TCP at
// its gateway address, port 20143. Each entry point opens a short
// connection, exchanges 7Eh-framed requests and closes it again. Every entry
// point blocks its caller for the box's answer: the dialogs call them on the
// peers' worker thread. Each calling thread has a box client of its own, made
// at its first use and living there.
//
// Frames: get 7E 03 02 idx 6F; get reply 7E len 20 ? value[36] ?; set
// 7E 27 03 idx value[36] 6F, acknowledged by any 7E ? 30 frame. Indexes:
// 1 script, 2 SSID, 3 pwd, 4 SSID_5G, 5 pwd_5G.

#include <QString>
#include <mutex>


#include "Base/AccessoryRecords.h"

constexpr int AP_BOX_PORT = 20143;
constexpr int AP_VALUE_LEN = 36;     // value bytes of a get reply or a set request
constexpr int AP_FIELD_LEN = 32;     // characters a record field keeps
constexpr int AP_REPLY_MAX = 41;     // the longest frame read from the box

// Where the box is: its default (the fixed gateway address and port 20143),
// replaced by AP/boxaddr and AP/boxport when the settings file holds them.
QString AP_BoxAddress();
int AP_BoxPort();
void AP_SetBoxEndpoint(const QString& address, int port);

// g_stAPParm is written by the GUI thread and read by the NFC module thread;
// both hold this lock while they touch it.
std::mutex& AP_ParamLock();

// 0 connected to host (dotted IPv4 text only: no name lookup), 1 not.
int AP_Connect(const char* host);
// Drops every thread's box connection; harmless when none is open. The
// clients of other threads are asked through their threads' event loops.
int AP_Disconnect();

// Sends the get request for index (2..5) and waits up to 3000 ms for a
// reply. 0 with the value (36 bytes, zero-padded, plus a terminator) in
// value; 0 with an all-zero value when no matching reply came; 1 when the
// request could not be sent (value all zero); -1 for a null value.
int APParam_Get(char index, char value[AP_VALUE_LEN + 1]);
// Sends the set request and waits up to 2000 ms for the acknowledgement.
// 0 acknowledged; 1 not sent; 2 sent but not acknowledged; -1 null value.
int APParam_Set(int index, const char* value);
// Sends the execute request (index 1) with no wait: 0 sent, 1 not; -1 null.
int APParam_Execute(const char* script);
// Sets each of SSID, pwd, SSID_5G, pwd_5G that differs from g_stAPParm, in
// that order. 0 when every changed field was acknowledged, else the first
// failing set's result; -1 for a null record.
int APParam_Save(tagAPParam* rec);
// Fills apip, localip and the four Wi-Fi fields from the box: 0, 1 failed.
int APParam_Init(tagAPParam* rec);

// Refreshes rec from the box keeping its ndef and mac: 0 done, 1 failed with
// rec untouched; -1 for null.
int GetAPParam_Start(tagAPParam* rec);
// Sends rec's changed fields to the box at rec->apip: 0 done; 1 the box
// cannot be reached (nothing sent); otherwise the failing set's result.
int SetAPParam_Start(tagAPParam* rec);
// Asks the box at rec->apip to run its "internet.sh": 0 sent, 1 connect or
// send failed; -1 for null.
int ApplyAPParam_Start(tagAPParam* rec);
// Reachability probe of rec->apip: 0 the box answers, 1 it does not.
int ApplyAPParam_Status(tagAPParam* rec);

// The box's fixed gateway address (or AP/boxaddr).
QString GetDefaultGatewayIP();
// This computer's address on the network whose first three octets are
// prefix ("a.b.c"); "127.0.0.1" when none. out holds 17 bytes. 0; -1 null.
int GetLocalLanIP(char* out, const char* prefix);

// Pure pieces of the exchange, for tests and fuzzing.
// A get reply (n bytes as read): 1 with its value bytes 4..39 (zero where the
// frame is shorter), terminated, in value when it is one (7Eh at 0, 20h at
// 2); else 0 with value untouched.
int APParam_TakeReply(const unsigned char* frame, int n, char value[AP_VALUE_LEN + 1]);
// 1 when frame is a set acknowledgement (7Eh at 0, 30h at 2); else 0.
int APParam_IsAck(const unsigned char* frame, int n);
