#pragma once
// The signal object that carries device events to the GUI thread.
//
// Device threads (receive threads, the device scan, the dongle code) never
// touch widgets: they call a post method of PUB_SS, which emits one signal.
// The signals are connected to the main window with automatic connection, so
// an event posted from a device thread is queued onto the GUI thread and one
// posted from the GUI thread is delivered at once.

#include <QMetaType>
#include <QObject>
#include <QString>

class QWidget;

// One point shown on the test page.
struct tagTestPointInfo {
  int penID;    // the board's pen number
  int MTPenID;  // the multi-touch pen id given to the point
  int OrgX;     // raw board coordinates 0..65535
  int OrgY;
  int pixX;     // calibrated point scaled to the main screen; 0, 0 when not mapped
  int pixY;
  int penType;  // pen type after the two-finger test; 10 for a pen-tray event
  int inHotkey; // 1 when the point lies on a hotkey
  int parm1;    // extra values the board delivered with the point
  int parm2;
  int parm3;
  int parm4;
};
typedef tagTestPointInfo TESTPOINTINFO;

// One hotkey press shown on the test page.
struct tagTestButtonInfo {
  int buttonNo;  // the key's number within its bar
  int posFlag;   // the bar: 0 left, 1 right, 2 bottom
  int offX;      // the touch position inside the key
  int offY;
  int parm1;     // 0
  int parm2;     // 0
};
typedef tagTestButtonInfo TESTBUTTONINFO;

Q_DECLARE_METATYPE(tagTestPointInfo)
Q_DECLARE_METATYPE(tagTestButtonInfo)

// Side effects that device code asks of the GUI thread, with their numbers
// (PostDeviceEvent): the GUI carries them out and composes any text shown.
enum DeviceEventCode : int {
  DEVICE_EVENT_SET_RESOLUTION = 1,  // a: width, b: height; then a tip with the result
  DEVICE_EVENT_START_APP = 2,       // start the client application (APP_Start(0))
  // The close-window hotkey function: close the service's own open dialog,
  // if any. Never keys: posted to the focused window they could close the
  // user's application instead.
  DEVICE_EVENT_CLOSE_SERVICE_DIALOG = 3,
  // No NFC module answers while the access point is on: the notice, in the
  // user's language.
  DEVICE_EVENT_NFC_NOT_WORKING = 4,
  // The local TCP service could not open its port: the user's client
  // application cannot connect. a: the port, b: the system's error number.
  DEVICE_EVENT_CLIENT_LINK_NOT_OPENED = 5,
};

class PUBComClass : public QObject {
  Q_OBJECT

 public:
  // Registers the two records as meta-types under "TESTPOINTINFO" and
  // "TESTBUTTONINFO": queued delivery copies them by those names.
  PUBComClass();

  void PostConnected(int comNo);
  void PostDisonnected(int comNo);
  void PostGetCalibratePoint(int boardType, int x, int y);
  void PostGetOriginData(int boardType, int x, int y);
  void PostGetTestPoint(int comNo, int boardType, tagTestPointInfo info);
  void PostGetTestButton(int comNo, tagTestButtonInfo info);
  void PostPenLeftBoard(int comNo);
  void PostDoCalibrate(int comNo);
  void PostQuitCalibrate(int comNo);
  void PostRefreshMenu();
  void PostRefreshIRGui();
  void PostRefreshCapGui();
  void PostMessageWidget(const QString& title, const QString& text);
  void PostTipsWidget(const QString& text, int ms, QWidget* parent);
  void PostFwStartWritePkg(int package);
  void PostPcbaPcbOut();
  void PostPcbaSampleEnd();
  void PostTriggeredToSetconfigAction();
  void PostDeviceEvent(int code, int a, int b);

 signals:
  void BoardConnected(int comNo);
  void BoardDisconnectd(int comNo);
  void GetCalibratePoint(int boardType, int x, int y);
  void GetOriginData(int boardType, int x, int y);
  void GetTestPoint(int comNo, int boardType, TESTPOINTINFO info);
  void GetTestButton(int comNo, TESTBUTTONINFO info);
  void PenLeftBoard(int comNo);
  void DoCalibrate(int comNo);
  void QuitCalibrate(int comNo);
  void RefreshMenu();
  void RefreshIRGui();
  void RefreshCapGui();
  void SignalMessageWidget(QString title, QString text);
  void SignalTipsWidget(QString text, int ms, QWidget* parent);
  void SignalFwStartWritePkg(int package);
  void SignalPcbaPcbOut();
  void SignalPcbaSampleEnd();
  void SignalTriggered();
  void SignalDeviceEvent(int code, int a, int b);
};

// The one signal object, built during static initialisation and alive for the
// whole process.
extern PUBComClass PUB_SS;
