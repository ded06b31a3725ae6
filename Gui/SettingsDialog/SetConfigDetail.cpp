#include "Gui/SettingsDialog/SetConfigDetail.h"

#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QRegExpValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QStyle>
#include <algorithm>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Gui/MainWindow.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PageScrollArea.h"
#include "Pub/ConnectPool.h"
#include "Gui/Startup/Startup.h"
#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsDump.h"
#include "Settings/SettingsFile.h"
#include "ui_SetConfig.h"

namespace {

// A save that failed: the file, and where the quit will keep the settings.
constexpr int kNotSavedKeptAtQuitText = 1102;

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 507;
// The least width of a page on a screen too small for the window: room for
// a field and its caption side by side, the rest reached by scrolling.
constexpr int kLeastPageWidth = 280;
// The least right margin of a group's grid: a group first gives up the room
// it keeps on its right before it grows.
constexpr int kLeastRightMargin = 11;
// The highlighted frame is drawn twice as thick; the plain one keeps the
// second pixel as padding, so that a group's rows stay where they are when
// it is highlighted or let go.
const char* const kHighlightStyle = "QGroupBox{border: 2px solid #009fef; padding: 0px;}";
const char* const kPlainStyle = "QGroupBox{border: 1px solid gray; padding: 1px;}";

// A group counts as standing at the top of its page once its top has come
// this close to the top of the visible area: the group above it then shows
// no more than a strip of its foot.
constexpr int kTopLead = 40;

// The scroll value that brings a group to the top of its page: its top where
// the page's first group stands before the page is scrolled. Read from the
// page's layout at each use, since groups grow with their texts.
int TopOffset(const QGroupBox* box) {
  int top = 0;
  if (const QLayout* layout = box->parentWidget()->layout()) layout->getContentsMargins(nullptr, &top, nullptr, nullptr);
  return std::max(0, box->y() - top);
}

// Keeps a group box of fixed height as high as its rows need, status line
// included: a longer status text makes the group (and so its page) longer,
// a shorter one gives the room back; the rows above the line stay put.
class GroupHeightFit : public QObject {
 public:
  explicit GroupHeightFit(QGroupBox* box) : QObject(box), box_(box), designed_(box->minimumHeight()) {
    box->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) fit();
    return false;
  }
  void fit() {
    QLayout* layout = box_->layout();
    if (fitting_ || layout == nullptr) return;
    fitting_ = true;
    const int need = layout->hasHeightForWidth() ? layout->totalHeightForWidth(box_->width())
                                                 : layout->totalMinimumSize().height();
    const int height = std::max(designed_, need);
    if (box_->height() != height || box_->minimumHeight() != height) box_->setFixedHeight(height);
    fitting_ = false;
  }

 private:
  QGroupBox* box_;
  int designed_;
  bool fitting_ = false;
};

// Digits a number edit of the pages shows whole: the sleep parameters (at
// most 65535), the pen's pressure and size and a port number, with one to
// spare.
constexpr int kNumberDigits = 6;

// Makes a line edit as wide as digits figures ask, its frame and margins
// included.
void FitEditToDigits(QLineEdit* edit, int digits) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  const QMargins text = edit->textMargins();
  // The edit keeps 2 px beside its text on each side.
  const QSize content(edit->fontMetrics().horizontalAdvance(QString(digits, QChar('0'))) + text.left() +
                          text.right() + 4,
                      edit->fontMetrics().height());
  edit->setFixedWidth(edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, content, edit).width());
}


}  // namespace

