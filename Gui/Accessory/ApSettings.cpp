/*
 * Shows, checks and stores the access point's addresses, network names, passwords and NDEF text,
 * and passes them on to the box and the NFC tag. The shared record g_stAPParm is the hub: widgets
 * are filled from it, and accepted entries go back into it under AP_ParamLock before the tag write
 * and the apply step read it. g_nIsAPNFC picks the path: in mode 1 the box is asked for its values
 * first and must accept new ones, while the other modes take entries at once. Requests to the box
 * run on a worker, and two timers poll the tag and drive the progress bar.
 */
#include "Gui/Accessory/ApSettings.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QSettings>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTextCodec>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/ApBox.h"
#include "Com/Accessory/NfcLink.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/Widgets/IpLine.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"
#include "Settings/Password.h"
#include "Settings/SettingsCodec.h"
#include "Settings/IniFile.h"

namespace {

// Number of progress ticks before the box is asked how the apply went; the waiting time is this
// times progressTickMs.
constexpr int kApplyTicks = 50;
// These indexes follow the order of the addWidget calls on stackedWidget in setupUi: address page
// 0, picture page 1, 5 GHz page 2, Wi-Fi page 3. Adding or moving a page there means changing them
// here.
constexpr int kPageAddress = 0;
constexpr int kPage5G = 2;
constexpr int kPageWifi = 3;
const char* const kPageColour = "background-color: rgb(240, 240, 240);";

const QRegExp& addressPattern() {
  static const QRegExp re("((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)");
  return re;
}

// The length is bounded by the field size, so a field filled to its last byte without a closing
// zero is not read past its end. An empty field does not match.
bool validAddress(const char* text, size_t size) {
  return addressPattern().exactMatch(QString::fromLatin1(text, static_cast<int>(qstrnlen(text, size))));
}

QString fieldText(const char* field, size_t size) { return tessaly::settings::fromSystem(field, size); }

// A password reaches box and tag as 8-bit bytes in a 32-byte field.
bool passwordFits(const QString& password) {
  // Characters and bytes are counted apart: the edit's maximum length limits characters, but one
  // character may take several bytes in the system codec. With a two-byte character, 20 of them
  // make 40 bytes and are refused. Such text can still arrive although the validator bars typing
  // it, because setText does not consult the validator.
  QTextCodec* codec = tessaly::settings::systemCodec();
  if (codec != nullptr && !codec->canEncode(password)) return false;
  return tessaly::settings::toSystem(password).size() <= AP_FIELD_LEN;
}

QPushButton* pageButton(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setMinimumSize(87, 42);
  return button;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setText(text);
  return l;
}

// The object name is more than a label: connectSlotsByName finds slots such as
// on_lineEditPwd_editingFinished through it.
QLineEdit* edit(QWidget* parent, const QString& name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

// A credentials page: the network name, and the password with the box that
// shows it. The 2.4 GHz and the 5 GHz page differ only in their names (the
// label and edit names carry the suffix).
std::tuple<QWidget*, QLabel*, QLineEdit*, QLabel*, QLineEdit*, QCheckBox*> credentialsPage(const char* pageName,
                                                                                          const QString& suffix,
                                                                                          const char* showBoxName) {
  // Made without a parent; stackedWidget->addWidget takes ownership, so a page that is built must
  // also be added there.
  auto* page = new QWidget();
  page->setObjectName(pageName);
  auto* grid = new QGridLayout(page);
  QLabel* ssidLabel = label(page, "labelSSID" + suffix, "SSID");
  ssidLabel->setFixedWidth(60);
  QLineEdit* ssid = edit(page, "lineEditSSID" + suffix);
  ssid->setFixedWidth(143);
  QLabel* pwdLabel = label(page, "labelPwd" + suffix, QString::fromUtf8("密码"));
  pwdLabel->setFixedWidth(60);
  QLineEdit* pwd = edit(page, "lineEditPwd" + suffix);
  pwd->setFixedWidth(143);
  auto* showBox = new QCheckBox(page);
  showBox->setObjectName(showBoxName);
  showBox->setText(QString::fromUtf8("显示"));
  grid->addWidget(ssidLabel, 0, 0);
  grid->addWidget(ssid, 0, 1);
  grid->addWidget(pwdLabel, 2, 0);
  grid->addWidget(pwd, 2, 1);
  grid->addWidget(showBox, 2, 2);
  // The order must match the std::tie calls in setupUi. Both labels share a type, as do both
  // edits, so a swapped pair would still compile and would mix up name and password.
  return {page, ssidLabel, ssid, pwdLabel, pwd, showBox};
}

}  // namespace

// Builds the widgets with placeholder texts; OnInitWidget later puts the user's language over most
// of them. The Wi-Fi button starts with the chosen look because the constructor opens that page.
void Ui_SetAP::setupUi(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName("SetAP");
  dialog->resize(431, 311);
  auto* outer = new QHBoxLayout(dialog);
  outer->setObjectName("horizontalLayout");

  widget = new QWidget(dialog);
  widget->setObjectName("widget");
  widget->setStyleSheet("background-color: rgb(206, 206, 206);");
  auto* column = new QVBoxLayout(widget);
  column->setSpacing(0);
  column->setContentsMargins(0, 0, 0, 0);
  pushButton_wifi = pageButton(widget, "pushButton_wifi", "Wi-Fi");
  pushButton_5G = pageButton(widget, "pushButton_5G", "Wi-Fi(5G)");
  pushButton_ip = pageButton(widget, "pushButton_ip", "IP");
  pushButton_wifi->setStyleSheet(QString("border: none; ") + kPageColour);
  pushButton_5G->setStyleSheet("border: none; background-color: transparent;");
  pushButton_ip->setStyleSheet("border: none;");
  column->addWidget(pushButton_wifi);
  column->addWidget(pushButton_5G);
  column->addWidget(pushButton_ip);
  column->addStretch();
  outer->addWidget(widget);

  auto* right = new QVBoxLayout();
  stackedWidget = new QStackedWidget(dialog);
  stackedWidget->setObjectName("stackedWidget");
  stackedWidget->setStyleSheet(kPageColour);

  page = new QWidget();
  page->setObjectName("page");
  auto* g0 = new QGridLayout(page);
  apIPLabel = label(page, "apIPLabel", "AP IP");
  apIPLabel->setMinimumWidth(69);
  apIPLabel->setMaximumWidth(70);
  apIpEdit = new ipLine(page);
  apIpEdit->setObjectName("apIpEdit");
  labelIP = label(page, "labelIP", QString::fromUtf8("本地IP"));
  iplineEdit = new ipLine(page);
  iplineEdit->setObjectName("iplineEdit");
  ndefLabel = label(page, "ndefLabel", "NDEF");
  ndefEdit = edit(page, "ndefEdit");
  ndefEdit->setFixedWidth(155);
  g0->addWidget(apIPLabel, 0, 0);
  g0->addWidget(apIpEdit, 0, 1);
  g0->addWidget(labelIP, 1, 0);
  g0->addWidget(iplineEdit, 1, 1);
  g0->addWidget(ndefLabel, 2, 0);
  g0->addWidget(ndefEdit, 2, 1);
  stackedWidget->addWidget(page);

  page_2 = new QWidget();
  page_2->setObjectName("page_2");
  auto* g1 = new QVBoxLayout(page_2);
  showPicLabel = label(page_2, "showPicLabel", "TextLabel");
  showPicLabel->setMinimumSize(160, 155);
  showPicLabel->setMaximumSize(200, 200);
  returnButton = new QPushButton(page_2);
  returnButton->setObjectName("returnButton");
  returnButton->setText(QString::fromUtf8("返回"));
  tipsLabel = label(page_2, "tipsLabel", QString::fromUtf8("AP二维码信息"));
  g1->addWidget(showPicLabel);
  g1->addWidget(tipsLabel);
  g1->addWidget(returnButton);
  stackedWidget->addWidget(page_2);

  std::tie(page_3, labelSSID_5G, lineEditSSID_5G, labelPwd_5G, lineEditPwd_5G, showPswBox_2) =
      credentialsPage("page_3", "_5G", "showPswBox_2");
  stackedWidget->addWidget(page_3);
  std::tie(page_4, labelSSID, lineEditSSID, labelPwd, lineEditPwd, showPswBox) =
      credentialsPage("page_4", "", "showPswBox");
  stackedWidget->addWidget(page_4);

  auto* top = new QHBoxLayout();
  top->addWidget(stackedWidget);
  markButton = new QPushButton(dialog);
  markButton->setObjectName("markButton");
  markButton->setFixedSize(40, 40);
  // Nothing shows the picture page it belongs to: it stays hidden, with no
  // image of its own.
  markButton->setFlat(true);
  top->addWidget(markButton, 0, Qt::AlignTop);
  right->addLayout(top);

  auto* statusRow = new QHBoxLayout();
  labelStatus = new QLabel(dialog);
  labelStatus->setObjectName("labelStatus");
  labelStatus->setMinimumSize(150, 28);
  progressBar = new QProgressBar(dialog);
  progressBar->setObjectName("progressBar");
  progressBar->setMaximumWidth(150);
  progressBar->setTextVisible(true);
  statusRow->addWidget(labelStatus);
  WrapStatusLine(labelStatus);
  statusRow->addWidget(progressBar);
  right->addLayout(statusRow);

  auto* buttons = new QHBoxLayout();
  setBtn = new QPushButton(dialog);
  setBtn->setObjectName("setBtn");
  pushButtonCancel = new QPushButton(dialog);
  pushButtonCancel->setObjectName("pushButtonCancel");
  // Cancel must not become the dialog's default button, or Return pressed in a field could close
  // the dialog and drop the entries.
  pushButtonCancel->setAutoDefault(false);
  pushButtonCancel->setDefault(false);
  buttons->addStretch();
  buttons->addWidget(setBtn);
  buttons->addStretch();
  buttons->addWidget(pushButtonCancel);
  buttons->addStretch();
  right->addLayout(buttons);
  outer->addLayout(right);

  retranslateUi(dialog);
  // Must come after the widgets have been created and named, since it looks up children by object
  // name. The on_<name>_<signal> slots below have no other connection here, so renaming a widget
  // or a slot alone cuts the link without a compile error.
  QMetaObject::connectSlotsByName(dialog);
}

void Ui_SetAP::retranslateUi(QDialog* dialog) {
  dialog->setWindowTitle("Dialog");
  setBtn->setText(QString::fromUtf8("设置"));
  pushButtonCancel->setText(QString::fromUtf8("取消"));
  labelStatus->setText(QString());
}

// One set of timings for the whole process, made on first use. The reference lets a caller change
// the values that later dialogs start with.
ApSettingsTimes& SetAP::times() {
  static ApSettingsTimes current;
  return current;
}

// The order matters here: the tag timer must exist before OnInitWidget, which may start it, and
// the deferral must be lifted before GetValue, whose answer does the postponed tag write.
SetAP::SetAP(QWidget* parent) : OneDialogWindow(parent), times_(times()) {
  ui = new Ui_SetAP;
  ui->setupUi(this);
  setWindowTitle(GetLocalStr(710));
  ui->apIpEdit->SetFrameSize(155, 21, 0);
  ui->iplineEdit->SetFrameSize(155, 21, 0);

  m_pNfcTimer = new QTimer();
  connect(m_pNfcTimer, &QTimer::timeout, this, &SetAP::SlotSetToNFCStatus);

  // In mode 1 the tag is written once, after the fetch, with the values it
  // brought (or, when it failed, with the record as it is): a second request
  // while the first is being written would be taken as done with it.
  deferTagWrite_ = g_nIsAPNFC == 1;
  OnInitWidget();
  deferTagWrite_ = false;

  // 420 x 242 at least, wider where the texts of the user's language need it.
  setMinimumSize(minimumSizeHint().expandedTo(QSize(420, 242)));
  resize(size().expandedTo(minimumSize()));
  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint);

