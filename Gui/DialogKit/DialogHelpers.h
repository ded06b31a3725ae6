#pragma once
// Small helpers that the dialogs share: rich-text status lines, numbers from
// line edits, the scramble under which serverconfig.dat keeps passwords, hex
// and digest text, board-type names and statistics over lists of ints.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>

class QLabel;
class QLineEdit;
class QWidget;

// A text a window shows, whose paths break after a folder's slash at most,
// never right after their leading one ("...: /" then "tmp/..."): a word
// joiner (U+2060, which is not shown) follows each slash that begins a path.
// The status lines below and the boxes take their texts through it.
QString KeepPathStarts(QString text);
QString FormatOKString(QString text);
QString FormatErrString(QString text);
// True when text holds a line made by FormatErrString.
bool HasErrString(const QString& text);
// Lets a status line made of those strings wrap: the label takes the height
// its text needs at its width, and the window and bars around it whose height
// is fixed grow by what the label needs beyond the height it was laid out
// with (widths and positions kept); a window of free height grows by as much,
// so that the rows above the line stay where they are. A shorter text gives
// the room back. A word longer than the line widens it, and a window of free
// width with it.
void WrapStatusLine(QLabel* label);

// Widens the widget's minimum to what its current text asks, so that a
// column laid out for a shorter text grows instead of cutting a longer one.
void WidenToText(QWidget* widget);
// Gives the widgets of one column the same fixed width: least, or what the
// widest text among them asks when that is more, so the column stays aligned.
void FixColumnWidth(const QList<QWidget*>& widgets, int least);

// The edit's text as a base-10 int (double); -99 for a null edit, an empty
// text or a text that is no number.
int GetLineEditValue(QLineEdit* edit);
double GetLineEditDoubleValue(QLineEdit* edit);


QString MD5OfByteArray(QByteArray data);
// "%02X " for each of the first min(len, 8000) bytes, in a static buffer that
// the next call overwrites; null for null data or len 0.
const char* GUI_ConvertHexToStr(const unsigned char* data, unsigned len);
void MakeByte2Str(QByteArray bytes, QString& out);


// A screen size as every language of lang.dat writes it: "1920 × 1080", the
// sign held to its numbers by no-break spaces. A text takes it as its %1.
QString ScreenSizeText(int width, int height);

// The localised name of a board type.
QString GetBoardTypeString(int type);

int AvgValueOfQList(QList<int> list);
double AvgValueDoubleOfQList(QList<int> list);
int MinValueOfQList(QList<int> list);
int MinValuePosInQList(QList<int> list);
int MaxValueOfQList(QList<int> list);
int MaxValuePosInQList(QList<int> list);
int IsContainSameNum(QList<int> list);
