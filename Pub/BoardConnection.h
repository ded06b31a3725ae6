#pragma once
// Boards entering and leaving the pointer layer.
//
// The scans of every transport call Pub_BoardConnected on the device-scan
// thread after filling the board's records, and start the board's receive
// thread only when it returns 0; each receive thread calls
// Pub_BoardDisconnected when it ends. PubInit prepares the layer at start-up
// (and again after the dongle set-up and when a remote diagnosis starts).

#include <functional>

#include "Base/DeviceRecords.h"

// Which start of the pointer layer: the program's start empties the whole
// thread table; a later one (remote diagnosis) runs while the device scan and
// the local TCP service may still be running and clears only the entries no
// thread holds, so that those threads can still be stopped at quit.
enum class PubInitRun { Startup, Restart };

// Start of the pointer layer: system and version lines in the log, every pen
// up, stored calibrations unbound, the thread table emptied (see PubInitRun),
// the multi-touch ids and the double-click window cleared.
void PubInit(PubInitRun run = PubInitRun::Startup);

// Registers a board, gives it its stored calibration and its screen
// rectangle, resets the pipeline state of its slot and tells the GUI
// (PUB_SS BoardConnected). 0, or -1 when the registry is full.
int Pub_BoardConnected(tagConnectInfo info, tagHotKeyInfo hotkey, tagFreqInfo freq);

// Releases the board's pens, unbinds its stored calibration, unregisters it
// and tells the GUI (PUB_SS BoardDisconnectd). 0, or -1 when the port was not
// registered (its pens are released all the same).
int Pub_BoardDisconnected(int comNo);
// Called at the end of every board disconnection with its comNo, on the
// thread that disconnected it (the layers above learn of ports going away).
void Pub_SetDisconnectObserver(std::function<void(int comNo)> observer);
