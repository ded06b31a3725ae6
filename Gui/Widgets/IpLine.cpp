/*
 * Builds a one-row editor for an IPv4 address (mode 0) or a MAC address (mode 1) out of small line
 * edits with separators between them. SetFrameSize has to come first: it creates the fields, links
 * them to their neighbours and places them in the tab order. A typed key passes through
 * keyPressEvent, which may move the focus, then through the field's validator; textIpvCheck then
 * tidies the changed text and moves on once a field is complete. setInfor and getInfor convert
 * between the fields and one joined string.
 */
#include "Gui/Widgets/IpLine.h"

#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QRegExp>
#include <QRegExpValidator>
#include <QStringList>
#include <cmath>

namespace {

// 0..255 as typed: a number above the top is refused outright (the plain
// integer validator would take 256 as an intermediate value of three digits).
class ByteValidator : public QIntValidator {
 public:
  explicit ByteValidator(QObject* parent) : QIntValidator(0, 255, parent) {}

  State validate(QString& input, int& pos) const override {
    const State state = QIntValidator::validate(input, pos);
    // An empty text stays intermediate, so a field can be cleared while typing. "300" converts to
    // 300, above 255, and turns invalid, so the line edit drops the last key.
    if (state == Intermediate && !input.isEmpty()) {
      bool ok = false;
      const int value = input.toInt(&ok, 10);
      if (ok && value > top()) return Invalid;
    }
    return state;
  }
};

// Gives `edit` the focus with all its text selected, so the next key replaces
// the text.
void focusAndSelect(QLineEdit* edit) {
  // The last field of a row has no next one, and textIpvCheck calls this without checking.
  if (edit == nullptr) return;
  edit->setFocus();
  edit->selectAll();
}

}  // namespace

IPInputEdit::IPInputEdit(QWidget* parent, int type) : QLineEdit(parent), m_nType(type) {
  if (type == 0 || type == 1) {
    if (type == 0) {
      setMaxLength(3);
      setValidator(new ByteValidator(this));
    } else {
      setMaxLength(2);
      setValidator(new QRegExpValidator(QRegExp("^[0-9A-Fa-f]+$", Qt::CaseSensitive, QRegExp::RegExp), this));
    }
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setFrame(false);
    setFixedHeight(19);
    setText(type == 0 ? tr("0") : tr("FF"));
  }
  // Connected after the initial text, so that text is not checked.
  connect(this, SIGNAL(textChanged(QString)), this, SLOT(textIpvCheck(QString)));
}

IPInputEdit::~IPInputEdit() = default;

// Stores the neighbour rather than returning it, as getLastEdit does; null marks the end of the
// row.
void IPInputEdit::getNextEdit(QLineEdit* edit) { m_pNextEdit = edit; }

void IPInputEdit::getLastEdit(QLineEdit* edit) { m_pLastEdit = edit; }

void IPInputEdit::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Period:
      // After "192" the focus has already moved on and the next field's text is selected. The
      // selection test keeps a full stop typed then from skipping that field.
      if (m_pNextEdit != nullptr && !text().isEmpty() && !hasSelectedText()) focusAndSelect(m_pNextEdit);
      break;
    case Qt::Key_Backspace:
      if (m_pLastEdit != nullptr && cursorPosition() == 0) {
        m_pLastEdit->setFocus();
        m_pLastEdit->setCursorPosition(2);
      }
      break;
    case Qt::Key_Left:
      if (cursorPosition() == 0 && m_pLastEdit != nullptr) m_pLastEdit->setFocus();
      break;
    case Qt::Key_Right:
      if (cursorPosition() == text().length() && m_pNextEdit != nullptr) m_pNextEdit->setFocus();
      break;
    default:
      break;
  }
  m_strKeyText = event->text();
  // Keys without text, such as the arrows, send nothing. The signal goes out before the key is
  // applied, so text() still holds the old content.
  if (!m_strKeyText.isEmpty()) emit sendMsg(m_strKeyText);
  // Always this field's own editing, never the field that just took the
  // focus: a full stop is refused by the validator, and a Backspace at the
  // start deletes nothing.
  QLineEdit::keyPressEvent(event);
}

void IPInputEdit::textIpvCheck(const QString& text) {
  if (m_nType == 0) {
    const int length = text.length();
    if (length < 2) return;
    bool ok = false;
    int n = text.toInt(&ok, 10);
    if (!ok) n = 0;
    // A replacement runs this check again; an equal text ends the chain.
    setText(QString::number(n));
    // Two digits above 25 leave no room for a third: 26 would become at least 260, while 25 can
    // still grow to 250. The length is the one before the rewrite, so "007" becomes "7" and still
    // moves on.
    if (length >= 3 || n > 25) focusAndSelect(m_pNextEdit);
  } else if (m_nType == 1) {
    static const QRegExp lettersOnly("^[A-Za-z]+$", Qt::CaseSensitive, QRegExp::RegExp);
    if (lettersOnly.exactMatch(text)) setText(text.toUpper());
    if (text.length() == 2) focusAndSelect(m_pNextEdit);
  }
}

ipLine::ipLine(QWidget* parent) : QFrame(parent) {}

// The lists do not own the fields: those are child widgets, which Qt deletes with this one.
ipLine::~ipLine() {
  m_ipv4EditList.clear();
  m_macEditList.clear();
}

void ipLine::SetFrameSize(int width, int height, int mode) {
  // The editor is built once; a later call only takes the new size.
  const bool built = !m_ipv4EditList.isEmpty() || !m_macEditList.isEmpty();
  // Set before building, because the init functions lay the fields out from these values.
  m_nWidth = width;
  m_nHeight = height;
  if (!built) {
    m_nMode = mode;
    if (mode == 0) {
      ipv4LineInit();
      m_pIpv4Edit[0]->setFocus();
    } else if (mode == 1) {
      macLineInit();
    }
  }
  setFixedSize(width, height);
}

