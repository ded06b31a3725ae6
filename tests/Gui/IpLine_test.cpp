/*
 * Sends synthesized key clicks to the address editor in a shown window and checks its field texts,
 * its focus and the address string it reads back. make() builds the editor and, in modes 0 and 1,
 * puts the focus in field 0. type() and key() then send to whichever widget holds the focus, so a
 * field that hands the focus on changes where the next character lands. texts() and focusedIndex()
 * turn the outcome into comparable values. A second make() in a test destroys the earlier window
 * and editor, so pointers into them must not be used afterwards.
 */
#include "Gui/Widgets/IpLine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "support/GuiTestSupport.h"

namespace {

// An editor in a shown, active window, so that focus moves are real.
class IpLineTest : public ::testing::Test {
 protected:
  void SetUp() override { tessaly::test::ensureApplication(); }

  // Mode 0 gives IPv4 fields and mode 1 MAC fields; with another mode there is no field to focus,
  // so none is touched.
  ipLine* make(int width, int height, int mode) {
    host_ = std::make_unique<QWidget>();
    host_->resize(300, 60);
    auto* editor = new ipLine(host_.get());
    editor->SetFrameSize(width, height, mode);
    host_->show();
    host_->activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the typing helpers would
    // stop at their assertion.
    EXPECT_TRUE(QTest::qWaitForWindowActive(host_.get()));
    if (mode == 0) editor->ipv4Edits()[0]->setFocus();
    if (mode == 1) editor->macEdits()[0]->setFocus();
    return editor;
  }

  // Each character goes to whichever field has the focus at that moment, as
  // a user's typing would.
  static void type(const char* keys) {
    for (const char* k = keys; *k != '\0'; ++k) {
      // Looked up again for each character, because the previous one may have moved the focus. The
      // assertion ends this helper, not the calling test.
      QWidget* target = QApplication::focusWidget();
      ASSERT_NE(target, nullptr);
      QTest::keyClick(target, *k);
    }
  }

  static void key(Qt::Key k) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, k);
  }

  static std::vector<QString> texts(const QList<IPInputEdit*>& fields) {
    std::vector<QString> out;
    for (IPInputEdit* f : fields) out.push_back(f->text());
    return out;
  }

  // Gives -1 when the focus is nowhere or on a widget outside the list: the cast or the search
  // then finds nothing.
  static int focusedIndex(const QList<IPInputEdit*>& fields) {
    return fields.indexOf(qobject_cast<IPInputEdit*>(QApplication::focusWidget()));
  }

  std::unique_ptr<QWidget> host_;
};

TEST_F(IpLineTest, FreshEditorsAndTheirLayout) {
  ipLine* ip = make(201, 21, 0);
  EXPECT_EQ(ip->size(), QSize(201, 21));
  ASSERT_EQ(ip->ipv4Edits().size(), 4);
  EXPECT_TRUE(ip->macEdits().isEmpty());
  EXPECT_EQ(ip->getInfor(), "Zero");
  // The fields start at 2 and are 50 wide, so field 3 starts at 2 + 3 * 50 = 152; each dot sits 2
  // pixels before the next field.
  const int xs[] = {2, 52, 102, 152};
  for (int k = 0; k < 4; ++k) {
    IPInputEdit* f = ip->ipv4Edits()[k];
    EXPECT_EQ(f->text(), "0");
    EXPECT_EQ(f->x(), xs[k]);
    EXPECT_EQ(f->width(), 50);
    EXPECT_EQ(f->height(), 19);
    EXPECT_EQ(f->maxLength(), 3);
    EXPECT_FALSE(f->hasFrame());
  }
  QList<int> dotXs;
  for (QLabel* l : ip->findChildren<QLabel*>()) {
    EXPECT_EQ(l->text(), ".");
    dotXs << l->x();
  }
  // Sorted so that the comparison does not depend on the order in which the labels were created.
  std::sort(dotXs.begin(), dotXs.end());
  EXPECT_EQ(dotXs, (QList<int>{50, 100, 150}));

  ipLine* mac = make(201, 23, 1);
  ASSERT_EQ(mac->macEdits().size(), 6);
  EXPECT_EQ(mac->getInfor(), "FF-FF-FF-FF-FF-FF");
  // Consistent with a pitch of 33, which is 201 / 6 rounded down: 2 + 5 * 33 = 167.
  EXPECT_EQ(mac->macEdits()[5]->x(), 167);
  EXPECT_EQ(mac->macEdits()[5]->maxLength(), 2);
  EXPECT_EQ(mac->findChildren<QLabel*>().size(), 5);

  ipLine* none = make(100, 20, 7);
  EXPECT_TRUE(none->ipv4Edits().isEmpty());
  EXPECT_TRUE(none->macEdits().isEmpty());
  EXPECT_EQ(none->getInfor(), "");
  none->setInfor("1.2.3.4");  // no fields: nothing to do, no crash
  none->SetReadOnly(true);
}

