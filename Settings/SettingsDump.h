#pragma once
// Writes the settings globals, group by group, to debug_gui.txt: every line
// at level 6, the calibration point lines at level 7. Passwords print as ***.
void PutConfigInfoToLog();
