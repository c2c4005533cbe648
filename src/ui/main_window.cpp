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
#include <QFileInfo>
#include <QHeaderView>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <new>

#include "cso/compress_run.h"
#include "cso/run_outcome.h"
#include "platform/path_names.h"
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

// The drop hint: a lowered panel whose edge reads as sunken on the body's
// colour (dark above and left, white below and right), lit up while a drag
// that the window would take hovers over it.
class DropHint : public QFrame {
 public:
  explicit DropHint(QWidget* parent) : QFrame(parent) {}
  void SetLit(bool lit) {
    lit_ = lit;
    update();
  }
  bool Lit() const { return lit_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), lit_ ? QColor(0xDD, 0xF3, 0xD2) : QColor(0xF7, 0xF7, 0xF7));
    const int r = width() - 1, b = height() - 1;
    painter.setPen(lit_ ? QColor(0x3C, 0x8C, 0x28) : QColor(0x80, 0x80, 0x80));
    painter.drawLine(0, 0, r, 0);
    painter.drawLine(0, 0, 0, b);
    painter.setPen(Qt::white);
    painter.drawLine(1, b, r, b);
    painter.drawLine(r, 1, r, b);
  }

 private:
  bool lit_ = false;
};

QString FromPath(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

constexpr const char* kSettingsLastFolder = "dialogs/lastFolder";

}  // namespace

MainWindow::MainWindow(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      firstArgument_(arguments.value(0)) {
  // Files given after the options convert as if dropped ("Open with").
  for (int i = firstArgument_ == "/debug" ? 1 : 0; i < arguments.size(); ++i)
    filesToOpen_.push_back(QFile::encodeName(arguments[i]).toStdString());
  TXiProgressBar::InstallAccessibility();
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
  SetUpKeyboard();
  FitTexts();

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
  for (const tarvik::ModeDescription& mode : tarvik::kModes) modeList_->addItem(mode.listText);
  modeList_->setCurrentIndex(0);
  // Only a choice made by the user runs the mode change, not a position set
  // from code.
  connect(modeList_, &QComboBox::activated, this, [this] { HandleErrors([this] { applyMode(); }); });

  dropHint_ = new DropHint(body_);
  dropHint_->setGeometry(372, 8, 125, 41);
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

  // The desktop's own dialogs where it has them (Qt picks the GTK or portal
  // one); Qt's own otherwise.
  openDialog_ = new QFileDialog(this);
  openDialog_->setFileMode(QFileDialog::ExistingFile);
  openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
  saveDialog_ = new QFileDialog(this);
  saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
  saveDialog_->setFileMode(QFileDialog::AnyFile);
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

  // What a screen reader says of each control.
  const std::pair<QWidget*, const char*> spoken[] = {
      {closeButton_, "Close"},
      {modeList_, "Mode"},
      {dropHint_, "Drop file here"},
      {sourceField_, "Source file"},
      {sourceBrowseButton_, "Choose the source file"},
      {destinationField_, "Destination file"},
      {destinationBrowseButton_, "Choose the destination file"},
      {levelList_, "Compression level"},
      {progressBar_, "Progress"},
      {ratioBar_, "Ratio"},
      {logView_, "Log"},
  };
  for (const auto& [part, name] : spoken) part->setAccessibleName(name);
  modeLabel_->setBuddy(modeList_);
  sourceLabel_->setBuddy(sourceField_);
  destinationLabel_->setBuddy(destinationField_);
  levelLabel_->setBuddy(levelList_);
}

void MainWindow::SetUpKeyboard() {
  // Tab: mode, source, its "...", destination, its "...", level, Start, and
  // round again; the log is reached by a click only.
  const std::vector<QWidget*> order = {modeList_, sourceField_, sourceBrowseButton_, destinationField_,
                                       destinationBrowseButton_, levelList_, startButton_};
  for (std::size_t k = 0; k + 1 < order.size(); ++k) setTabOrder(order[k], order[k + 1]);
  logView_->setFocusPolicy(Qt::ClickFocus);
  logView_->setTabChangesFocus(true);
  closeButton_->setFocusPolicy(Qt::NoFocus);  // Ctrl+Q does what it does

  // Enter in a file field presses Start; Escape during a run presses Stop.
  // Enter in the source field names the destination first, as leaving it does.
  for (QLineEdit* field : {sourceField_, destinationField_})
    connect(field, &QLineEdit::returnPressed, this, [this, field] {
      if (RunActive()) return;
      if (field == sourceField_) SuggestDestination();
      HandleErrors([this] { startOrStop(); });
    });
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(stop, &QShortcut::activated, this, [this] {
    if (RunActive()) startOrStop();
  });
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  connect(quit, &QShortcut::activated, this, [this] { closeWindow(); });

  // A source typed in and left names its destination.
  connect(sourceField_, &QLineEdit::editingFinished, this, [this] { SuggestDestination(); });
}

void MainWindow::FitTexts() {
  // The design's font is Tahoma; where another font stands in for it, a
  // list's longest item must still fit: its font shrinks until it does.
  for (QComboBox* list : {modeList_, levelList_}) {
    QFont font = this->font();
    for (int pixels = font.pixelSize(); pixels >= 7; --pixels) {
      font.setPixelSize(pixels);
      if (ListTextFits(list, font)) break;
    }
    list->setFont(font);
  }
}

bool MainWindow::ListTextFits(const QComboBox* list, const QFont& font) {
  const QFontMetrics metrics(font);
  int widest = 0;
  for (int i = 0; i < list->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(list->itemText(i)));
  QStyleOptionComboBox option;
  option.initFrom(list);
  option.fontMetrics = metrics;
  const QSize needed = list->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                       QSize(widest, metrics.height()), list);
  return needed.width() <= list->width();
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
  // A fixed frame: no window manager may resize it.
  setFixedSize(kClientWidth + 2 * kBorder, height + 2 * kBorder);

  applyMode();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  // The window takes the keyboard focus when it appears, window manager or not.
  modeList_->setFocus();
  QTimer::singleShot(0, this, [this] {
    activateWindow();
    raise();
  });
  if (!filesToOpen_.empty()) {
    QTimer::singleShot(0, this, [this] {
      const std::vector<std::string> files = std::move(filesToOpen_);
      filesToOpen_.clear();
      if (!RunActive()) HandleErrors([&] { convertDroppedFiles(files); });
    });
  }
}

