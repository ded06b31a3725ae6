#pragma once
// The receive thread of every touch-protocol board (both generations). It
// owns the board's device while the board is connected: driver mode, 64-byte
// reports through the standard touch module's decoder (which hands contacts
// to TUIO or the pointer pipeline), heartbeat answers, the pen-up 80 ms after
// the last touch-down, the flash writes that windows request, and the end
// after 6000 ms without data (unless a calibration save is pending) or on a
// stop request.
//
// Requests: the calibration save is the slot's own; the others name no board,
// and the first touch thread that gets to one claims it.

class HIDDevice;

// Thread body; arg is the board's tagConnectInfo in the registry. 1 when it
// ends before its loop, else 0.
int NEWTOUCHHID_ThreadFn(void* arg);
void* NEWTOUCHHID_ThreadEntry(void* arg);

// One pass over the requests this thread serves, on dev for the board in
// registry slot seq; the number of requests carried out that renew the
// thread's timers.
int NEWTOUCHHID_ServeRequests(HIDDevice& dev, int seq);
