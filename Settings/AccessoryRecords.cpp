#include "Base/AccessoryRecords.h"

// No module until the serial scan finds one; no device type reported yet.
tagNFCIDParam g_stNFCIDParm = {0, {0}, -1, {0}};
