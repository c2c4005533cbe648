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
#include <sys/stat.h>
#include <chrono>
#include <new>

#include "cso/compress_run.h"
#include "cso/run_outcome.h"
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

MainWindow::MainWindow(const QStringList& arguments, QWidget* parent)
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
  NameParts();

  // FormCreate: files dropped on the window are welcome from the start.
  setAcceptDrops(true);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildTitleStrip() {
  titleStrip_ = new TXiPanel(client_);
  titleStrip_->setGeometry(0, 0, kClientWidth, 25);
  titleLabel_ = new QLabel(titleStrip_);
  QFont bold = font();
  bold.setPixelSize(12);
  bold.setBold(true);
  titleLabel_->setFont(bold);
  titleLabel_->setGeometry(8, 6, 55, 14);
  closeButton_ = new QToolButton(titleStrip_);
  closeButton_->setGeometry(483, 4, 18, 18);
  closeButton_->setAutoRaise(true);
  closeButton_->setIcon(RedCross());
  closeButton_->setIconSize(QSize(16, 16));
  closeButton_->setFocusPolicy(Qt::NoFocus);
  connect(closeButton_, &QToolButton::clicked, this, [this] { closeWindow(); });
  // Pressing any mouse button on the strip or its label moves the window.
  titleStrip_->installEventFilter(this);
  titleLabel_->installEventFilter(this);
}

void MainWindow::BuildBody() {
  body_ = new QFrame(client_);
  body_->setGeometry(0, 25, kClientWidth, kDesignClientHeight - 25);
  body_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  body_->setAutoFillBackground(true);
  QPalette body = body_->palette();
  body.setColor(QPalette::Window, QColor(0xDB, 0xE0, 0xEE));
  body_->setPalette(body);

  modeLabel_ = MakeLabel("Mode:", 8, 4, body_);
  modeList_ = new QComboBox(body_);
  modeList_->setGeometry(8, 20, 145, 21);
  modeList_->addItems({"ISO -> CSO", "CSO -> ISO"});
  modeList_->setCurrentIndex(0);
  // Only a choice made by the user runs the mode change, not a position set
  // from code.
  connect(modeList_, &QComboBox::activated, this, [this] { HandleErrors([this] { applyMode(); }); });

  dropHint_ = new QFrame(body_);
  dropHint_->setGeometry(372, 8, 125, 41);
  dropHint_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  dropHint_->setAutoFillBackground(true);
  QPalette hint = dropHint_->palette();
  hint.setColor(QPalette::Window, QColor(0xF7, 0xF7, 0xF7));
  dropHint_->setPalette(hint);
  dropHintLabel_ = new QLabel("Drop file here", dropHint_);
  dropHintLabel_->setGeometry(dropHint_->contentsRect());
  dropHintLabel_->setAlignment(Qt::AlignCenter);
  dropHintLabel_->setWordWrap(true);

  sourceLabel_ = MakeLabel("Source:", 8, 48, body_);
  sourceField_ = new QLineEdit(body_);
  sourceField_->setGeometry(8, 64, 357, 21);
  sourceBrowseButton_ = new TXiButton("...", TXiButton::Scheme::NeoSilver, body_);
  sourceBrowseButton_->setGeometry(372, 64, 29, 21);
  connect(sourceBrowseButton_, &TXiButton::clicked, this, [this] { HandleErrors([this] { chooseSource(); }); });

  destinationLabel_ = MakeLabel("Destination:", 8, 88, body_);
  destinationField_ = new QLineEdit(body_);
  destinationField_->setGeometry(8, 104, 357, 21);
  destinationBrowseButton_ = new TXiButton("...", TXiButton::Scheme::NeoSilver, body_);
  destinationBrowseButton_->setGeometry(372, 104, 29, 21);
  connect(destinationBrowseButton_, &TXiButton::clicked, this, [this] { HandleErrors([this] { chooseDestination(); }); });

  levelLabel_ = MakeLabel("Compression:", 8, 128, body_);
  levelList_ = new QComboBox(body_);
  levelList_->setGeometry(8, 144, 145, 21);
  levelList_->addItems({"1 - Low compression", "2", "3", "4", "5 - Normal compression", "6", "7",
                       "8", "9 - High compression"});
  levelList_->setCurrentIndex(8);
  startButton_ = new TXiButton("Start", TXiButton::Scheme::NeoDesert, body_);
  startButton_->setGeometry(160, 144, 89, 21);
  connect(startButton_, &TXiButton::clicked, this, [this] { HandleErrors([this] { startOrStop(); }); });

  separator_ = new TopLineBevel(body_);
  separator_->setGeometry(8, 172, 487, 9);

  progressLabel_ = MakeLabel("Progress:", 8, 176, body_);
  progressBar_ = new TXiProgressBar(
      100, false,
      {QColor(0x03, 0x80, 0x00), Qt::white, QColor(0xCD, 0xFF, 0xC6), QColor(0xAF, 0xFF, 0x9B),
       QColor(0x12, 0xB7, 0x00)},
      body_);
  progressBar_->setGeometry(8, 192, 487, 21);
  ratioLabel_ = MakeLabel("Ratio:", 8, 220, body_);
  ratioBar_ = new TXiProgressBar(
      1000, true,
      {QColor(0x64, 0x64, 0x00), Qt::white, QColor(0xFF, 0xFF, 0xCE), QColor(0xFF, 0xFF, 0xDF),
       QColor(0xDC, 0xBC, 0x05)},
      body_);
  ratioBar_->setGeometry(8, 236, 487, 21);

  logView_ = new QPlainTextEdit("Memo1", body_);
  logView_->setGeometry(8, 272, 489, 173);
  logView_->setReadOnly(true);
  logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  logView_->setFocusPolicy(Qt::StrongFocus);
  logView_->setTabChangesFocus(true);

  // Keyboard order; the Xi buttons, labels and bars never take the focus.
  setTabOrder(logView_, levelList_);
  setTabOrder(levelList_, sourceField_);
  setTabOrder(sourceField_, destinationField_);
  setTabOrder(destinationField_, modeList_);

  openDialog_ = new QFileDialog(this);
  openDialog_->setOption(QFileDialog::DontUseNativeDialog);
  openDialog_->setFileMode(QFileDialog::ExistingFile);
  openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
  saveDialog_ = new QFileDialog(this);
  saveDialog_->setOption(QFileDialog::DontUseNativeDialog);
  saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
  saveDialog_->setFileMode(QFileDialog::AnyFile);
  saveDialog_->setDirectory(QDir::homePath());
}