  for (QLineEdit* e : {ui->lineEditSSID, ui->lineEditPwd, ui->lineEditSSID_5G, ui->lineEditPwd_5G})
    e->setMaxLength(AP_FIELD_LEN);
  // The record's ndef field keeps 32 characters.
  ui->ndefEdit->setMaxLength(AP_FIELD_LEN);
  // A name needs at least two characters and starts with a letter or digit: "Ab-1" fits, "-Ab"
  // does not. Passwords take letters and digits only, without a dot or hyphen.
  auto* names = new QRegExpValidator(QRegExp("^[A-Za-z0-9]+[A-Za-z0-9.-]+$"), this);
  auto* passwords = new QRegExpValidator(QRegExp("^[A-Za-z0-9]+$"), this);
  ui->lineEditSSID->setValidator(names);
  ui->lineEditSSID_5G->setValidator(names);
  ui->lineEditPwd->setValidator(passwords);
  ui->lineEditPwd_5G->setValidator(passwords);

  ui->lineEditPwd->installEventFilter(this);
  ui->lineEditPwd_5G->installEventFilter(this);
  ui->setBtn->installEventFilter(this);

  // In mode 2 the local address is the user's to enter, and the AP address and NDEF rows are
  // hidden. In the other modes the local address is read-only.
  const bool local = g_nIsAPNFC == 2;
  ui->apIPLabel->setVisible(!local);
  ui->apIpEdit->setVisible(!local);
  ui->ndefEdit->setVisible(!local);
  ui->ndefLabel->setVisible(!local);
  ui->iplineEdit->SetReadOnly(!local);

