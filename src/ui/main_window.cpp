#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <new>

#include "cso/compress_run.h"
#include "cso/decompress_run.h"
#include "ui/dropped_files.h"
#include "cso/stop_request.h"
#include "ui/xi/xi_button.h"
#include "ui/xi/xi_panel.h"
#include "ui/xi/xi_progress_bar.h"

namespace tarvik {
std::string AppTitle;
}  // namespace tarvik

namespace {

constexpr int kClientWidth = 505;
constexpr int kDesignClientHeight = 482;
constexpr int kBorder = 1;
constexpr std::chrono::milliseconds kPumpInterval{4};

QLabel* MakeLabel(const QString& text, int x, int y, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->move(x, y);
  label->adjustSize();  // labels size themselves to their text
  return label;
}

// The 16 x 16 picture of the close button: a red cross.
QIcon RedCross() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0xD0, 0x10, 0x10), 2.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(4, 4), QPointF(12, 12));
  painter.drawLine(QPointF(12, 4), QPointF(4, 12));
  return QIcon(pixmap);
}

// A separator drawn as a lowered line along its top edge.
class TopLineBevel : public QFrame {
 public:
  explicit TopLineBevel(QWidget* parent) : QFrame(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QColor(0xA0, 0xA0, 0xA0));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(Qt::white);
    painter.drawLine(0, 1, width() - 1, 1);
  }
};

QString FromPath(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

}  // namespace

Tfm_main::Tfm_main(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      firstArgument_(arguments.value(0)) {
  setWindowTitle("CISO");  // not visible: the window has no frame
  QFont font("Tahoma");
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);  // the closest sans-serif where Tahoma is missing
  setFont(font);

  client_ = new QWidget(this);
  client_->setGeometry(kBorder, kBorder, kClientWidth, kDesignClientHeight);
  resize(kClientWidth + 2 * kBorder, kDesignClientHeight + 2 * kBorder);
  BuildTitleStrip();
  BuildBody();

  // FormCreate: files dropped on the window are welcome from the start.
  setAcceptDrops(true);
}

Tfm_main::~Tfm_main() = default;

void Tfm_main::BuildTitleStrip() {
  XiPanel1 = new TXiPanel(client_);
  XiPanel1->setGeometry(0, 0, kClientWidth, 25);
  Label3 = new QLabel(XiPanel1);
  QFont bold = font();
  bold.setPixelSize(12);
  bold.setBold(true);
  Label3->setFont(bold);
  Label3->setGeometry(8, 6, 55, 14);
  SpeedButton1 = new QToolButton(XiPanel1);
  SpeedButton1->setGeometry(483, 4, 18, 18);
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setIcon(RedCross());
  SpeedButton1->setIconSize(QSize(16, 16));
  SpeedButton1->setFocusPolicy(Qt::NoFocus);
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  // Pressing any mouse button on the strip or its label moves the window.
  XiPanel1->installEventFilter(this);
  Label3->installEventFilter(this);
}