void MainWindow::NameParts() {
  const std::pair<QObject*, const char*> parts[] = {
      {titleStrip_, "titleStrip"},
      {titleLabel_, "titleLabel"},
      {closeButton_, "closeButton"},
      {body_, "body"},
      {modeLabel_, "modeLabel"},
      {modeList_, "modeList"},
      {dropHint_, "dropHint"},
      {dropHintLabel_, "dropHintLabel"},
      {sourceLabel_, "sourceLabel"},
      {sourceField_, "sourceField"},
      {sourceBrowseButton_, "sourceBrowseButton"},
      {destinationLabel_, "destinationLabel"},
      {destinationField_, "destinationField"},
      {destinationBrowseButton_, "destinationBrowseButton"},
      {levelLabel_, "levelLabel"},
      {levelList_, "levelList"},
      {startButton_, "startButton"},
      {separator_, "separator"},
      {progressLabel_, "progressLabel"},
      {progressBar_, "progressBar"},
      {ratioLabel_, "ratioLabel"},
      {ratioBar_, "ratioBar"},
      {logView_, "logView"},
      {openDialog_, "openDialog"},
      {saveDialog_, "saveDialog"},
  };
  for (const auto& [part, name] : parts) part->setObjectName(name);
}

int MainWindow::ClientHeight() const { return client_->height(); }

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QColor(0x80, 0x84, 0x8C));  // the 1-pixel border
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- initializeOnShow and the mode change ---------------------------------------------

void MainWindow::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    initializeOnShow();
  }
  QWidget::showEvent(event);
}

void MainWindow::initializeOnShow() {
  progressBar_->SetPosition(0);
  ratioBar_->SetPosition(0);

  tarvik::AppTitle = tarvik::kAppTitleText;
  const QString title = QString::fromStdString(tarvik::AppTitle);
  QGuiApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
  titleLabel_->setText(title);
  titleLabel_->adjustSize();

  logView_->clear();

  // The log shows only with "/debug", spelt exactly so, as first argument.
  const QWidget* bottom = firstArgument_ == "/debug" ? static_cast<QWidget*>(logView_) : ratioBar_;
  const int height = titleStrip_->height() + bottom->y() + bottom->height() + 10;
  client_->resize(kClientWidth, height);
  body_->resize(kClientWidth, height - titleStrip_->height());
  resize(kClientWidth + 2 * kBorder, height + 2 * kBorder);

  applyMode();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  logView_->setFocus();
}