  m_pProgressTimer = new QTimer();
  connect(m_pProgressTimer, &QTimer::timeout, this, &SetAP::slotUpdateProgressBarTimeout);

  // Comes last among the steps that touch the record: the fetched values replace g_stAPParm and
  // fill the widgets again through OnInitWidget.
  if (g_nIsAPNFC == 1) GetValue();

  ui->stackedWidget->setCurrentIndex(kPageWifi);
  ui->markButton->hide();
  for (QPushButton* b : {ui->pushButton_wifi, ui->pushButton_5G, ui->pushButton_ip})
    connect(b, &QPushButton::clicked, this, &SetAP::SlotChangeButtonSkin);
  connect(ui->pushButtonCancel, &QPushButton::clicked, this, &QWidget::close);
}

// The timers were made without a parent, so nothing else deletes them. Deleting ui frees just the
// struct of pointers; the widgets are children of the dialog and go with it.
SetAP::~SetAP() {
  delete m_pNfcTimer;
  delete m_pProgressTimer;
  delete ui;
}

// Fills the widgets from the record. It runs in the constructor and again after each successful
// fetch, so it must stand being repeated, and it overwrites whatever was typed in the meantime.
void SetAP::OnInitWidget() {
  ui->labelIP->setText(GetLocalStr(718));
  ui->returnButton->setText(GetLocalStr(740));
  ui->tipsLabel->setText(GetLocalStr(741));
  ui->labelSSID->setText(GetLocalStr(712));
  ui->labelSSID_5G->setText(GetLocalStr(712));
  ui->labelPwd->setText(GetLocalStr(711));
  ui->labelPwd_5G->setText(GetLocalStr(711));
  FixColumnWidth({ui->labelSSID, ui->labelPwd}, 60);
  FixColumnWidth({ui->labelSSID_5G, ui->labelPwd_5G}, 60);
  ui->showPswBox->setText(GetLocalStr(714));
  ui->showPswBox_2->setText(GetLocalStr(714));
  ui->setBtn->setText(GetLocalStr(661));
  ui->pushButtonCancel->setText(GetLocalStr(207));
  ui->markButton->setToolTip(GetLocalStr(742));
  ui->lineEditPwd->setEchoMode(QLineEdit::Password);
  ui->lineEditPwd_5G->setEchoMode(QLineEdit::Password);

  tagAPParam rec;
  {
    // Copied under the lock and used after it, so that the worker side is not held up while
    // widgets are being updated.
    std::lock_guard<std::mutex> lock(AP_ParamLock());
    rec = g_stAPParm;
  }
  // An address that is unset or malformed leaves its line as it was, still enabled, instead of
  // showing a broken value.
  if (validAddress(rec.localip, sizeof rec.localip)) {
    ui->iplineEdit->setInfor(rec.localip);
    ui->iplineEdit->SetEnabled(false);
  }
  if (validAddress(rec.apip, sizeof rec.apip)) {
    ui->apIpEdit->setInfor(rec.apip);
    ui->apIpEdit->SetEnabled(false);
  }
  ui->lineEditSSID->setText(fieldText(rec.SSID, sizeof rec.SSID));
  ui->lineEditPwd->setText(fieldText(rec.pwd, sizeof rec.pwd));
  ui->lineEditSSID_5G->setText(fieldText(rec.SSID_5G, sizeof rec.SSID_5G));
  ui->lineEditPwd_5G->setText(fieldText(rec.pwd_5G, sizeof rec.pwd_5G));
  ui->ndefEdit->setText(fieldText(rec.ndef, sizeof rec.ndef));
  ui->apIpEdit->SetReadOnly(true);
  ui->progressBar->hide();
  // With the deferral lifted, a call after a fetch writes the new values to the tag; this is how
  // the successful branch of GetValue reaches the tag.
  if (!deferTagWrite_) SetAPParamToNFC();
}

