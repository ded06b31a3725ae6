#pragma once
// Device globals: state that the transports, the scan and the board threads
// share. Each global carries its specified initial value.
