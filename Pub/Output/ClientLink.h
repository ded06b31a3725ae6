#pragma once
// The client application link: while a client application is connected to the
// local TCP service (Pub/LocalTcpService.h), the pointer pipeline reports pens,
// the brush pen, hotkey buttons and special states to it as frames
// (0xF3, total length, command, payload, 0xF4), queued with PutToSendBuffer.
// It also parses what the client sends (ProcessReceivedData, the service's
// receive handler) and starts the client application.
//
// Pixel values in outgoing frames are 16-bit two's complement, high byte
// first, so that a point left of (or above) the main screen keeps its sign.
// Values outside -32768..32767 are clamped to that range.

#include <atomic>

// The client application's mode as last reported to it: 3 normal, 6 eraser,
// 8 rover (14 and 15 are taken like 8), 11 brush (while a brush pen touches).
// Initially 3. Written by the pointer paths and by this link.
// (The per-pen state g_nPenState and the working pen g_nWorkPenID belong to
// the pipeline; this link reads and writes them.)
extern std::atomic<int> g_nAppState;
// Set by the client's mouse-control command; nothing reads it. Initially 1.
extern std::atomic<int> g_nLeftClick;
// Set by the client's rover-mode command: 1 the service carries out rover
// gestures itself, any other value hands them to the client (0 also ends them
// for it at the release). Initially 1.
extern std::atomic<int> g_nRoverProcessMode;
// Multi-touch output available, and the multi-touch support switch: nothing on
// this platform sets them; they stay 0 and are only logged.
extern int g_nIsMTOK;
extern int g_nMTSupport;

// Client commands (first byte after the length).
constexpr unsigned char APP_CMD_HEARTBEAT = 0x01;
constexpr unsigned char APP_CMD_CONNECT_STATUS = 0x02;
constexpr unsigned char APP_CMD_CONNECT_STATUS_REPLY = 0x03;
constexpr unsigned char APP_CMD_BOARD_TYPE = 0x04;
constexpr unsigned char APP_CMD_BOARD_TYPE_REPLY = 0x05;
constexpr unsigned char APP_CMD_LANGUAGE = 0x06;
constexpr unsigned char APP_CMD_MOUSE_CONTROL = 0x07;
constexpr unsigned char APP_CMD_ROVER_CONTROL = 0x08;
constexpr unsigned char APP_CMD_ROVER_MODE = 0x09;

// Frames to the client.
constexpr unsigned char APP_FRAME_HEAD = 0xF3;
constexpr unsigned char APP_FRAME_END = 0xF4;
constexpr unsigned char APP_FRAME_BUTTON = 0x10;      // hotkey button
constexpr unsigned char APP_FRAME_PEN_PICK = 0x11;    // pen chosen on the pen tray
constexpr unsigned char APP_FRAME_ROVER = 0x20;       // rover mode on/off
constexpr unsigned char APP_FRAME_ERASER = 0x21;      // eraser mode on/off
constexpr unsigned char APP_FRAME_STATE5 = 0x22;
constexpr unsigned char APP_FRAME_BRUSH = 0x30;       // brush pen point
constexpr unsigned char APP_FRAME_WORK_PEN = 0x40;    // which pen drives the pointer
constexpr unsigned char APP_FRAME_PEN = 0x41;         // pen down / move / up

// Parses one chunk received from the client and queues the replies. Installed
// as the local TCP service's receive handler (see InstallClientLinkHandler).
// Frames are taken in order; a run of bytes that start no frame is skipped up
// to the next head byte in one step, with one log line giving its length; a
// frame cut off at the end of the chunk is kept (at most one frame, under 255
// bytes) and completed by the next chunk, as TCP keeps no message boundaries.
// Values of setting commands outside their range are refused (logged), never
// stored. Runs on the service thread only.
void ProcessReceivedData(unsigned char* data, int len);
// Forgets a frame kept unfinished: the service calls it when a client is
// taken on and when it goes, so one client's tail never delays the next.
void ResetReceivedData();
// Makes ProcessReceivedData the service's receive handler and
// ResetReceivedData its session handler (also done when the program loads;
// calling it again is harmless).
void InstallClientLinkHandler();

// 1 while a client application is connected, else 0.
int IsAppRuning();
// Always 0.
int IsCloudAppRuning();
// Nothing to do on this platform.
void CloudApp_Notify(const char* text);
void NFCStartApp(const char* cardId);

// Tells the client which pen now drives the pointer (g_nWorkPenID); the point
// is only logged.
void APP_SwitchToPen(int seq, int absX, int absY);
// A hotkey press (penType 1; other pen types send nothing) with the caller's
// pixel position. True when its frame was queued for the client.
bool APP_SendButtonToApp(int comNo, int penID, int penType, int solutionID, int keyNo, int posFlag, int x, int y);
// A pen (penType 1 down/move, 3 up) or brush-pen (11 touching, 13 lifted)
// report at calibrated position absX, absY (0..65535 over the board's screen
// rectangle); parm1 is the brush angle; parm2 is not used.
void APP_SendPenSignal(int comNo, int penID, int penType, int absX, int absY, int parm1, int parm2);
// The same for a point of the pipeline, whose slot is resolved already.
struct PointContext;
void APP_SendPenSignal(const PointContext& ctx, int penID, int penType, int absX, int absY, int parm1, int parm2);
// A special state: 5, 6 eraser on, 7 eraser off, 8/14/15 rover on, 9 rover
// off, 10 pen-tray pick (value / 65536 the pen); any other status sends
// nothing. Without a client, a pen-tray pick may start the application.
void APP_EnterSpecialStatus(int seq, int status, int value);
// Starts the configured client application (g_szAppPath) detached, with one
// option by kind: 0 -maxwhitepage, 1 -redpen, 2 -blackpen, 3 -bluepen,
// 4 -rubber, any other none. The path is the program itself, passed as one
// argument; nothing goes through a shell.
void APP_Start(int kind);
// Called with 1 for every board added to the registry and with 0 when the
// last board leaves.
void WinApp_ConnectedChanged(int connected);