// Asks the box for its current values without blocking the window. Both outcomes enable Set again
// and lead to one tag write: success through OnInitWidget, failure by calling SetAPParamToNFC
// directly.
void SetAP::GetValue() {
  ui->labelStatus->clear();
  tagAPParam rec;
  {
    std::lock_guard<std::mutex> lock(AP_ParamLock());
    rec = g_stAPParm;
  }
  // The box answers on the peers' worker; Set waits for the values it brings.
  ui->setBtn->setEnabled(false);
  struct Fetch {
    // Starts as a failure, so that only a real 0 from GetAPParam_Start lets the values replace the
    // record.
    int rc = 1;
    tagAPParam rec{};
  };
  peerwork::call<Fetch>(
      this,
      [rec]() mutable {
        Fetch fetch;
        fetch.rc = GetAPParam_Start(&rec);
        fetch.rec = rec;
        // The record carries both passwords in plain form, so the worker's copy is overwritten as
        // soon as the result has been taken from it.
        std::memset(&rec, 0, sizeof rec);
        return fetch;
      },
      [this](Fetch fetch) {
        ui->setBtn->setEnabled(true);
        if (fetch.rc == 0) {
          {
            std::lock_guard<std::mutex> lock(AP_ParamLock());
            g_stAPParm = fetch.rec;
          }
          std::memset(&fetch.rec, 0, sizeof fetch.rec);
          LogToDebugFile(DBG_GUI, "GetValue", 6, " Get value success in AP Page.");
          OnInitWidget();
          return;
        }
        LogToDebugFile(DBG_GUI, "GetValue", 6, " Get value failed in AP Page.");
        // With name and password empty, CheckInput refuses Set until the user enters them again.
        // The record itself keeps its former values.
        ui->lineEditSSID->clear();
        ui->lineEditPwd->clear();
        showLine(false, GetLocalStr(965));
        SetAPParamToNFC();
      });
}