void Tfm_main::BuildBody() {
  Panel1 = new QFrame(client_);
  Panel1->setGeometry(0, 25, kClientWidth, kDesignClientHeight - 25);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAutoFillBackground(true);
  QPalette body = Panel1->palette();
  body.setColor(QPalette::Window, QColor(0xDB, 0xE0, 0xEE));
  Panel1->setPalette(body);

  Label7 = MakeLabel("Mode:", 8, 4, Panel1);
  ComboBox2 = new QComboBox(Panel1);
  ComboBox2->setGeometry(8, 20, 145, 21);
  ComboBox2->addItems({"ISO -> CSO", "CSO -> ISO"});
  ComboBox2->setCurrentIndex(0);
  // Only a choice made by the user runs the mode change, not a position set
  // from code.
  connect(ComboBox2, &QComboBox::activated, this, [this] { HandleErrors([this] { ComboBox2Change(); }); });

  Panel2 = new QFrame(Panel1);
  Panel2->setGeometry(372, 8, 125, 41);
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel2->setAutoFillBackground(true);
  QPalette hint = Panel2->palette();
  hint.setColor(QPalette::Window, QColor(0xF7, 0xF7, 0xF7));
  Panel2->setPalette(hint);
  Label8 = new QLabel("Drop file here", Panel2);
  Label8->setGeometry(Panel2->contentsRect());
  Label8->setAlignment(Qt::AlignCenter);
  Label8->setWordWrap(true);

  Label4 = MakeLabel("Source:", 8, 48, Panel1);
  Edit1 = new QLineEdit(Panel1);
  Edit1->setGeometry(8, 64, 357, 21);
  XiButton3 = new TXiButton("...", TXiButton::Scheme::NeoSilver, Panel1);
  XiButton3->setGeometry(372, 64, 29, 21);
  connect(XiButton3, &TXiButton::clicked, this, [this] { HandleErrors([this] { XiButton3Click(); }); });

  Label5 = MakeLabel("Destination:", 8, 88, Panel1);
  Edit2 = new QLineEdit(Panel1);
  Edit2->setGeometry(8, 104, 357, 21);
  XiButton4 = new TXiButton("...", TXiButton::Scheme::NeoSilver, Panel1);
  XiButton4->setGeometry(372, 104, 29, 21);
  connect(XiButton4, &TXiButton::clicked, this, [this] { HandleErrors([this] { XiButton4Click(); }); });

  Label6 = MakeLabel("Compression:", 8, 128, Panel1);
  ComboBox1 = new QComboBox(Panel1);
  ComboBox1->setGeometry(8, 144, 145, 21);
  ComboBox1->addItems({"1 - Low compression", "2", "3", "4", "5 - Normal compression", "6", "7",
                       "8", "9 - High compression"});
  ComboBox1->setCurrentIndex(8);
  XiButton5 = new TXiButton("Start", TXiButton::Scheme::NeoDesert, Panel1);
  XiButton5->setGeometry(160, 144, 89, 21);
  connect(XiButton5, &TXiButton::clicked, this, [this] { HandleErrors([this] { XiButton5Click(); }); });

  Bevel1 = new TopLineBevel(Panel1);
  Bevel1->setGeometry(8, 172, 487, 9);

  Label1 = MakeLabel("Progress:", 8, 176, Panel1);
  XiProgressBar1 = new TXiProgressBar(
      100, false,
      {QColor(0x03, 0x80, 0x00), Qt::white, QColor(0xCD, 0xFF, 0xC6), QColor(0xAF, 0xFF, 0x9B),
       QColor(0x12, 0xB7, 0x00)},
      Panel1);
  XiProgressBar1->setGeometry(8, 192, 487, 21);
  Label2 = MakeLabel("Ratio:", 8, 220, Panel1);
  XiProgressBar2 = new TXiProgressBar(
      1000, true,
      {QColor(0x64, 0x64, 0x00), Qt::white, QColor(0xFF, 0xFF, 0xCE), QColor(0xFF, 0xFF, 0xDF),
       QColor(0xDC, 0xBC, 0x05)},
      Panel1);
  XiProgressBar2->setGeometry(8, 236, 487, 21);

  Memo1 = new QPlainTextEdit("Memo1", Panel1);
  Memo1->setGeometry(8, 272, 489, 173);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setFocusPolicy(Qt::StrongFocus);
  Memo1->setTabChangesFocus(true);

  // Keyboard order; the Xi buttons, labels and bars never take the focus.
  setTabOrder(Memo1, ComboBox1);
  setTabOrder(ComboBox1, Edit1);
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, ComboBox2);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
  SaveDialog1->setDirectory(QDir::homePath());
}

int Tfm_main::ClientHeight() const { return client_->height(); }

void Tfm_main::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QColor(0x80, 0x84, 0x8C));  // the 1-pixel border
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- FormShow and the mode change ---------------------------------------------

void Tfm_main::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QWidget::showEvent(event);
}

