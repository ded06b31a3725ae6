#include "Com/DeviceGlobals.h"
