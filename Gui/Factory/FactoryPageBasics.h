#pragma once
// What the factory pages share below the page table (FactoryPages): which
// registry slot the test page and the calibration pages work with, and the
// calibration pages' look.

class QWidget;

// The board under test: slot gui_seqNo when it holds a board, else the first
// connected board; -1 with none.
int Factory_TestPageSlot();
// The board a factory page calibrates: slot gui_seqNo when it holds a board,
// else slot 0 when it does (the board the opener put into calibrate state);
// -1 with none (the page then ignores samples).
int Factory_CalibrateSlot();
// True when registry slot seq holds a board.
bool Factory_SlotOccupied(int seq);
// The port number of the board in Factory_CalibrateSlot(), -1 with none.
int Factory_CalibratePort();

// A factory calibration page's look: black, filled, no cursor.
void Factory_DarkPage(QWidget* page);
// Puts a factory page over the whole desktop as it is now.
void Factory_CoverDesktop(QWidget* page);