SetConfigDetail::SetConfigDetail(QWidget* parent) : OneDialogWindow(parent), ui(new Ui_SetConfig) {
  ui->setupUi(this);
  ui->ipAddrInput->SetFrameSize(201, 21, 0);
  ui->tuioIpEdit->SetFrameSize(150, 21, 0);
  ui->macAddrInput->SetFrameSize(201, 23, 1);
  setWindowTitle(GetLocalStr(652));
  setWindowIcon(QIcon(":/images/setconfig.png"));
  ui->treeWidget->topLevelItem(3)->setHidden(true);
  ui->treeWidget->topLevelItem(2)->setHidden(true);
  ui->treeWidget->topLevelItem(0)->setText(0, GetLocalStr(615));
  ui->treeWidget->topLevelItem(1)->setText(0, GetLocalStr(616));
  ui->defaultBtn->setText(GetLocalStr(658));
  ui->okBtn->setText(GetLocalStr(206));
  ui->cancelBtn->setText(GetLocalStr(207));
  ui->applyBtn->setText(GetLocalStr(661));

  m_pValidator = new QRegExpValidator(QRegExp("^[0-9]*[1-9][0-9]*$"), this);
  for (QLineEdit* edit : {ui->forceScanLineEdit, ui->heightLineEdit, ui->widthEdit, ui->spaceLineEdit,
                          ui->noOpDoTimeEdit, ui->doScanEdit, ui->stDeSanTimeEdit})
    edit->setValidator(m_pValidator);
  ui->linearTestCheckBox->hide();
  ui->lampCheckBox->hide();

  OnInitWidget();
  setWindowFlags(Qt::WindowCloseButtonHint);
  InitParameter();
  FitPagesToTexts();
  // Released from the event loop once closed: OK's save runs first, since the
  // deferred delete waits until its slot has returned.
  setAttribute(Qt::WA_DeleteOnClose);
}

SetConfigDetail::~SetConfigDetail() {
  // The poll timer has no parent; a pending write completes unwatched.
  if (m_timerSleepParm != nullptr) {
    m_timerSleepParm->stop();
    delete m_timerSleepParm;
  }
  delete m_pValidator;
  delete ui;
}