QString MainWindow::DialogFilter(const char* labelAndPattern) {
  // "Label|pattern" pairs, as the filters are given, in Qt's form "Label (pattern)".
  const QStringList parts = QString(labelAndPattern).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + parts[i + 1] + ")";
  return filters.join(";;");
}

void MainWindow::applyMode() {
  if (modeList_->currentIndex() == 0) {
    openDialog_->setNameFilter(DialogFilter("Plik ISO|*.iso"));
    saveDialog_->setNameFilter(DialogFilter("Plik CSO|*.cso"));
    saveDialog_->setDefaultSuffix("cso");
    levelList_->setEnabled(true);
  } else {
    openDialog_->setNameFilter(DialogFilter("Plik CSO|*.cso"));
    saveDialog_->setNameFilter(DialogFilter("Plik ISO|*.iso"));
    saveDialog_->setDefaultSuffix("iso");
    levelList_->setEnabled(false);
  }
  sourceField_->clear();
  destinationField_->clear();
}

// ---- files ----------------------------------------------------------------------

// Each dialog opens with the file it returned last, not the box's text; a
// confirmed choice goes into the box.
void MainWindow::ChooseFile(QFileDialog* dialog, QString& lastChosen, QLineEdit* box) {
  if (!lastChosen.isEmpty()) dialog->selectFile(lastChosen);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
  lastChosen = dialog->selectedFiles().first();
  box->setText(lastChosen);
}

void MainWindow::chooseSource() { ChooseFile(openDialog_, openDialogLast_, sourceField_); }

void MainWindow::chooseDestination() {
  ChooseFile(saveDialog_, saveDialogLast_, destinationField_);
  // The dialog asks before a chosen file is replaced; Start need not again.
  replaceConfirmed_ = destinationField_->text();
}

// ---- Start / Stop ---------------------------------------------------------------

bool MainWindow::RunActive() const { return !modeList_->isEnabled(); }

void MainWindow::SetInputsEnabled(bool enabled) {
  for (QWidget* input : std::initializer_list<QWidget*>{levelList_, modeList_, sourceField_, destinationField_, sourceBrowseButton_, destinationBrowseButton_})
    input->setEnabled(enabled);
  setAcceptDrops(enabled);
}

void MainWindow::startOrStop() {
  if (RunActive()) {
    tarvik::StopRequested = true;  // the run stops after its current block
    return;
  }
  if (!ReadyToStart()) return;
  SetInputsEnabled(false);
  // Whether the run returns or raises, the inputs come back first; the
  // level list too, whatever the mode.
  struct Reenable {
    MainWindow* form;
    ~Reenable() { form->SetInputsEnabled(true); }
  } reenable{this};
  const std::string source = PathIn(sourceField_);
  const std::string destination = PathIn(destinationField_);
  tarvik::RunOutcome outcome;
  if (modeList_->currentIndex() == 0) {
    outcome = tarvik::CompressFile(*this, source, destination, levelList_->currentIndex() + 1);
  } else {
    outcome = tarvik::DecompressFile(*this, source, destination);
  }
  // A failure the run told only in its log gets a box of its own.
  if (outcome.end == tarvik::RunEnd::Failed && !outcome.toldInBox)
    ShowBox(tarvik::PlainWords(outcome), tarvik::BoxIcon::Error);
}

bool MainWindow::ReadyToStart() {
  const auto ask = [this](const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(tarvik::AppTitle), text, QMessageBox::Ok, this);
    box.exec();
  };
  if (sourceField_->text().isEmpty()) {
    ask("Choose the source file first: type its path, use the \"...\" button beside it, or drop the file on the window.");
    return false;
  }
  if (destinationField_->text().isEmpty()) {
    ask("Choose the destination file first: type its path or use the \"...\" button beside it.");
    return false;
  }
  return ConfirmReplace(PathIn(sourceField_), PathIn(destinationField_));
}