void SetAP::showLine(bool ok, const QString& text) {
  ui->labelStatus->setText(ok ? FormatOKString(text) : FormatErrString(text));
}

// A standing line without an error is replaced. With an error standing, the new text is appended,
// so a failed fetch followed by a good tag write shows both lines.
void SetAP::showTagLine(bool ok, const QString& text) {
  // A failure on the line (the box's) stays readable: the tag's line goes
  // below it instead of over it.
  const QString standing = ui->labelStatus->text();
  const QString line = ok ? FormatOKString(text) : FormatErrString(text);
  ui->labelStatus->setText(HasErrString(standing) ? standing + line : line);
}

// Checks the entries in order and shows the message of the first failure, returning -1 and leaving
// the str members untouched. On success it copies the widgets into those members, which
// InitParamString reads, so it has to run before a record is built.
int SetAP::CheckInput() {
  const QString ip = ui->iplineEdit->getInfor();
  // getInfor reports an unusable address through these words instead of an address text.
  if (ip == "Empty" || ip == "Zero") {
    showLine(false, GetLocalStr(971));
    return -1;
  }
  if (ui->lineEditSSID->text().isEmpty()) {
    showLine(false, GetLocalStr(972));
    return -1;
  }
  if (ui->lineEditPwd->text().isEmpty()) {
    showLine(false, GetLocalStr(973));
    return -1;
  }
  // Eight characters is the least accepted: 7 is refused, 8 passes. The 5 GHz password is not held
  // to this here, since that pair may stay empty.
  if (ui->lineEditPwd->text().size() <= 7) {
    showLine(false, GetLocalStr(719));
    return -1;
  }
  // Mode 2 hides the NDEF row: a fresh install could never pass it there.
  if (g_nIsAPNFC != 2 && ui->ndefEdit->text().isEmpty()) {
    showLine(false, GetLocalStr(974));
    return -1;
  }
  if (!passwordFits(ui->lineEditPwd->text()) || !passwordFits(ui->lineEditPwd_5G->text())) {
    showLine(false, GetLocalStr(975));
    return -1;
  }
  strIP = ip;
  strSSID = ui->lineEditSSID->text();
  strPasswd = ui->lineEditPwd->text();
  strSSID_5G = ui->lineEditSSID_5G->text();
  strPasswd_5G = ui->lineEditPwd_5G->text();
  strNdef = ui->ndefEdit->text();
  strApIP = ui->apIpEdit->getInfor();
  auto log = [](const char* format, const QString& value) {
    LogToDebugFile(DBG_GUI, "CheckInput", 6, format, value.toLocal8Bit().constData());
  };
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  Input Info to Set");
  log("      strIP:%s", strIP);
  log("      strSSID:%s", strSSID);
  // Passwords are replaced by a fixed mark, so neither their text nor their length reaches the
  // debug log.
  log("      strPasswd:%s", QStringLiteral("***"));
  log("      strSSID_5G:%s", strSSID_5G);
  log("      strPasswd_5G:%s", QStringLiteral("***"));
  log("      strNdef:%s", strNdef);
  log("      strApIP:%s", strApIP);
  return 0;
}

