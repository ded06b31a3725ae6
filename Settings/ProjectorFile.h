#pragma once
// Projector models for the NFC module's projector tag, from projector.dat of
// the working configuration folder: a name, the projector's serial-line
// settings and eight command byte strings per model.

#include "Base/AccessoryRecords.h"

constexpr int kProjectorModelsMax = 32;

// Reads up to 32 models into table (room for 32 records). Result 0 when all
// 32 groups were read completely, -1 when the file is missing or the reading
// stopped at a missing required key. count: 0 once the file exists, then the
// number of models whose name and serial settings were all read; unchanged
// when the file is missing.
int ReadProjectorDat(tagNFCProjectorParam* table, int& count);
