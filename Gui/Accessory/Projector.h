#pragma once
// The projector tag dialog: the user picks one projector model of
// projector.dat and has the NFC module write its serial settings and control
// commands into a projector tag. Apply hands the model to the NFC link and
// polls the request state until the write is done (498) or has failed (506).
// Every way out (cancel, the close button, Escape) ends the dialog's phase,
// which frees the one-dialog flag g_gui_nWindowOpened, also when no model
// could be read. GUI thread only.

#include <QDialog>

#include "Gui/DialogKit/DialogPhase.h"

class QCloseEvent;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

class Ui_SetProjector {
 public:
  QGridLayout* gridLayout = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QLabel* label = nullptr;
  QComboBox* comboModel = nullptr;
  QLabel* statusLabel = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* btApply = nullptr;
  QPushButton* btCancel = nullptr;

  void setupUi(QDialog* dialog);
  void retranslateUi(QDialog* dialog);
};

class SetProjector : public QDialog {
  Q_OBJECT

 public:
  explicit SetProjector(QWidget* parent = nullptr);
  ~SetProjector() override;

  // The poll period of the request state in milliseconds (500); tests
  // shorten it, dialogs made later take the value of that moment.
  static int& pollMs();

  Ui_SetProjector* ui = nullptr;
  QTimer* m_pStatusTimer = nullptr;

 public slots:
  void slotApplyBtClicked();
  void slotCheckStatus();
  void slotCancelBtClicked();
  // Escape (reject) and accept end here as well: the phase ends with them.
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int pollMs_;
  DialogPhase::Handle phase_;
};