// Builds a record from the strings the last successful CheckInput kept, not from the widgets. When
// rec is the shared g_stAPParm, the caller must hold AP_ParamLock.
void SetAP::InitParamString(tagAPParam& rec) {
  // Cleared first, so that no bytes of a longer former value remain behind a shorter new one.
  std::memset(&rec, 0, sizeof rec);
  using tessaly::settings::copyToField;
  copyToField(rec.apip, sizeof rec.apip, strApIP);
  copyToField(rec.localip, sizeof rec.localip, strIP);
  copyToField(rec.SSID, sizeof rec.SSID, strSSID);
  copyToField(rec.pwd, sizeof rec.pwd, strPasswd);
  copyToField(rec.ndef, sizeof rec.ndef, strNdef);
  copyToField(rec.SSID_5G, sizeof rec.SSID_5G, strSSID_5G);
  copyToField(rec.pwd_5G, sizeof rec.pwd_5G, strPasswd_5G);
}

// Checks the entries, saves them to serverconfig.dat, then hands them on. In mode 1 the box must
// accept them before the record, the tag and the apply step follow; in the other modes takeEntries
// runs directly.
void SetAP::on_setBtn_clicked() {
  ui->labelStatus->clear();
  if (CheckInput() == -1) return;
  tagAPParam entries;
  InitParamString(entries);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  apip:%s", entries.apip);

  // Only the configuration file gets the encoded passwords. The box, the tag and the shared record
  // work with the plain ones in entries and the str members.
  char pwd[kPasswdBufferSize] = {0};
  char pwd5G[kPasswdBufferSize] = {0};
  EncodePasswd(entries.pwd, pwd, sizeof pwd);
  EncodePasswd(entries.pwd_5G, pwd5G, sizeof pwd5G);

  char path[400] = {0};
  snprintf(path, sizeof path, "%s/serverconfig.dat", g_szConfigPath);
  // Without the file the whole request ends here: neither the box nor the tag is asked, and the
  // record stays as it was.
  if (!QFileInfo::exists(QString::fromLocal8Bit(path))) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s not exits", path);
    return;
  }
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  {
    // The inner block ends the IniFile's life before the folder's attributes are set back, so no
    // write through it can come after that.
    tessaly::settings::IniFile file(QString::fromLocal8Bit(path), tessaly::settings::Codec::System,
                                    tessaly::settings::IniFile::ReadWrite);
    QSettings& settings = file.settings();
    // Mode 2 keeps the full set in the local file. The other modes store just the NDEF text; in
    // mode 2 that row is hidden, so the text loaded from the record is written back.
    if (g_nIsAPNFC == 2) {
      settings.setValue("AP/IP", strIP);
      settings.setValue("AP/ssid", strSSID);
      settings.setValue("AP/pwd", QString::fromLatin1(pwd));
      settings.setValue("AP/ssid_5G", strSSID_5G);
      settings.setValue("AP/pwd_5G", QString::fromLatin1(pwd5G));
    }
    settings.setValue("AP/ndef", strNdef);
    QString why;
    // A failed save is logged and does not stop the request: the entries still go on to the box or
    // the record.
    if (!file.save(&why))
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "saving %s failed: it %s", path, why.toLocal8Bit().constData());
  }
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);

  if (g_nIsAPNFC != 1) {
    takeEntries();
    return;
  }
  // Stays disabled until the answer arrives, so that a second click cannot start another request
  // or change the str members that takeEntries will use.
  ui->setBtn->setEnabled(false);
  askBox(entries, SetAPParam_Start, [this](int rc) {
    ui->setBtn->setEnabled(true);
    showBoxAnswer(rc, GetLocalStr(966));
    if (rc != 0) {
      // The box kept its values: the record, the tag and the apply step
      // stay with what the box holds.
      LogToDebugFile(DBG_GUI, "on_setBtn_clicked", 3, "Local wifi Set failed(%d)", rc);
      return;
    }
    LogToDebugFile(DBG_GUI, "on_setBtn_clicked", 6, "Local wifi Set succeed");
    // Uses the strings kept at the click, so text typed while the box was answering does not enter
    // the record.
    takeEntries();
  });
}