void SetConfigDetail::FitPagesToTexts() {
  // The multi-touch group places its rows by hand; a grid gives each row the
  // room its text asks; the status line has a row of its own across.
  auto* mtGrid = new QGridLayout(ui->mtGroupBox);
  mtGrid->setContentsMargins(27, 14, kLeastRightMargin, kLeastRightMargin);
  mtGrid->addWidget(ui->openMTCheckBox, 0, 0, 1, 2);
  mtGrid->addWidget(ui->mtStatusLabel, 1, 0, 1, 2);
  mtGrid->addWidget(ui->penPressLabel, 2, 0);
  mtGrid->addWidget(ui->penPressLineEdit, 2, 1, Qt::AlignLeft);
  mtGrid->addWidget(ui->penWidthLabel, 3, 0);
  mtGrid->addWidget(ui->penWidthLineEdit, 3, 1, Qt::AlignLeft);
  mtGrid->addWidget(ui->penHeigthLabel, 4, 0);
  mtGrid->addWidget(ui->penHeigthLineEdit, 4, 1, Qt::AlignLeft);
  mtGrid->setColumnStretch(1, 1);
  mtGrid->setRowStretch(5, 1);
  // The number edits, the sliders' values among them, as wide as their
  // largest value, not a line of text.
  for (QLineEdit* edit : {ui->noOpDoTimeEdit, ui->doScanEdit, ui->stDeSanTimeEdit, ui->penPressLineEdit,
                          ui->penWidthLineEdit, ui->penHeigthLineEdit, ui->forceScanLineEdit, ui->slowLMDLineEdit,
                          ui->psThresholdLineEdit, ui->emLMDLineEdit})
    FitEditToDigits(edit, kNumberDigits);
  // The status lines wrap; their groups grow downward to hold them.
  for (QLabel* status : {ui->statusLabel, ui->mtStatusLabel}) status->setWordWrap(true);
  ui->gridLayout_18->setRowStretch(4, 1);
  new GroupHeightFit(ui->advanceParamGroupBox);
  new GroupHeightFit(ui->mtGroupBox);

  // Each group takes the width and height its texts need: first from the
  // room its grid keeps on the right, then by growing; each page's scroll
  // area as wide as its content, and the window as wide as that asks. The
  // pages the tree does not reach ask for no room.
  for (int page = 0; page < m_listScrollArea.size(); ++page) {
    QScrollArea* area = m_listScrollArea[page];
    if (ui->treeWidget->topLevelItem(page)->isHidden()) {
      ui->stackedWidget->widget(page)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
      continue;
    }
    // A closed choice box shows its longest choice whole.
    for (QComboBox* combo : area->widget()->findChildren<QComboBox*>()) {
      if (combo->isEditable()) continue;
      // The style's field for the text, and what the box keeps around it.
      QStyleOptionComboBox option;
      option.initFrom(combo);
      const int field =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
      int widest = 0;
      for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
      combo->setMinimumWidth(std::max({combo->minimumWidth(), combo->sizeHint().width(),
                                       combo->width() - field + widest}));
      // No wider than that: a box stretched along its row would stand far
      // from its caption and could not be seen with it in a narrow window.
      if (QLayout* row = combo->parentWidget()->layout()) row->setAlignment(combo, Qt::AlignLeft | Qt::AlignVCenter);
    }
    for (QGroupBox* box : area->widget()->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
      QLayout* layout = box->layout();
      if (layout == nullptr) continue;
      // A caption at least as wide as its text advances (its own measure may
      // be a pixel short of the last glyph's advance).
      for (QLabel* label : box->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text())) continue;
        label->setMinimumWidth(std::max(label->minimumWidth(),
                                        label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin()));
      }
      int left = 0, top = 0, right = 0, bottom = 0;
      layout->getContentsMargins(&left, &top, &right, &bottom);
      const int lack = layout->totalMinimumSize().width() - box->minimumWidth();
      if (lack > 0 && right > kLeastRightMargin) {
        layout->setContentsMargins(left, top, std::max(kLeastRightMargin, right - lack), bottom);
      }
      const QSize need = layout->totalMinimumSize();
      box->setMinimumWidth(std::max(box->minimumWidth(), need.width()));
      if (box->minimumHeight() == box->maximumHeight() && need.height() > box->minimumHeight()) {
        box->setFixedHeight(need.height());
      }
    }
    QLayout* content = area->widget()->layout();
    if (content == nullptr) continue;
    content->invalidate();
    area->setMinimumWidth(content->totalMinimumSize().width() + 2 * area->frameWidth() +
                          area->verticalScrollBar()->sizeHint().width());
  }
  // The tree of pages as wide as its longest entry as its items draw it,
  // with every group open and room for the scroll bar that they then need:
  // no entry is elided.
  QTreeWidget* tree = ui->treeWidget;
  QList<QTreeWidgetItem*> closed;
  for (QTreeWidgetItem* top : m_listTopItem)
    if (!top->isExpanded()) closed << top;
  tree->expandAll();
  const int entries = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0);
  for (QTreeWidgetItem* top : closed) top->setExpanded(false);
  tree->setFixedWidth(std::max(tree->minimumWidth(), entries + 2 * tree->frameWidth() +
                                                         tree->verticalScrollBar()->sizeHint().width()));
  // The window opens as large as its frame's layout asks in this language,
  // never smaller than the form, and grows no larger. On a smaller screen it
  // may shrink to what the tree, a page's least width and the buttons need:
  // the page then scrolls across as well as down, and the buttons stay whole.
  centralWidget()->layout()->activate();
  const QSize need = minimumSizeHint().expandedTo(QSize(kWindowWidth, kWindowHeight));
  for (int page = 0; page < m_listScrollArea.size(); ++page) {
    if (ui->treeWidget->topLevelItem(page)->isHidden()) continue;
    QScrollArea* area = m_listScrollArea[page];
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setMinimumWidth(std::min(area->minimumWidth(), kLeastPageWidth));
    // Every layout between the page and the window measures anew.
    for (QWidget* w = area->parentWidget(); w != nullptr && w != this; w = w->parentWidget()) {
      if (w->layout() != nullptr) w->layout()->invalidate();
      w->updateGeometry();
    }
  }
  // The form has nothing around its central widget.
  setMinimumSize(centralWidget()->minimumSizeHint().boundedTo(need));
  setMaximumSize(need);
  resize(need);
}

void SetConfigDetail::SetSleepParmTimings(int pollMs, int giveUpMs) {
  m_nSleepPollMs = pollMs;
  m_timerGiveUp->setInterval(giveUpMs);
}

void SetConfigDetail::OnInitWidget() {
  InitVariable();
  OnInitGeneralCfgWidget();
  OnInitSpecialCfgWidget();
}

