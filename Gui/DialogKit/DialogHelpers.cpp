#include "Gui/DialogKit/DialogHelpers.h"

#include <QCryptographicHash>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSet>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/Localisation.h"

namespace {
constexpr unsigned kHexBytesMax = 8000;
char acBuf[40000];

// Fits a status label to its text whenever the text or the label's width may
// have changed: a new text asks its parent for a new layout, a new width
// resizes the label.
class StatusLineFit : public QObject {
 public:
  explicit StatusLineFit(QLabel* label) : QObject(label), label_(label) {
    label->setWordWrap(true);
    label->installEventFilter(this);
    if (label->parentWidget() != nullptr) label->parentWidget()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == label_ ? type == QEvent::Show || type == QEvent::Resize : type == QEvent::LayoutRequest) fit();
    return false;
  }

 private:
  void fit() {
    if (fitting_ || !label_->isVisible()) return;
    fitting_ = true;
    if (designed_ < 0) {
      // The heights as first laid out are the design the status line grows from.
      designed_ = label_->height();
      for (QWidget* w = label_->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (w->minimumHeight() == w->maximumHeight()) fixed_.emplace_back(w, w->height());
        if (w->isWindow()) break;
      }
    }
    const int extra = std::max(0, needed() - designed_);
    // A word longer than the line is wide widens the line (and a window of
    // free width with it) instead of being cut.
    const int word = measure_.minimumSizeHint().width();
    QWidget* window = label_->window();
    const bool widthFree = window != label_ && window->minimumWidth() != window->maximumWidth();
    const int widen = widthFree ? std::max(0, word - label_->width()) : 0;
    if (widen > 0) label_->setMinimumWidth(word);
    const int grown = extra - extra_;
    extra_ = extra;
    label_->setMinimumHeight(designed_ + extra);
    const QWidget* parent = label_->parentWidget();
    if (parent != nullptr && parent->layout() == nullptr) label_->resize(label_->width(), designed_ + extra);
    bool windowFixed = false;
    for (const auto& [widget, height] : fixed_) {
      if (widget.isNull()) continue;
      widget->setFixedHeight(height + extra);
      windowFixed = windowFixed || widget->isWindow();
    }
    // A window of free height grows by what the line grew, downwards: the
    // rows above the line keep their room and their place.
    // After the window's layout has taken the line's new minimum, which
    // bounds the window's own.
    if ((!windowFixed && grown != 0 && window != label_) || widen > 0) {
      const QSize target(window->width() + widen, window->height() + (windowFixed ? 0 : grown));
      QPointer<QWidget> alive(window);
      QMetaObject::invokeMethod(
          window, [alive, target] { if (!alive.isNull()) alive->resize(target); }, Qt::QueuedConnection);
    }
    fitting_ = false;
  }

  // The height the text needs at the label's width. A label's own answer is
  // never less than its minimum height, which the fit itself raised: a copy
  // without one measures.
  int needed() {
    measure_.setFont(label_->font());
    measure_.setTextFormat(label_->textFormat());
    measure_.setWordWrap(true);
    measure_.setMargin(label_->margin());
    measure_.setIndent(label_->indent());
    measure_.setContentsMargins(label_->contentsMargins());
    measure_.setText(label_->text());
    return measure_.heightForWidth(label_->width());
  }

  QLabel* label_;
  QLabel measure_;
  int designed_ = -1;
  int extra_ = 0;  // the height added to the design so far
  std::vector<std::pair<QPointer<QWidget>, int>> fixed_;
  bool fitting_ = false;
};
}  // namespace

QString KeepPathStarts(QString text) {
  const QChar joiner(0x2060);
  // What a path may follow directly: an opening bracket or quote, or the
  // colon, comma and bracket of a CJK text, which sets no blank before it.
  const QString opening = QString::fromUtf8("(\"'[\u00AB\u201E\u201C\u2018\u300C\uFF1A\uFF0C\u3001\uFF08");
  for (int i = text.size() - 2; i >= 0; --i) {
    if (text[i] != '/' || text[i + 1] == joiner || text[i + 1].isSpace() || text[i + 1] == '/') continue;
    if (i == 0 || text[i - 1].isSpace() || opening.contains(text[i - 1])) text.insert(i + 1, joiner);
  }
  return text;
}