void ipLine::ipv4LineInit() {
  for (int k = 0; k < 4; ++k) m_pIpv4Edit[k] = new IPInputEdit(this, 0);
  QLabel* dots[3];
  for (QLabel*& dot : dots) dot = new QLabel(tr("."), this);
  // A width of 160 gives w = 40: fields at 2, 42, 82 and 122, dots at 40, 80 and 120. The dots are
  // created after the fields and so lie above them where they overlap. The fields stay 19 high
  // whatever m_nHeight is, as their constructor fixes it.
  const int w = static_cast<int>(std::floor(m_nWidth / 4.0));
  for (int k = 0; k < 4; ++k) m_pIpv4Edit[k]->setGeometry(k * w + 2, 1, w, m_nHeight);
  for (int j = 1; j <= 3; ++j) dots[j - 1]->setGeometry(j * w, 1, 3, m_nHeight);
  for (int k = 0; k < 4; ++k) {
    m_pIpv4Edit[k]->getNextEdit(k < 3 ? m_pIpv4Edit[k + 1] : nullptr);
    m_pIpv4Edit[k]->getLastEdit(k > 0 ? m_pIpv4Edit[k - 1] : nullptr);
  }
  // A filled list is what tells SetFrameSize that the editor is already built.
  for (IPInputEdit* edit : m_pIpv4Edit) m_ipv4EditList.append(edit);
  takeEditorsTabPlace(m_ipv4EditList);
}

void ipLine::macLineInit() {
  for (int k = 0; k < 6; ++k) m_pMacEdit[k] = new IPInputEdit(this, 1);
  QLabel* hyphens[5];
  for (QLabel*& hyphen : hyphens) hyphen = new QLabel(tr("-"), this);
  const int w = static_cast<int>(std::floor(m_nWidth / 6.0));
  for (int k = 0; k < 6; ++k) m_pMacEdit[k]->setGeometry(k * w + 2, 1, w, m_nHeight);
  for (int j = 1; j <= 5; ++j) hyphens[j - 1]->setGeometry(j * w, 1, 4, m_nHeight);
  for (int k = 0; k < 6; ++k) {
    m_pMacEdit[k]->getNextEdit(k < 5 ? m_pMacEdit[k + 1] : nullptr);
    m_pMacEdit[k]->getLastEdit(k > 0 ? m_pMacEdit[k - 1] : nullptr);
  }
  for (IPInputEdit* edit : m_pMacEdit) m_macEditList.append(edit);
  takeEditorsTabPlace(m_macEditList);
}

void ipLine::takeEditorsTabPlace(const QList<IPInputEdit*>& fields) {
  // The editor takes no focus itself: the fields follow the last widget
  // before it that Tab reaches.
  QWidget* before = previousInFocusChain();
  while (before != nullptr && before != window() && !(before->focusPolicy() & Qt::TabFocus))
    before = before->previousInFocusChain();
  if (before == nullptr || before == window()) return;
  for (IPInputEdit* field : fields) {
    QWidget::setTabOrder(before, field);
    // Moving the anchor along keeps the order; with a fixed one, every field would land directly
    // behind it and the row would run backwards.
    before = field;
  }
}

void ipLine::setInfor(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  const QString address = QString::fromLatin1(text);
  if (m_nMode == 0) {
    // Empty parts are kept, so "10..0.1" still counts four and empties the second field. Any other
    // count leaves the fields as they were.
    const QStringList parts = address.split(".", Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 4 || m_ipv4EditList.size() != 4) return;
    // setText triggers textIpvCheck just as typing does, so "010" is stored as "10".
    for (int k = 0; k < 4; ++k) m_ipv4EditList[k]->setText(parts[k]);
  } else if (m_nMode == 1) {
    const QStringList parts = address.split("-", Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 6 || m_macEditList.size() != 6) return;
    for (int k = 0; k < 6; ++k) m_macEditList[k]->setText(parts[k]);
  }
}

QString ipLine::getInfor() {
  if (m_nMode == 0) {
    if (m_ipv4EditList.size() != 4) return QString();
    bool allEmpty = true;
    for (IPInputEdit* edit : m_ipv4EditList) allEmpty = allEmpty && edit->text().isEmpty();
    if (allEmpty) return QStringLiteral("Empty");
    // Callers must tell the words "Empty" and "Zero" from an address. An untouched editor gives
    // "Zero", since its fields start at "0".
    if (m_ipv4EditList[0]->text() == QLatin1String("0")) return QStringLiteral("Zero");
    QStringList parts;
    for (IPInputEdit* edit : m_ipv4EditList) parts << edit->text();
    return parts.join(".");
  }
  if (m_nMode == 1) {
    QStringList parts;
    // There are no special words in this mode: six cleared fields give "-----".
    for (IPInputEdit* edit : m_macEditList) parts << edit->text();
    return parts.join("-");
  }
  return QString();
}

// Null for any other mode, which turns the three setters below into no-ops.
const QList<IPInputEdit*>* ipLine::currentList() const {
  if (m_nMode == 0) return &m_ipv4EditList;
  if (m_nMode == 1) return &m_macEditList;
  return nullptr;
}

void ipLine::SetReadOnly(bool on) {
  if (const auto* list = currentList()) {
    for (IPInputEdit* edit : *list) edit->setReadOnly(on);
  }
}

void ipLine::SetEnabled(bool on) {
  if (const auto* list = currentList()) {
    for (IPInputEdit* edit : *list) edit->setEnabled(on);
  }
}

void ipLine::clear() {
  if (const auto* list = currentList()) {
    for (IPInputEdit* edit : *list) edit->clear();
  }
}