void SetConfigDetail::ApplyShortcutGroupRule() {
  QTreeWidgetItem* item = ui->treeWidget->topLevelItem(0)->child(7);
  if (g_nManufacture == 10) {
    ui->shortcutKeyGroupBox->show();
    ui->selectAppLineEdit->setText(
        tessaly::settings::fromSystem(g_acHotkeyCustomedAppFullPath, sizeof(g_acHotkeyCustomedAppFullPath)));
    item->setHidden(false);
  } else {
    ui->shortcutKeyGroupBox->hide();
    item->setHidden(true);
  }
}

void SetConfigDetail::ManageParamSave() {
  SaveGeneralCfg();
  SaveSpecialCfg();
  LogToDebugFile(DBG_GUI, "ManageParamSave", 6, "  Save Config to File:");
  PutConfigInfoToLog();
  if (!SaveConfigToFile()) {
    // The values hold for this run; the quit saves them or keeps them where
    // it can (asked of the places now, as the quit will): the user must know
    // where the file is, and where the settings will be kept, or that they
    // will be lost.
    // A run whose working folder was refused saves nothing: the start's
    // box is what holds for the window's save too.
    char path[SERVERCONFIG_PATH_LEN];
    FormatServerConfigPath(path, g_szConfigPath);
    const QString where = WhereItIs(QString::fromLocal8Bit(path));
    const QString keptAt = WhereAQuitKeepsTheSettings(QFileInfo(QString::fromLocal8Bit(path)).absolutePath());
    const QString refused = WorkingFolderRefusedText();
    const QString text = !refused.isEmpty() ? refused
                         : keptAt.isEmpty() ? GetLocalStr(801) + where
                                            : GetLocalStr(kNotSavedKeptAtQuitText).arg(where, keptAt);
    LogToDebugFile(DBG_GUI, "ManageParamSave", 3, "the box says: %s", text.toLocal8Bit().constData());
    QMessageBox::warning(this, GetLocalStr(671), KeepPathStarts(text));
  }
  LogToDebugFile(DBG_GUI, "ManageParamSave", 6, " Call SetPSThreshold_Start(%d, 1) to set PSThreshold",
                 g_gui_nPsThreshold);
  SetPSThreshold_Start(g_gui_nPsThreshold, 1);
  ApplyShortcutGroupRule();
  GetLangInfo();
  Gui_UpdateMenu();
}

void SetConfigDetail::on_okBtn_clicked() {
  close();
  ManageParamSave();
}

void SetConfigDetail::on_applyBtn_clicked() { ManageParamSave(); }

void SetConfigDetail::on_cancelBtn_clicked() { close(); }

void SetConfigDetail::on_defaultBtn_clicked() {
  ReadDefaultCfgValue();
  OnInitWidget();
}

// ---- navigation ----

void SetConfigDetail::InitParameter() {
  ui->defaultBtn->setCursor(Qt::PointingHandCursor);
  m_listScrollArea << ui->scrollArea << ui->scrollArea_2 << ui->scrollArea_3 << ui->scrollArea_4;
  for (QScrollArea* area : m_listScrollArea) {
    connect(area->verticalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(ScrollBarValueChanged(int)));
    area->verticalScrollBar()->setSingleStep(4);
  }
  for (int page = 0; page < m_listScrollArea.size(); ++page)
    m_mapScrollBarPage.insert(m_listScrollArea[page]->verticalScrollBar(), page);
  for (int i = 0; i < 9; ++i) m_listGeneralFlag << false;
  for (int i = 0; i < 11; ++i) m_listSpecialFlag << false;
  for (int i = 0; i < 3; ++i) m_listManufactureFlag << false;
  for (int i = 0; i < 6; ++i) m_listProductFlag << false;

  // Group boxes of each page in child order, from the form's layouts.
  for (int page = 0; page < 4; ++page) {
    QTreeWidgetItem* top = ui->treeWidget->topLevelItem(page);
    int child = 0;
    for (QObject* object : m_listScrollArea[page]->widget()->children())
      if (auto* box = qobject_cast<QGroupBox*>(object)) m_mapItemGroupBox.insert(top->child(child++), box);
  }
  for (int page = 0; page < 4; ++page)
    m_mapItemScrollArea.insert(ui->treeWidget->topLevelItem(page), qMakePair(m_listScrollArea[page], page));
  m_listGroupBox = ui->stackedWidget->findChildren<QGroupBox*>();
  for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) m_listTopItem << ui->treeWidget->topLevelItem(i);

  ui->treeWidget->collapseAll();
  ui->stackedWidget->setCurrentIndex(0);
  ui->treeWidget->setCurrentItem(ui->treeWidget->topLevelItem(0)->child(0));

  ui->portButtonGroup->setId(ui->generalRadioButton, 0);
  ui->portButtonGroup->setId(ui->uDiskRadioButton, 1);
  connect(ui->portButtonGroup, SIGNAL(buttonClicked(int)), this, SLOT(SlotPortButtonGroupClicked(int)));
  m_timerSleepParm = new QTimer();
  connect(m_timerSleepParm, SIGNAL(timeout()), this, SLOT(SlotTimerOut()));
  m_timerGiveUp = new QTimer(this);
  m_timerGiveUp->setSingleShot(true);
  m_timerGiveUp->setInterval(120000);
  connect(m_timerGiveUp, SIGNAL(timeout()), this, SLOT(SlotCloseTimer()));
}