TEST_F(IpLineTest, TypingIPv4AddressesMovesBetweenFields) {
  struct Case {
    const char* keys;
    std::vector<QString> fields;
    int focus;  // field that has the focus afterwards
  };
  const Case cases[] = {
      {"192", {"192", "0", "0", "0"}, 1},
      {"192.168.1.10", {"192", "168", "1", "10"}, 3},
      {"30", {"30", "0", "0", "0"}, 1},     // above 25: the next digit cannot fit
      {"25", {"25", "0", "0", "0"}, 0},
      {"256", {"25", "0", "0", "0"}, 0},    // 256 refused
      {"255", {"255", "0", "0", "0"}, 1},
      {"07", {"7", "0", "0", "0"}, 0},      // leading zero dropped
      {"1a2", {"12", "0", "0", "0"}, 0},    // letters refused
      {"1.2.3.4.5", {"1", "2", "3", "45"}, 3},  // the last field keeps the focus
      {"...", {"0", "0", "0", "0"}, 1},     // the second finds the text selected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ipLine* ip = make(201, 21, 0);
    type(c.keys);
    EXPECT_EQ(texts(ip->ipv4Edits()), c.fields);
    EXPECT_EQ(focusedIndex(ip->ipv4Edits()), c.focus);
  }
}

// A user who types the full stop out of habit after a full field must not skip the next one; the
// selection marks a field just entered.
TEST_F(IpLineTest, MovingOnSelectsTheNextFieldSoTheNextDigitReplacesIt) {
  ipLine* ip = make(201, 21, 0);
  type("192");
  EXPECT_EQ(ip->ipv4Edits()[1]->selectedText(), "0");
  type(".");  // selected text: the full stop does nothing
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 1);
  type("7");
  EXPECT_EQ(ip->ipv4Edits()[1]->text(), "7");
}

TEST_F(IpLineTest, FullStopInAnEmptyFieldStays) {
  ipLine* ip = make(201, 21, 0);
  // An empty field has nothing selected, so this is a different refusal from the one for selected
  // text.
  ip->ipv4Edits()[0]->clear();
  type(".");
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 0);
  EXPECT_EQ(ip->ipv4Edits()[0]->text(), "");
}

TEST_F(IpLineTest, BackspaceLeftAndRightCrossFieldBoundaries) {
  ipLine* ip = make(201, 21, 0);
  type("192");
  IPInputEdit* second = ip->ipv4Edits()[1];
  // Entering the field selected its "0"; placing the cursor drops that selection, so Backspace
  // acts at the field's start.
  second->setCursorPosition(0);
  key(Qt::Key_Backspace);
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 0);
  EXPECT_EQ(ip->ipv4Edits()[0]->cursorPosition(), 2);  // between 9 and 2
  EXPECT_EQ(ip->ipv4Edits()[0]->text(), "192");          // nothing deleted
  EXPECT_EQ(second->text(), "0");

  // Left at the start of the first field and Right at the end of the last
  // only edit as usual.
  ip->ipv4Edits()[0]->setCursorPosition(0);
  key(Qt::Key_Left);
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 0);
  ip->ipv4Edits()[0]->setCursorPosition(3);
  key(Qt::Key_Right);
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 1);
  ip->ipv4Edits()[1]->setCursorPosition(0);
  key(Qt::Key_Left);
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 0);

  IPInputEdit* last = ip->ipv4Edits()[3];
  last->setFocus();
  last->setCursorPosition(last->text().length());
  key(Qt::Key_Right);
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 3);
  key(Qt::Key_Backspace);  // inside the field: an ordinary delete
  EXPECT_EQ(last->text(), "");
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 3);
}

TEST_F(IpLineTest, TypingMacBytes) {
  struct Case {
    const char* keys;
    QString first;
    int focus;
  };
  const Case cases[] = {
      {"a", "A", 0},
      {"ab", "AB", 1},
      {"1a", "1a", 1},  // mixed text keeps its case
      {"g", "", 0},     // not hexadecimal
      {"-", "", 0},     // the hyphen does not move on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ipLine* mac = make(201, 23, 1);
    // A fresh field holds "FF", already its full two characters, so it must be emptied before
    // typing.
    mac->macEdits()[0]->clear();
    type(c.keys);
    EXPECT_EQ(mac->macEdits()[0]->text(), c.first);
    EXPECT_EQ(focusedIndex(mac->macEdits()), c.focus);
  }
  ipLine* mac = make(201, 23, 1);
  mac->clear();
  // Twelve characters fill six fields by moving on after each pair. Every pair here contains a
  // digit, so the letters stay lower case.
  type("001a2b3c4d5e");
  EXPECT_EQ(mac->getInfor(), "00-1a-2b-3c-4d-5e");
  mac->clear();
  mac->macEdits()[0]->setFocus();
  type("0.");  // the full stop moves on in MAC mode too
  EXPECT_EQ(focusedIndex(mac->macEdits()), 1);
}