void SetAP::showBoxAnswer(int rc, const QString& okText) {
  showLine(rc == 0, rc == 0 ? okText : GetLocalStr(968));
}

// Runs one request of the form int(tagAPParam*) on the worker and passes its result to done. The
// record is taken by value because the call returns before the worker has finished with it.
void SetAP::askBox(tagAPParam rec, int (*request)(tagAPParam*), std::function<void(int)> done) {
  peerwork::call<int>(
      this,
      [rec, request]() mutable {
        const int rc = request(&rec);
        std::memset(&rec, 0, sizeof rec);
        return rc;
      },
      std::move(done));
}

// The record is updated first because the tag write and the apply step both read it. The lock is
// released before they start, as ApplyAPParam takes it again itself.
void SetAP::takeEntries() {
  {
    std::lock_guard<std::mutex> lock(AP_ParamLock());
    InitParamString(g_stAPParm);
  }
  SetAPParamToNFC();
  ApplyAPParam();
}

// Starts applying the stored record and a progress bar that runs on time alone, not on reports
// from the box. The entries are checked once more because they may have been edited while the box
// was answering; if they fail now, nothing is applied, though record and tag already have the
// accepted values.
void SetAP::ApplyAPParam() {
  ui->labelStatus->clear();
  if (CheckInput() == -1) return;
  showLine(true, GetLocalStr(720));
  tagAPParam rec;
  {
    std::lock_guard<std::mutex> lock(AP_ParamLock());
    rec = g_stAPParm;
  }
  // No result is awaited here; the outcome is asked for with ApplyAPParam_Status when the progress
  // bar has run out.
  peerwork::post(nullptr, [rec]() mutable {
    ApplyAPParam_Start(&rec);
    std::memset(&rec, 0, sizeof rec);
  });
  ui->progressBar->reset();
  ui->progressBar->show();
  m_pProgressTimer->start(times_.progressTickMs);
}

