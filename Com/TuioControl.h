#pragma once
// Switching the TUIO output on and off, for the settings code.

// Starts g_com_clsTuioServer towards host:port and returns 0; a running server
// keeps its former target and 0 is still returned. A null host, a host that
// is not a dotted IPv4 address or a port outside 1..65535 returns -1 and
// changes nothing.
int UseTuioServer_Start(const char* host, int port);
// Stops the TUIO server when it runs; returns 0.
int UseTuioServer_Stop();
