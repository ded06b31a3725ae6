#pragma once
// Hotkey solutions from UnifiedDevice.xml: for each solution number, what a
// press of each frame hotkey does (goes to the client application, runs a
// function of the service, or either depending on whether the application
// runs).
//
// The file is read line by line as upper-cased text, not as an XML document:
// every element the reader needs stands on a line of its own.

constexpr int kXmlSolutionsMax = 40;
constexpr int kXmlButtonsMax = 150;

struct tagXMLInfo {
  int solutionID;    // the row's solution number, in every entry of the row
  int buttonCount;   // buttons counted for the solution, in entries 0..count-1
  int keyType;       // 0 APPONLY, 1 SERVERONLY, 2 COMPOUND, 3 any other type
  int functionCode;  // function of a SERVERONLY or COMPOUND button, else 0
};

// Row r: the r-th solution of the file; entry b: button number b.
extern tagXMLInfo g_strXMLInfo[kXmlSolutionsMax][kXmlButtonsMax];

// Reads the file into g_strXMLInfo. Result: the number of solutions read (1
// also when the file holds none), -1 for a null path, 100 when the file
// cannot be opened or nests deeper than kMaxXmlDepth (Settings/XmlDepth.h).
int GetXMLInfo(const char* path);

// The function code of a CONTENT text (upper case), -1 when it is unknown.
int HotkeyFunctionCode(const char* content);