// Each tick adds 2 percent: at tick 25 the bar shows 25 * 100 / 50 = 50. Tick 50 ends the run and
// asks the box once for the outcome.
void SetAP::slotUpdateProgressBarTimeout() {
  ++nCountNum;
  ui->progressBar->setValue(nCountNum * 100 / kApplyTicks);
  if (nCountNum < kApplyTicks) return;
  // Set back for the next apply, which counts from this member and does not clear it itself.
  nCountNum = 0;
  ui->progressBar->setValue(100);
  ui->progressBar->hide();
  m_pProgressTimer->stop();
  tagAPParam rec;
  {
    std::lock_guard<std::mutex> lock(AP_ParamLock());
    rec = g_stAPParm;
  }
  askBox(rec, ApplyAPParam_Status, [this](int rc) {
    if (rc == 0)
      LogToDebugFile(DBG_GUI, "slotUpdateProgressBarTimeout", 6, " Apply success");
    else
      LogToDebugFile(DBG_GUI, "slotUpdateProgressBarTimeout", 4, "Unfinished Apply");
    showBoxAnswer(rc, GetLocalStr(967));
  });
}

// Starts the write and returns; the result comes through SlotSetToNFCStatus, polled every
// nfcPollMs. Calling start on a running timer restarts it, so there is one poll at a time.
void SetAP::SetAPParamToNFC() {
  SetAPParamToNFC_Start(&g_stAPParm);
  m_pNfcTimer->start(times_.nfcPollMs);
}

// Status 0 means written and 2 means failed; with any other value polling goes on. The timer has
// to stop at both ends, or the result would be shown again at every tick.
void SetAP::SlotSetToNFCStatus() {
  switch (SetAPParamToNFC_Status()) {
    case 0:
      m_pNfcTimer->stop();
      showTagLine(true, GetLocalStr(969));
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "   Set to NFC succeed");
      break;
    case 2:
      m_pNfcTimer->stop();
      showTagLine(false, GetLocalStr(970));
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "   Set to NFC failure");
      break;
    default:
      break;
  }
}

void SetAP::on_showPswBox_clicked(bool checked) {
  ui->lineEditPwd->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
}

void SetAP::on_showPswBox_2_clicked(bool checked) {
  ui->lineEditPwd_5G->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
}

// Warns about 1 to 7 characters. An empty field brings no message, which lets the 5 GHz password
// stay blank. This is advice only: the entry is kept, and CheckInput decides at Set.
void SetAP::warnShortPassword(QLineEdit* e) {
  e->clearFocus();
  const int n = e->text().size();
  if (n > 0 && n < 8) QMessageBox::information(this, GetLocalStr(671), GetLocalStr(719), QMessageBox::Ok);
}

void SetAP::on_lineEditPwd_editingFinished() { warnShortPassword(ui->lineEditPwd); }
void SetAP::on_lineEditPwd_5G_editingFinished() { warnShortPassword(ui->lineEditPwd_5G); }
void SetAP::on_returnButton_clicked() { ui->stackedWidget->setCurrentIndex(kPageWifi); }

// Serves the three page buttons and tells them apart by sender(), so it has to be run by their
// clicked signals. All three are restyled each time, which takes the highlight off the former one.
void SetAP::SlotChangeButtonSkin() {
  struct Page {
    QPushButton* button;
    int index;
  } pages[] = {{ui->pushButton_wifi, kPageWifi}, {ui->pushButton_5G, kPage5G}, {ui->pushButton_ip, kPageAddress}};
  for (const Page& p : pages) {
    const bool chosen = p.button == sender();
    if (chosen) ui->stackedWidget->setCurrentIndex(p.index);
    p.button->setStyleSheet(QString("border: none; ") + (chosen ? kPageColour : "background-color: transparent;"));
  }
}

// Return in a password field is swallowed, so it neither finishes the edit, which could raise the
// short-password message, nor reaches the dialog's default button.
bool SetAP::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == ui->lineEditPwd || watched == ui->lineEditPwd_5G) && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return) {
    return true;
  }
  // The old result disappears as the mouse button goes down, before the click is complete. The
  // event is still passed on, so the button works as usual.
  if (watched == ui->setBtn && event->type() == QEvent::MouseButtonPress) ui->labelStatus->clear();
  return QDialog::eventFilter(watched, event);
}