QString FormatOKString(QString text) { return "<h2><font color='green'>" + KeepPathStarts(text) + "</font></h2>"; }

QString ScreenSizeText(int width, int height) {
  return QString("%1\u00A0\u00D7\u00A0%2").arg(width).arg(height);
}

QString FormatErrString(QString text) { return "<h2><font color='red'>" + KeepPathStarts(text) + "</font></h2>"; }

bool HasErrString(const QString& text) { return text.contains("<h2><font color='red'>"); }

void WrapStatusLine(QLabel* label) { new StatusLineFit(label); }

void WidenToText(QWidget* widget) {
  widget->setMinimumWidth(std::max(widget->minimumWidth(), widget->sizeHint().width()));
}

void FixColumnWidth(const QList<QWidget*>& widgets, int least) {
  int width = least;
  for (QWidget* widget : widgets) width = std::max(width, widget->sizeHint().width());
  for (QWidget* widget : widgets) widget->setFixedWidth(width);
}

int GetLineEditValue(QLineEdit* edit) {
  if (edit == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "pLineEdit == NULL");
    return -99;
  }
  bool ok = false;
  const int value = edit->text().toInt(&ok, 10);
  if (!ok) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "pLineEdit->text() to Int error");
    return -99;
  }
  return value;
}

double GetLineEditDoubleValue(QLineEdit* edit) {
  if (edit == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "pLineEdit == NULL");
    return -99.0;
  }
  bool ok = false;
  const double value = edit->text().toDouble(&ok);
  if (!ok) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "pLineEdit->text() to Double error");
    return -99.0;
  }
  return value;
}

QString MD5OfByteArray(QByteArray data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

const char* GUI_ConvertHexToStr(const unsigned char* data, unsigned len) {
  if (data == nullptr || len == 0) return nullptr;
  const unsigned count = len < kHexBytesMax ? len : kHexBytesMax;
  char* p = acBuf;
  for (unsigned i = 0; i < count; ++i, p += 3) snprintf(p, 4, "%02X ", data[i]);
  *p = '\0';
  return acBuf;
}

void MakeByte2Str(QByteArray bytes, QString& out) {
  for (const char c : bytes) out += QString(" %1").arg(static_cast<unsigned char>(c), 2, 16, QChar('0'));
  out += "\n";
  out = out.toUpper();
}

QString GetBoardTypeString(int type) {
  int id = 460;
  switch (type) {
    case 0: id = 2; break;
    case 1: id = 3; break;
    case 2: id = 4; break;
    case 3: id = 5; break;
    case 7: id = 475; break;
    case 8: id = 531; break;
    case 9:
    case 14: id = 532; break;
    default: break;
  }
  GetLocalStr(id);
  return g_gLocalStr;
}

int AvgValueOfQList(QList<int> list) {
  // An empty list has no average; 0 rather than a division by zero.
  if (list.isEmpty()) return 0;
  return static_cast<int>(AvgValueDoubleOfQList(list));
}

double AvgValueDoubleOfQList(QList<int> list) {
  if (list.isEmpty()) return 0.0;
  double sum = 0.0;
  for (int v : list) sum += v;
  return sum / list.size();
}

int MinValueOfQList(QList<int> list) {
  int best = 4096;
  for (int v : list) {
    if (v < best) best = v;
  }
  return best;
}

int MinValuePosInQList(QList<int> list) {
  int best = 4096;
  int pos = -1;
  for (int i = 0; i < list.size(); ++i) {
    if (list[i] < best) {
      best = list[i];
      pos = i;
    }
  }
  return pos;
}

int MaxValueOfQList(QList<int> list) {
  int best = -1;
  for (int v : list) {
    if (v > best) best = v;
  }
  return best;
}

int MaxValuePosInQList(QList<int> list) {
  int best = -1;
  int pos = -1;
  for (int i = 0; i < list.size(); ++i) {
    if (list[i] > best) {
      best = list[i];
      pos = i;
    }
  }
  return pos;
}

int IsContainSameNum(QList<int> list) {
  QSet<int> seen;
  for (int v : list) {
    if (seen.contains(v)) return 1;
    seen.insert(v);
  }
  return 0;
}
