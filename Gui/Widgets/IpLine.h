#pragma once
// The network address editor that the settings and access-point dialogs put
// in their forms: four decimal fields joined by dots (IPv4) or six hexadecimal
// fields joined by hyphens (MAC). Each field restricts and normalises its own
// input and hands the keyboard focus to its neighbours, so that an address can
// be typed in one go. GUI thread only.

#include <QFrame>
#include <QLineEdit>
#include <QList>
#include <QString>

class QKeyEvent;

// One field of the editor: type 0 an IPv4 number 0..255, type 1 a MAC byte in
// hexadecimal.
class IPInputEdit : public QLineEdit {
  Q_OBJECT

 public:
  IPInputEdit(QWidget* parent, int type);
  ~IPInputEdit() override;

  // The neighbour to the right (forward focus) and to the left (backward
  // focus); null at the ends.
  void getNextEdit(QLineEdit* edit);
  void getLastEdit(QLineEdit* edit);

 signals:
  // The text of every key press that carries text, before the field takes it.
  void sendMsg(QString text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void textIpvCheck(const QString& text);

 private:
  int m_nType;
  QLineEdit* m_pNextEdit = nullptr;
  QLineEdit* m_pLastEdit = nullptr;
  QString m_strKeyText;
};

// The editor: a fixed-size frame holding the fields of one mode and the
// separator labels between them.
class ipLine : public QFrame {
  Q_OBJECT

 public:
  explicit ipLine(QWidget* parent);
  ~ipLine() override;

  // Size in pixels and mode (0 IPv4, 1 MAC, anything else no fields). Called
  // once, right after construction.
  void SetFrameSize(int width, int height, int mode);
  void ipv4LineInit();
  void macLineInit();

  // Writes a whole address ("a.b.c.d" or "aa-bb-cc-dd-ee-ff"); a text that is
  // empty or has the wrong number of parts changes nothing.
  void setInfor(const char* text);
  // The whole address; in IPv4 mode "Empty" when every field is empty and
  // "Zero" when the first field is "0".
  QString getInfor();

  void SetReadOnly(bool on);
  void SetEnabled(bool on);
  void clear();

  // The fields of the current build, left to right (empty before
  // SetFrameSize).
  const QList<IPInputEdit*>& ipv4Edits() const { return m_ipv4EditList; }
  const QList<IPInputEdit*>& macEdits() const { return m_macEditList; }

 private:
  // The fields of the current mode's list.
  const QList<IPInputEdit*>* currentList() const;
  // Puts the fields, left to right, where the editor stands in its window's
  // Tab order: made after the window's form, they would come last, after
  // its buttons.
  void takeEditorsTabPlace(const QList<IPInputEdit*>& fields);

  IPInputEdit* m_pIpv4Edit[4] = {nullptr, nullptr, nullptr, nullptr};
  int m_nWidth = 0;
  int m_nHeight = 0;
  IPInputEdit* m_pMacEdit[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  int m_nMode = -1;
  QList<IPInputEdit*> m_ipv4EditList;
  QList<IPInputEdit*> m_macEditList;
};