void Tfm_main::FormShow() {
  XiProgressBar1->SetPosition(0);
  XiProgressBar2->SetPosition(0);

  tarvik::AppTitle = tarvik::kAppTitleText;
  const QString title = QString::fromStdString(tarvik::AppTitle);
  QGuiApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
  Label3->setText(title);
  Label3->adjustSize();

  Memo1->clear();

  // The log shows only with "/debug", spelt exactly so, as first argument.
  const QWidget* bottom = firstArgument_ == "/debug" ? static_cast<QWidget*>(Memo1) : XiProgressBar2;
  const int height = XiPanel1->height() + bottom->y() + bottom->height() + 10;
  client_->resize(kClientWidth, height);
  Panel1->resize(kClientWidth, height - XiPanel1->height());
  resize(kClientWidth + 2 * kBorder, height + 2 * kBorder);

  ComboBox2Change();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  Memo1->setFocus();
}

QString Tfm_main::DialogFilter(const char* labelAndPattern) {
  // "Label|pattern" pairs, as the filters are given, in Qt's form "Label (pattern)".
  const QStringList parts = QString(labelAndPattern).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + parts[i + 1] + ")";
  return filters.join(";;");
}

void Tfm_main::ComboBox2Change() {
  if (ComboBox2->currentIndex() == 0) {
    OpenDialog1->setNameFilter(DialogFilter("Plik ISO|*.iso"));
    SaveDialog1->setNameFilter(DialogFilter("Plik CSO|*.cso"));
    SaveDialog1->setDefaultSuffix("cso");
    ComboBox1->setEnabled(true);
  } else {
    OpenDialog1->setNameFilter(DialogFilter("Plik CSO|*.cso"));
    SaveDialog1->setNameFilter(DialogFilter("Plik ISO|*.iso"));
    SaveDialog1->setDefaultSuffix("iso");
    ComboBox1->setEnabled(false);
  }
  Edit1->clear();
  Edit2->clear();
}

// ---- files ----------------------------------------------------------------------

// Each dialog opens with the file it returned last, not the box's text; a
// confirmed choice goes into the box.
void Tfm_main::ChooseFile(QFileDialog* dialog, QString& lastChosen, QLineEdit* box) {
  if (!lastChosen.isEmpty()) dialog->selectFile(lastChosen);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
  lastChosen = dialog->selectedFiles().first();
  box->setText(lastChosen);
}

void Tfm_main::XiButton3Click() { ChooseFile(OpenDialog1, openDialogLast_, Edit1); }

void Tfm_main::XiButton4Click() { ChooseFile(SaveDialog1, saveDialogLast_, Edit2); }

// ---- Start / Stop ---------------------------------------------------------------

bool Tfm_main::RunActive() const { return !ComboBox2->isEnabled(); }

void Tfm_main::SetInputsEnabled(bool enabled) {
  for (QWidget* input : std::initializer_list<QWidget*>{ComboBox1, ComboBox2, Edit1, Edit2, XiButton3, XiButton4})
    input->setEnabled(enabled);
  setAcceptDrops(enabled);
}

void Tfm_main::XiButton5Click() {
  if (RunActive()) {
    tarvik::StopRequested = true;  // the run stops after its current block
    return;
  }
  SetInputsEnabled(false);
  // Whether the run returns or raises, the inputs come back first; the
  // level list too, whatever the mode.
  struct Reenable {
    Tfm_main* form;
    ~Reenable() { form->SetInputsEnabled(true); }
  } reenable{this};
  const std::string source = PathIn(Edit1);
  const std::string destination = PathIn(Edit2);
  if (ComboBox2->currentIndex() == 0) {
    tarvik::CompressFile(*this, source, destination, ComboBox1->currentIndex() + 1);
  } else {
    tarvik::DecompressFile(*this, source, destination);
  }
}

void Tfm_main::HandleErrors(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::bad_alloc&) {
    ShowDefaultError("Out of memory.");
  } catch (const std::exception& error) {
    ShowDefaultError(QFile::decodeName(error.what()));
  }
  if (closePending_ && !RunActive()) {
    closePending_ = false;
    close();
  }
}

void Tfm_main::ShowDefaultError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(tarvik::AppTitle), text,
                  QMessageBox::Ok, this);
  box.exec();
}

// ---- closing and moving -----------------------------------------------------------

void Tfm_main::SpeedButton1Click() { close(); }

