#pragma once
// The IR single-touch boards on USB bulk. IRUSB_Scan takes a slot of the USB
// table, runs the handshake through the USBDevice commands (stop, get
// version, detect, start), gives the slot up, registers the board as slot +
// 301 and starts IRUSB_ThreadFn, which opens the slot again, reads 8-byte
// reports (the older layout for subtype 2202h), drives the pipeline, sends
// the IR rate settings and stops the board with a stop command when asked to.
//
// The thread sleeps on its pipe's input descriptor and the pause bell: a
// silent board stays connected and costs nothing, a stop request takes effect
// at once. A read that brings nothing on an open slot is no error; reads on a
// closed slot (the board was removed) are, and the 501st such error in a row
// ends the thread without a stop. A rate command's reply is awaited for
// IRUSB_READ_WAIT_MS.
//
// From the start command on the board is owed its end (IRUSB_SendEnd): a
// scan that gives it up after that (a stop, the registry's refusal) sends it
// before giving the slot up, or on the slot opened again when its thread
// does not start; the thread from its first step (Com/Family/BoardEndOwed.h).
// Every reply wait is USBDevice::ReadWithin: a stop or the quit ends it.

class USBDevice;
struct tagConnectInfo;

constexpr int IRUSB_COMNO_BASE = 301;
constexpr int IRUSB_READ_WAIT_MS = 200;
constexpr int IRUSB_MAX_ERRORS = 500;

int IRUSB_Scan(int slot);
int IRUSB_HandShake(USBDevice* dev, tagConnectInfo* info);
// The board's end: 25 ms, the stop command, 1 ms (the quit ends the pauses;
// the command still goes out inside a tessaly::platform::LastWordsScope).
void IRUSB_SendEnd(USBDevice* dev);
void* IRUSB_ThreadFn(void* arg);