void SetConfigDetail::SetFlagValue(QList<bool>& flags, int index) {
  for (int i = 0; i < flags.size(); ++i)
    if (flags[i]) flags[i] = false;
  flags[index] = true;
}

void SetConfigDetail::SetGroupBoxStyle() {
  for (QGroupBox* box : m_listGroupBox) box->setStyleSheet(kPlainStyle);
}

void SetConfigDetail::on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem*) {
  SetGroupBoxStyle();
  if (current == nullptr) return;
  // A page's own item shows the page at its first group, framed.
  const bool pageItem = m_listTopItem.contains(current);
  if (pageItem && !current->isExpanded()) current->setExpanded(true);
  QTreeWidgetItem* item = pageItem ? current->child(0) : current;
  if (!m_mapItemGroupBox.contains(item)) return;
  const auto area = m_mapItemScrollArea.value(item->parent());
  QGroupBox* box = m_mapItemGroupBox.value(item);
  box->setStyleSheet(kHighlightStyle);
  if (m_bFollowingFocus) return;
  // The page scrolls with its bar (the bar's signals move its content), while
  // the scroll handler keeps out: the tree has chosen. The page is shown
  // first, so that it is laid out at its place and tells where its groups
  // stand.
  m_bChoosingInTree = true;
  ui->stackedWidget->setCurrentIndex(area.second);
  area.first->verticalScrollBar()->setValue(TopOffset(box));
  m_bChoosingInTree = false;
}

void SetConfigDetail::ScrollBarValueChanged(int value) {
  auto* bar = qobject_cast<QScrollBar*>(sender());
  if (bar == nullptr || m_bChoosingInTree || !m_mapScrollBarPage.contains(bar)) return;
  const int page = m_mapScrollBarPage.value(bar);
  // Only the page shown selects its group: a hidden page's bar also moves
  // when that page is laid out again at a new size (a longer status line,
  // a window that grew), and must not take the selection and its highlight.
  if (page != ui->stackedWidget->currentIndex()) return;
  QTreeWidgetItem* top = ui->treeWidget->topLevelItem(page);
  QList<bool>* const flags[] = {&m_listGeneralFlag, &m_listSpecialFlag, &m_listManufactureFlag, &m_listProductFlag};
  // The group at the top: the last shown one whose top has come near the top
  // of the visible area, the first shown one before any has.
  int child = -1;
  for (int k = 0; k < top->childCount(); ++k) {
    QGroupBox* box = m_mapItemGroupBox.value(top->child(k));
    if (box->isHidden()) continue;
    if (child < 0 || TopOffset(box) <= value + kTopLead) child = k;
  }
  if (child < 0 || (*flags[page])[child]) return;
  SetFlagValue(*flags[page], child);
  // A page that moved as little as shows the control taking the focus stays
  // there: brought on to the group's top, it could hide that control.
  m_bFollowingFocus = m_listScrollArea[page]->isShowingControl();
  ui->treeWidget->setCurrentItem(top->child(child));
  m_bFollowingFocus = false;
}