void Tfm_main::closeEvent(QCloseEvent* event) {
  if (RunActive()) {
    // The run goes on to its closing box; the window closes after it.
    closePending_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void Tfm_main::Panel2MouseDown() {
  QWindow* window = windowHandle();
  if (window && window->startSystemMove()) return;
  dragging_ = true;  // no window manager to ask: follow the mouse ourselves
  dragOffset_ = QCursor::pos() - pos();
}

bool Tfm_main::eventFilter(QObject* watched, QEvent* event) {
  if (watched == XiPanel1 || watched == Label3) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        Panel2MouseDown();
        if (dragging_) dragOffset_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - pos();
        return true;
      case QEvent::MouseMove:
        if (dragging_) move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragOffset_);
        return dragging_;
      case QEvent::MouseButtonRelease:
        dragging_ = false;
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- dropped files ----------------------------------------------------------------

void Tfm_main::SetPathBox(QLineEdit* box, const std::string& path) {
  const QString text = FromPath(path);
  exactPaths_.insert(text, path);
  box->setText(text);
}

std::string Tfm_main::PathIn(const QLineEdit* box) const {
  const auto exact = exactPaths_.constFind(box->text());
  if (exact != exactPaths_.constEnd()) return *exact;
  return QFile::encodeName(box->text()).toStdString();
}

void Tfm_main::dragEnterEvent(QDragEnterEvent* event) {
  // Only drops that carry local files, and never during a run.
  if (!RunActive() && !tarvik::DroppedLocalFiles(*event->mimeData()).empty()) event->acceptProposedAction();
}

void Tfm_main::dragMoveEvent(QDragMoveEvent* event) {
  if (!RunActive()) event->acceptProposedAction();
}

void Tfm_main::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = tarvik::DroppedLocalFiles(*event->mimeData());
  if (RunActive() || paths.empty()) return;
  event->acceptProposedAction();
  // Converted once the drop itself is over, so that the file manager the
  // files came from is not held until the last conversion ends.
  QMetaObject::invokeMethod(
      this,
      [this, paths] {
        if (!RunActive()) HandleErrors([&] { WMDropFiles(paths); });
      },
      Qt::QueuedConnection);
}

void Tfm_main::WMDropFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    SetPathBox(Edit1, path);
    const tarvik::DropPlan plan = tarvik::PlanForDroppedFile(path);
    SetPathBox(Edit2, plan.destination);
    // Set from code: not a mode change, so filters and level list stay.
    ComboBox2->setCurrentIndex(plan.mode);
    XiButton5Click();
  }
}

// ---- RunSurface -----------------------------------------------------------------

void Tfm_main::AddLogLine(const std::string& line) { Memo1->appendPlainText(FromPath(line)); }

void Tfm_main::SetProgressBar(std::int64_t position) {
  XiProgressBar1->SetPosition(static_cast<std::uint64_t>(position));
}

void Tfm_main::SetRatioBar(std::int64_t position) {
  XiProgressBar2->SetPosition(static_cast<std::uint64_t>(position));
}

void Tfm_main::ShowBox(const std::string& text, tarvik::BoxIcon icon) {
  QMessageBox::Icon qtIcon = QMessageBox::Information;
  if (icon == tarvik::BoxIcon::Warning) qtIcon = QMessageBox::Warning;
  if (icon == tarvik::BoxIcon::Error) qtIcon = QMessageBox::Critical;
  QString shown = FromPath(text);
  shown.replace("\r\n", "\n");
  QMessageBox box(qtIcon, QString::fromStdString(tarvik::AppTitle), shown, QMessageBox::Ok, this);
  box.exec();
}

void Tfm_main::PumpEvents() {
  // A run asks before every block, but handling events costs about a
  // microsecond even when none wait, as much as restoring a whole block. So
  // they are handled at most every few milliseconds: still far quicker than
  // anyone notices, and a Stop click still lands within a block or two.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPump_ < kPumpInterval) return;
  lastPump_ = now;
  QCoreApplication::processEvents();
}

void Tfm_main::SetStartStopCaption(const std::string& caption) {
  XiButton5->setText(QString::fromStdString(caption));
  XiButton5->repaint();
}