TEST_F(IpLineTest, ReadingIPv4Addresses) {
  struct Case {
    std::vector<QString> fields;
    QString expected;
  };
  // Four empty fields read as "Empty". A first field of "0" reads as "Zero" whatever follows it,
  // while an empty field elsewhere leaves its place between the dots.
  const Case cases[] = {
      {{"", "", "", ""}, "Empty"},
      {{"", "1", "2", "3"}, ".1.2.3"},
      {{"0", "1", "2", "3"}, "Zero"},
      {{"10", "0", "0", "1"}, "10.0.0.1"},
      {{"192", "", "1", "5"}, "192..1.5"},
  };
  for (const Case& c : cases) {
    ipLine* ip = make(201, 21, 0);
    for (int k = 0; k < 4; ++k) ip->ipv4Edits()[k]->setText(c.fields[k]);
    EXPECT_EQ(ip->getInfor(), c.expected);
  }
}

TEST_F(IpLineTest, WritingAndReadingBack) {
  struct Case {
    int mode;
    const char* text;
    QString expected;  // getInfor afterwards
  };
  // A part longer than three characters is cut, 1234 to 123, and leading zeros go, 010 to 10. MAC
  // parts made of letters become upper case, mixed ones such as 0d keep theirs. Dots in MAC mode
  // or a wrong part count leave the fields as they were.
  const Case cases[] = {
      {0, "192.168.1.10", "192.168.1.10"},
      {0, "192.168.001.010", "192.168.1.10"},
      {0, "1234.5.6.7", "123.5.6.7"},
      {0, "1.2.3", "Zero"},       // wrong part count: unchanged
      {0, "1.2.3.4.5", "Zero"},
      {0, "", "Zero"},
      {0, "0.1.2.3", "Zero"},
      {1, "00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E"},
      {1, "aa-bb-cc-0d-e1-ff", "AA-BB-CC-0d-e1-FF"},
      {1, "00.1A.2B.3C.4D.5E", "FF-FF-FF-FF-FF-FF"},
      {1, "00-1A-2B-3C-4D", "FF-FF-FF-FF-FF-FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ipLine* editor = make(201, 21, c.mode);
    editor->setInfor(c.text);
    EXPECT_EQ(editor->getInfor(), c.expected);
    // What one editor reads, another writes back to the same address.
    if (c.expected != "Zero") {
      // Destroys the first editor; the comparison needs just the expected string.
      ipLine* copy = make(150, 21, c.mode);
      copy->setInfor(c.expected.toLatin1().constData());
      EXPECT_EQ(copy->getInfor(), c.expected);
    }
  }
  ipLine* ip = make(201, 21, 0);
  ip->setInfor(nullptr);
  EXPECT_EQ(ip->getInfor(), "Zero");
}

TEST_F(IpLineTest, ReadOnlyRefusesEditingButStillMovesAndReports) {
  ipLine* ip = make(201, 21, 0);
  ip->setInfor("10.1.2.3");
  ip->SetReadOnly(true);
  ip->ipv4Edits()[0]->setFocus();
  QSignalSpy sent(ip->ipv4Edits()[0], &IPInputEdit::sendMsg);
  type("5");
  EXPECT_EQ(ip->ipv4Edits()[0]->text(), "10");
  type(".");
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 1);
  // Both keys are reported although "5" changed nothing, so the signal tells of key presses, not
  // of edits.
  ASSERT_EQ(sent.count(), 2);
  EXPECT_EQ(sent[0][0].toString(), "5");
  EXPECT_EQ(sent[1][0].toString(), ".");
  ip->ipv4Edits()[1]->setFocus();
  ip->ipv4Edits()[1]->setCursorPosition(0);
  key(Qt::Key_Backspace);
  EXPECT_EQ(focusedIndex(ip->ipv4Edits()), 0);
  EXPECT_EQ(ip->getInfor(), "10.1.2.3");

  // Disabling reaches the input fields alone; the dots and the editor itself stay enabled.
  ip->SetEnabled(false);
  for (IPInputEdit* f : ip->ipv4Edits()) EXPECT_FALSE(f->isEnabled());
  for (QLabel* l : ip->findChildren<QLabel*>()) EXPECT_TRUE(l->isEnabled());
  EXPECT_TRUE(ip->isEnabled());
  // Clearing from code still works on fields that are read-only and disabled.
  ip->clear();
  EXPECT_EQ(ip->getInfor(), "Empty");
}

}  // namespace