bool MainWindow::ConfirmReplace(const std::string& source, const std::string& destination) {
  struct stat existing {};
  struct stat sourceStat {};
  if (::stat(destination.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return true;
  // The source itself: the run refuses it in its own words.
  if (::stat(source.c_str(), &sourceStat) == 0 && sourceStat.st_dev == existing.st_dev &&
      sourceStat.st_ino == existing.st_ino)
    return true;
  const QString shown = FromPath(destination);
  if (shown == replaceConfirmed_) return true;  // the save dialog asked already
  QMessageBox box(QMessageBox::Question, QString::fromStdString(tarvik::AppTitle),
                  QString("\"%1\" already exists.\nDo you want to replace it?").arg(shown),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void MainWindow::HandleErrors(const std::function<void()>& handler) {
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

void MainWindow::ShowDefaultError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(tarvik::AppTitle), text,
                  QMessageBox::Ok, this);
  box.exec();
}

// ---- closing and moving -----------------------------------------------------------

void MainWindow::closeWindow() { close(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  if (RunActive()) {
    // The run goes on to its closing box; the window closes after it.
    closePending_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void MainWindow::beginMove() {
  QWindow* window = windowHandle();
  if (window && window->startSystemMove()) return;
  dragging_ = true;  // no window manager to ask: follow the mouse ourselves
  dragOffset_ = QCursor::pos() - pos();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == titleStrip_ || watched == titleLabel_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        beginMove();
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

void MainWindow::SetPathBox(QLineEdit* box, const std::string& path) {
  const QString text = FromPath(path);
  exactPaths_.insert(text, path);
  box->setText(text);
}

std::string MainWindow::PathIn(const QLineEdit* box) const {
  const auto exact = exactPaths_.constFind(box->text());
  if (exact != exactPaths_.constEnd()) return *exact;
  return QFile::encodeName(box->text()).toStdString();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Only drops that carry local files, and never during a run.
  if (!RunActive() && !tarvik::DroppedLocalFiles(*event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!RunActive()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = tarvik::DroppedLocalFiles(*event->mimeData());
  if (RunActive() || paths.empty()) return;
  event->acceptProposedAction();
  // Converted once the drop itself is over, so that the file manager the
  // files came from is not held until the last conversion ends.
  QMetaObject::invokeMethod(
      this,
      [this, paths] {
        if (!RunActive()) HandleErrors([&] { convertDroppedFiles(paths); });
      },
      Qt::QueuedConnection);
}

void MainWindow::convertDroppedFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    SetPathBox(sourceField_, path);
    const tarvik::DropPlan plan = tarvik::PlanForDroppedFile(path);
    SetPathBox(destinationField_, plan.destination);
    // Set from code: not a mode change, so filters and level list stay.
    modeList_->setCurrentIndex(plan.mode);
    startOrStop();
  }
}

// ---- RunSurface -----------------------------------------------------------------

void MainWindow::AddLogLine(const std::string& line) { logView_->appendPlainText(FromPath(line)); }

void MainWindow::SetProgressBar(std::int64_t position) {
  progressBar_->SetPosition(static_cast<std::uint64_t>(position));
}

void MainWindow::SetRatioBar(std::int64_t position) {
  ratioBar_->SetPosition(static_cast<std::uint64_t>(position));
}

void MainWindow::ShowBox(const std::string& text, tarvik::BoxIcon icon) {
  QMessageBox::Icon qtIcon = QMessageBox::Information;
  if (icon == tarvik::BoxIcon::Warning) qtIcon = QMessageBox::Warning;
  if (icon == tarvik::BoxIcon::Error) qtIcon = QMessageBox::Critical;
  QString shown = FromPath(text);
  shown.replace("\r\n", "\n");
  QMessageBox box(qtIcon, QString::fromStdString(tarvik::AppTitle), shown, QMessageBox::Ok, this);
  box.exec();
}

void MainWindow::PumpEvents() {
  // A run asks before every block, but handling events costs about a
  // microsecond even when none wait, as much as restoring a whole block. So
  // they are handled at most every few milliseconds: still far quicker than
  // anyone notices, and a Stop click still lands within a block or two.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPump_ < kPumpInterval) return;
  lastPump_ = now;
  QCoreApplication::processEvents();
}

void MainWindow::SetStartStopCaption(const std::string& caption) {
  startButton_->setText(QString::fromStdString(caption));
  startButton_->repaint();
}
