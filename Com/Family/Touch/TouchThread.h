#pragma once
// The receive thread of every touch-protocol board (both generations). It
// owns the board's device while the board is connected: driver mode, 64-byte
// reports through the standard touch module's decoder (which hands contacts
// to TUIO or the pointer pipeline), heartbeat answers, the pen-up 80 ms after
// the last touch-down, the flash writes that windows request, and the end
// after 6000 ms without data (unless a calibration save is pending) or on a
// stop request.
//
// It runs on the receive engine (Com/Family/ReceiveEngine.h). Requests: the
// calibration save is the slot's own; the others name no board, and the first
// receive thread, of any family, that gets to one claims it.

// Thread body in the form VOS_CreateThread takes (detached); arg is the
// board's tagConnectInfo in the registry.
void* NEWTOUCHHID_ThreadEntry(void* arg);