QString MainWindow::DialogFilter(const char* labelAndPattern) {
  // "Label|pattern" pairs, as the filters are given, in Qt's form "Label (pattern)".
  const QStringList parts = QString(labelAndPattern).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + parts[i + 1] + ")";
  filters << "All files (*)";
  return filters.join(";;");
}

void MainWindow::applyMode() {
  const tarvik::ModeDescription& mode = tarvik::Describe(Mode());
  openDialog_->setNameFilter(DialogFilter(mode.sourceFilter));
  saveDialog_->setNameFilter(DialogFilter(mode.destinationFilter));
  saveDialog_->setDefaultSuffix(mode.destinationSuffix);
  levelList_->setEnabled(mode.compresses);
  sourceField_->clear();
  destinationField_->clear();
  suggestion_.clear();
}

// ---- files ----------------------------------------------------------------------

// The folder a dialog for `box` starts in: that of the path in the box when
// it exists, else the last folder a dialog was used in (kept between
// starts), else the home folder.
QString MainWindow::StartFolderFor(const QLineEdit* box) const {
  const QString typed = box->text().trimmed();
  if (!typed.isEmpty()) {
    const QFileInfo info(QDir::home(), typed);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (QFileInfo(folder).isDir()) return folder;
  }
  const QString last = QSettings().value(kSettingsLastFolder).toString();
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  return QDir::homePath();
}

