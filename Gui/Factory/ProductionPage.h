#pragma once
// What the factory calibration pages ask of the production page. The
// production page implements it; the main window keeps it as its
// production-page pointer (DizuDavidComm::burnBoardInfo), which is null
// while no production page is open, and the pages then skip these calls.

#include <functional>

class ProductionPageCalls {
 public:
  virtual ~ProductionPageCalls() = default;
  // The hotkey table made to match the bars the board has.
  virtual void SetNoDriverRealKeyInfo() = 0;
  // Enables (or disables) one of the page's buttons: 2 calibrate, 5 burn.
  virtual void SetButtonStatus(int button, bool enabled) = 0;
  // True when the board information holds usable bar coordinates.
  virtual bool IsHotkeyCoordValid() = 0;
};

// How a calibration page finds the production page: given by the page table
// as it opens the page, asked at the page's finish (null: none to tell).
using ProductionPageLookup = std::function<ProductionPageCalls*()>;

// The page table's lookup: the main window's production-page pointer, or
// null (no main window, or no production page open).
ProductionPageCalls* Factory_ProductionPage();