// Qt's own dialog (where the desktop has none, and in tests) gets room and
// columns wide enough to read.
void MainWindow::WidenOwnDialog(QFileDialog* dialog) {
  if (auto* view = dialog->findChild<QTreeView*>("treeView")) {
    dialog->resize(std::max(dialog->width(), 760), std::max(dialog->height(), 480));
    view->header()->setMinimumSectionSize(60);
    view->setColumnWidth(0, 320);
    view->setColumnWidth(1, 100);
    view->setColumnWidth(2, 130);
  }
}

// A confirmed choice goes into the box; true when there was one.
bool MainWindow::ChooseFile(QFileDialog* dialog, QLineEdit* box) {
  dialog->setDirectory(StartFolderFor(box));
  const QString typed = box->text().trimmed();
  dialog->selectFile(typed.isEmpty() ? QString() : QFileInfo(typed).fileName());
  WidenOwnDialog(dialog);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  const QString chosen = dialog->selectedFiles().first();
  QSettings().setValue(kSettingsLastFolder, QFileInfo(chosen).absolutePath());
  box->setText(chosen);
  return true;
}

void MainWindow::chooseSource() {
  ChooseFile(openDialog_, sourceField_);
  SuggestDestination();
}

QString MainWindow::SuggestionFor(const QString& source, int mode) {
  if (source.isEmpty()) return {};
  const std::string path = QFile::encodeName(source).toStdString();
  const char* suffix = tarvik::Describe(static_cast<tarvik::ConversionMode>(mode)).destinationSuffix;
  return FromPath(tarvik::WithExtension(path, std::string(".") + suffix));
}

tarvik::ConversionMode MainWindow::Mode() const {
  return static_cast<tarvik::ConversionMode>(modeList_->currentIndex());
}

void MainWindow::SuggestDestination() {
  // Only an empty destination, or one this window suggested, is replaced.
  const QString current = destinationField_->text();
  if (!current.isEmpty() && current != suggestion_) return;
  suggestion_ = SuggestionFor(sourceField_->text().trimmed(), modeList_->currentIndex());
  destinationField_->setText(suggestion_);
}

void MainWindow::chooseDestination() {
  // The dialog asks before a chosen file is replaced; Start need not again.
  if (ChooseFile(saveDialog_, destinationField_)) replaceConfirmed_ = destinationField_->text();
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
  if (tarvik::Describe(Mode()).compresses) {
    tarvik::RunOptions options;
    options.format = tarvik::Describe(Mode()).format;
    outcome = tarvik::CompressFile(*this, source, destination, levelList_->currentIndex() + 1, options);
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
  if (!tarvik::ReplacesAnotherFile(source, destination)) return true;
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

void MainWindow::stopAndClose() {
  if (!RunActive()) {
    close();
    return;
  }
  closePending_ = true;
  tarvik::StopRequested = true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (RunActive()) {
    event->ignore();
    if (closePending_) return;  // already asked and said yes
    QMessageBox box(QMessageBox::Question, QString::fromStdString(tarvik::AppTitle),
                    "Stop the conversion and close Tarvik?", QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return;  // the run goes on
    // The run stops at its next block, says nothing more, and the window
    // closes once it has returned; files dropped after it are not converted.
    closePending_ = true;
    tarvik::StopRequested = true;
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
  if (!RunActive() && !tarvik::DroppedLocalFiles(*event->mimeData()).empty()) {
    event->acceptProposedAction();
    static_cast<DropHint*>(dropHint_)->SetLit(true);
  }
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) {
  static_cast<DropHint*>(dropHint_)->SetLit(false);
  QWidget::dragLeaveEvent(event);
}

bool MainWindow::DropHintLit() const { return static_cast<const DropHint*>(dropHint_)->Lit(); }

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!RunActive()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  static_cast<DropHint*>(dropHint_)->SetLit(false);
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
    if (closePending_) break;
    SetPathBox(sourceField_, path);
    const tarvik::DropPlan plan = tarvik::PlanForDroppedFile(path, Mode());
    SetPathBox(destinationField_, plan.destination);
    // Set from code: not a mode change, so filters and level list stay.
    modeList_->setCurrentIndex(static_cast<int>(plan.mode));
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
  if (closePending_) return;  // closing: the user asked for no more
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
