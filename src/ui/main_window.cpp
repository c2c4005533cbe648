#include "ui/main_window.h"

#include <filesystem>

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QDateTime>
#include <QMenu>
#include <QUrl>
#include <QStandardPaths>
#include <QDir>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include "core/formats/cue_image.h"
#include "core/run_outcome.h"
#include "platform/path_names.h"
#include "ui/desktop_notice.h"
#include "ui/batch.h"
#include "ui/dropped_files.h"
#include "ui/failure_words.h"
#include "words/closing_words.h"
#include "ui/file_dialogs.h"
#include "ui/xi/xi_button.h"
#include "ui/xi/xi_decor.h"
#include "ui/xi/xi_panel.h"
#include "ui/xi/xi_progress_bar.h"

using tarvik::FileNameOf;
using tarvik::FromPath;

namespace {

constexpr int kBorder = 1;
constexpr int kDesignFontPixels = 11;
constexpr const char* kSettingsMode = "window/mode";
constexpr const char* kSettingsLevel = "window/level";
constexpr const char* kSettingsFilesFor = "window/filesFor";
constexpr const char* kSettingsDiscLists = "window/discListsFolder";

// The design's font (Tahoma, or the sans-serif standing in for it) at the
// design's 11 pixels, or at the desktop's size where that is larger.
QFont WindowFont() {
  QFont font("Tahoma");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::max(kDesignFontPixels, QFontInfo(QApplication::font()).pixelSize()));
  return font;
}

}  // namespace

MainWindow::MainWindow(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      runs_(new tarvik::RunControl(this)),
      library_(new tarvik::LibraryRun(this)),
      firstArgument_(arguments.value(0)) {
  for (int i = firstArgument_ == "/debug" ? 1 : 0; i < arguments.size(); ++i)
    filesToOpen_.push_back(QFile::encodeName(arguments[i]).toStdString());
  tarvik::xi::ProgressBar::InstallAccessibility();
  tarvik::InstallSpokenListAccessibility();
  auto* notifier = new tarvik::DesktopNotifier(QDBusConnection::sessionBus(), this);
  notify = [notifier](const QString& summary, const QString& body, const QString& folder) {
    notifier->Notify(summary, body, folder);
  };
  setWindowTitle(tarvik::kAppTitle);
  client_ = new QWidget(this);
  client_->move(kBorder, kBorder);
  form_.Build(client_, firstArgument_ == "/debug");
  dialogs_ = std::make_unique<tarvik::FileDialogs>(this);
  FollowDesktopFont();
  SetUpKeyboard();

  connect(form_.closeButton, &QToolButton::clicked, this, [this] { closeWindow(); });
  connect(form_.minimizeButton, &QToolButton::clicked, this, [this] { showMinimized(); });
  // Pressing any mouse button on the strip or its label moves the window.
  form_.titleStrip->installEventFilter(this);
  form_.titleLabel->installEventFilter(this);
  // Only a choice made by the user runs the mode change, not a position set
  // from code.
  connect(form_.modeList, &QComboBox::activated, this, [this] {
    applyMode();
    RememberChoices();
  });
  connect(form_.levelList, &QComboBox::activated, this, [this] { RememberChoices(); });
  connect(form_.sourceBrowseButton, &tarvik::xi::Button::clicked, this, [this] { chooseSource(); });
  connect(form_.destinationBrowseButton, &tarvik::xi::Button::clicked, this, [this] { chooseDestination(); });
  connect(form_.startButton, &tarvik::xi::Button::clicked, this, [this] { startOrStop(); });

  connect(runs_, &tarvik::RunControl::fileStarted, this, &MainWindow::OnFileStarted);
  connect(runs_, &tarvik::RunControl::logLine, this, [this](const QString& line) { form_.logView->appendPlainText(line); });
  connect(runs_, &tarvik::RunControl::progress, this, &MainWindow::OnProgress);
  connect(runs_, &tarvik::RunControl::ratio, this,
          [this](int perMille) { form_.ratioBar->SetPosition(static_cast<std::uint64_t>(std::max(0, perMille))); });
  connect(runs_, &tarvik::RunControl::fileFinished, this, &MainWindow::OnFileFinished);
  connect(runs_, &tarvik::RunControl::finished, this, &MainWindow::OnRunEnded);
  connect(library_, &tarvik::LibraryRun::imageStarted, this, [this](int index, int count, const QString& name) {
    const QString words = QString("checking %1 of %2: %3").arg(index + 1).arg(count).arg(name);
    SetProgressLabel("Progress: " + words);
    SetStatus(words);
  });
  connect(library_, &tarvik::LibraryRun::progress, this,
          [this](int percent) { form_.progressBar->SetPosition(static_cast<std::uint64_t>(std::max(0, percent))); });
  connect(library_, &tarvik::LibraryRun::finished, this, &MainWindow::OnLibraryChecked);
  openReport = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

  // Files dropped on the window are welcome from the start.
  setAcceptDrops(true);
}

// A run still going stops at its next block, and its thread is gone before
// anything it reports to is.
MainWindow::~MainWindow() {
  delete runs_;
  delete library_;
}

void MainWindow::ArrangeForm() {
  const QSize client = form_.Arrange();
  client_->resize(client);
  ShowChoices();
  // A fixed frame: no window manager may resize it.
  setFixedSize(client.width() + 2 * kBorder, client.height() + 2 * kBorder);
}

bool MainWindow::event(QEvent* event) {
  // A new desktop font: the texts are measured again and the window follows.
  if (event->type() == QEvent::ApplicationFontChange) FollowDesktopFont();
  return QWidget::event(event);
}

void MainWindow::FollowDesktopFont() {
  setFont(WindowFont());
  QFont bold = font();
  bold.setPixelSize(font().pixelSize() + 1);
  bold.setBold(true);
  form_.titleLabel->setFont(bold);
  ArrangeForm();
}

void MainWindow::SetUpKeyboard() {
  // Tab: mode, source, its "...", destination, its "...", level, Start, and
  // round again; the log is reached by a click only.
  const std::vector<QWidget*> order = {form_.modeList, form_.sourceField, form_.sourceBrowseButton,
                                       form_.destinationField, form_.destinationBrowseButton, form_.levelList,
                                       form_.startButton};
  for (std::size_t k = 0; k + 1 < order.size(); ++k) setTabOrder(order[k], order[k + 1]);

  // Enter in a file field presses Start; Escape during a run presses Stop.
  // Enter in the source field names the destination first, as leaving it does.
  for (QLineEdit* field : {form_.sourceField, form_.destinationField})
    connect(field, &QLineEdit::returnPressed, this, [this, field] {
      if (RunActive()) return;
      if (field == form_.sourceField) SuggestDestination();
      startOrStop();
    });
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(stop, &QShortcut::activated, this, [this] {
    if (RunActive()) startOrStop();
  });
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  connect(quit, &QShortcut::activated, this, [this] { closeWindow(); });

  // The window's own menu (right click, or the Menu key): the disc lists.
  auto* lists = new QAction("Disc lists folder...", this);
  lists->setObjectName("discListsAction");
  connect(lists, &QAction::triggered, this, [this] { ChooseDiscListsFolder(); });
  addAction(lists);
  auto* library = new QAction("Check a library...", this);
  library->setObjectName("checkLibraryAction");
  connect(library, &QAction::triggered, this, [this] { chooseLibrary(); });
  addAction(library);
  // "Files for": one reader's format and block size, remembered.
  auto* filesFor = new QMenu("Files for...", this);
  filesFor->setObjectName("filesForMenu");
  auto* readers = new QActionGroup(filesFor);
  for (const tarvik::ReaderProfile& profile : tarvik::ReaderProfiles()) {
    QString label = FromPath(std::string(profile.reader) + " (" + tarvik::BlocksWords(profile.format, profile.blockBytes) + ")");
    label[0] = label[0].toUpper();
    auto* action = filesFor->addAction(label);
    action->setObjectName(FromPath("filesFor_" + std::string(profile.name)));
    action->setCheckable(true);
    readers->addAction(action);
    connect(action, &QAction::triggered, this, [this, &profile] { ChooseProfile(profile); });
  }
  profile_ = &tarvik::ReaderProfiles().front();
  if (const tarvik::ReaderProfile* chosen =
          tarvik::ProfileNamed(QSettings().value(kSettingsFilesFor).toString().toStdString()))
    profile_ = chosen;
  if (auto* checked = filesFor->findChild<QAction*>(FromPath("filesFor_" + std::string(profile_->name))))
    checked->setChecked(true);
  ShowChoices();
  addAction(filesFor->menuAction());
  setContextMenuPolicy(Qt::ActionsContextMenu);
  // The same menu from a button in sight, and from the keyboard.
  const auto popUp = [this] {
    QMenu menu(this);
    menu.setObjectName("windowMenu");
    menu.addActions(actions());
    menu.exec(form_.menuButton->mapToGlobal(QPoint(0, form_.menuButton->height())));
  };
  connect(form_.menuButton, &QToolButton::clicked, this, popUp);
  auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this, popUp);

  // A source typed in and left names its destination.
  connect(form_.sourceField, &QLineEdit::editingFinished, this, [this] { SuggestDestination(); });
  // A file typed over the one opened, or another mode, is no longer the batch.
  connect(form_.sourceField, &QLineEdit::textEdited, this, [this] { ForgetPreparedBatch(); });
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
  form_.progressBar->SetPosition(0);
  form_.ratioBar->SetPosition(0);

  const QString title = tarvik::kAppTitle;
  QGuiApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
  form_.titleLabel->setText(title);
  ArrangeForm();

  form_.logView->clear();
  RestoreChoices();
  applyMode();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  // The window takes the keyboard focus when it appears, window manager or not.
  form_.modeList->setFocus();
  QTimer::singleShot(0, this, [this] {
    activateWindow();
    raise();
  });
  if (!filesToOpen_.empty()) {
    const std::vector<std::string> files = std::move(filesToOpen_);
    filesToOpen_.clear();
    openFiles(files);
  }
}

void MainWindow::RestoreChoices() {
  const QSettings settings;
  if (const QString folder = settings.value(kSettingsDiscLists).toString(); !folder.isEmpty()) LoadDiscLists(folder);
  const int mode = settings.value(kSettingsMode, 0).toInt();
  const int level = settings.value(kSettingsLevel, 9).toInt();
  if (mode >= 0 && mode < form_.modeList->count()) form_.modeList->setCurrentIndex(mode);
  if (level >= 1 && level <= 9) form_.levelList->setCurrentIndex(level - 1);
}

void MainWindow::RememberChoices() const {
  QSettings settings;
  settings.setValue(kSettingsMode, form_.modeList->currentIndex());
  settings.setValue(kSettingsLevel, form_.levelList->currentIndex() + 1);
}

void MainWindow::ChooseDiscListsFolder() {
  if (library_->Running()) return;  // the check going on reads the lists
  QFileDialog dialog(this, "Folder of disc lists (.dat, .zip)", QSettings().value(kSettingsDiscLists).toString());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setPalette(tarvik::DesignPalette());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString folder = dialog.selectedFiles().first();
  QSettings().setValue(kSettingsDiscLists, folder);
  LoadDiscLists(folder);
  const std::size_t games = discLists_.Games();
  const QString lists = QString("%1 game%2 listed").arg(games).arg(games == 1 ? "" : "s");
  ShowBox("Each converted image is now checked against the disc lists in " + folder + " (" + lists + ").",
          QMessageBox::Information);
}

void MainWindow::ChooseProfile(const tarvik::ReaderProfile& profile) {
  profile_ = &profile;
  QSettings().setValue(kSettingsFilesFor, FromPath(std::string(profile.name)));
  form_.modeList->setCurrentIndex(static_cast<int>(tarvik::CompressionModeFor(profile.format)));
  applyMode();
  SetStatus(FromPath("Files for " + std::string(profile.reader) + ": " +
                     tarvik::BlocksWords(profile.format, profile.blockBytes)));
  ShowChoices();
}

void MainWindow::ShowChoices() {
  // What the menu has chosen, in sight: the reader the files are for, and
  // the disc lists each image is checked against.
  const tarvik::ReaderProfile& profile = profile_ ? *profile_ : tarvik::ReaderProfiles().front();
  QString text = FromPath("Files for " + std::string(profile.reader));
  const QString lists = QSettings().value(kSettingsDiscLists).toString();
  if (discLists_.Size() > 0 && !lists.isEmpty()) text += ", lists: " + QFileInfo(lists).fileName();
  form_.choicesLabel->setToolTip(text);
  form_.choicesLabel->setAccessibleName(text);
  form_.choicesLabel->setText(
      form_.choicesLabel->fontMetrics().elidedText(text, Qt::ElideRight, form_.choicesLabel->width()));
}

void MainWindow::LoadDiscLists(const QString& folder) {
  tarvik::DiscFolderLoad load = tarvik::LoadDiscFolder(folder.toStdString());
  for (const std::string& problem : load.problems) form_.logView->appendPlainText(FromPath("Disc list " + problem));
  discLists_ = std::move(load.lists);
  ShowChoices();
}

void MainWindow::applyMode() {
  const tarvik::ModeDescription& mode = tarvik::Describe(Mode());
  dialogs_->SetMode(mode);
  form_.levelList->setEnabled(mode.compresses);
  if (batchPrepared_) {
    // The files made ready stay: planned again for the mode chosen.
    std::vector<std::string> sources;
    for (const BatchFile& file : batch_) sources.push_back(file.job.source);
    openFiles(sources);
    return;
  }
  ForgetPreparedBatch();
  // The source stays; the destination follows the new mode.
  const QString source = form_.sourceField->text().trimmed();
  const QString destination = form_.destinationField->text();
  if (source.isEmpty()) {
    form_.destinationField->clear();
    suggestion_.clear();
    return;
  }
  tarvik::SourceLook look = tarvik::LookAtPath(PathIn(form_.sourceField));
  if (look == tarvik::SourceLook::Missing) {
    // Not there (yet): its name says what it would be.
    look = tarvik::FormatNamedBy(PathIn(form_.sourceField)) ? tarvik::SourceLook::Compressed : tarvik::SourceLook::Image;
  }
  QString next;
  if (!tarvik::FitsMode(look, Mode())) {
    ShowNote(QFileInfo(source).fileName() + " " + tarvik::WhyNotFor(look, Mode()));
  } else if (destination.isEmpty() || destination == suggestion_) {
    next = SuggestionFor(source, form_.modeList->currentIndex());
  } else {
    // A destination of the user's own keeps its folder and name.
    next = FromPath(tarvik::WithExtension(PathIn(form_.destinationField), "." + mode.destinationSuffix));
  }
  if (next == source) next.clear();  // never the source itself
  suggestion_ = next;
  form_.destinationField->setText(next);
}

// ---- files ----------------------------------------------------------------------

void MainWindow::chooseSource() {
  if (dialogs_->Choose(dialogs_->OpenDialog(), form_.sourceField, form_.sourceBrowseButton)) ForgetPreparedBatch();
  SuggestDestination();
}

void MainWindow::chooseDestination() {
  // The dialog asks before a chosen file is replaced; Start need not again.
  if (dialogs_->Choose(dialogs_->SaveDialog(), form_.destinationField, form_.destinationBrowseButton))
    replaceConfirmed_ = form_.destinationField->text();
}

QString MainWindow::SuggestionFor(const QString& source, int mode) {
  if (source.isEmpty()) return {};
  const std::string path = QFile::encodeName(source).toStdString();
  const std::string& suffix = tarvik::Describe(static_cast<tarvik::ConversionMode>(mode)).destinationSuffix;
  return FromPath(tarvik::WithExtension(path, "." + suffix));
}

tarvik::ConversionMode MainWindow::Mode() const {
  return static_cast<tarvik::ConversionMode>(form_.modeList->currentIndex());
}

void MainWindow::SuggestDestination() {
  // Only an empty destination, or one this window suggested, is replaced.
  const QString current = form_.destinationField->text();
  if (!current.isEmpty() && current != suggestion_) return;
  suggestion_ = SuggestionFor(form_.sourceField->text().trimmed(), form_.modeList->currentIndex());
  form_.destinationField->setText(suggestion_);
}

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

// ---- Start / Stop ---------------------------------------------------------------

bool MainWindow::RunActive() const { return Busy() || !form_.modeList->isEnabled(); }

bool MainWindow::Busy() const { return runs_->Running() || library_->Running(); }

void MainWindow::StopBusy() {
  runs_->RequestStop();
  library_->RequestStop();
}

void MainWindow::SetInputsEnabled(bool enabled) {
  for (QWidget* input : std::initializer_list<QWidget*>{form_.levelList, form_.modeList, form_.sourceField,
                                                        form_.destinationField, form_.sourceBrowseButton,
                                                        form_.destinationBrowseButton})
    input->setEnabled(enabled);
  setAcceptDrops(enabled);
}

void MainWindow::startOrStop() {
  if (RunActive()) {
    StopBusy();  // the run stops after its current block
    return;
  }
  if (batchPrepared_) {
    if (!ConfirmBatchReplace(batch_)) return;  // cancelled: the files stay ready
    std::vector<BatchFile> files = std::move(batch_);
    ForgetPreparedBatch();
    StartBatch(std::move(files));
    return;
  }
  if (!ReadyToStart()) return;
  BatchFile file;
  file.mode = Mode();
  file.job.source = PathIn(form_.sourceField);
  file.job.destination = PathIn(form_.destinationField);
  StartBatch({file});
}

void MainWindow::StartBatch(std::vector<BatchFile> files) {
  tarvik::SetJobs(files, form_.levelList->currentIndex() + 1);
  std::vector<tarvik::RunJob> jobs;
  batchRunning_.clear();
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (files[k].skipped) continue;
    // A destination folder that is not there yet is made, as the command
    // line makes it (a run that cannot make it says why when it opens the file).
    const std::filesystem::path folder = std::filesystem::path(files[k].job.destination).parent_path();
    std::error_code ignored;
    if (!folder.empty() && files[k].job.destination != tarvik::kStandardOutputName)
      std::filesystem::create_directories(folder, ignored);
    // With disc lists, each image's checksums are taken in its run's pass.
    files[k].job.options.hashImage = discLists_.Size() > 0;
    // The reader's blocks, for the format it plays best.
    if (files[k].job.direction == tarvik::RunDirection::Compress && files[k].job.options.format == profile_->format)
      files[k].job.options.blockBytes = profile_->blockBytes;
    jobs.push_back(files[k].job);
    batchRunning_.push_back(k);
  }
  batch_ = std::move(files);
  RememberChoices();
  runStart_ = std::chrono::steady_clock::now();
  SetInputsEnabled(false);
  form_.startButton->setText("Stop");
  if (jobs.empty()) {  // every file skipped
    OnRunEnded();
    return;
  }
  runs_->Start(std::move(jobs));
}

bool MainWindow::ReadyToStart() {
  const auto ask = [this](const QString& text) { ShowBox(text, QMessageBox::Warning); };
  if (form_.sourceField->text().isEmpty()) {
    ask("Choose the source file first: type its path, use the \"...\" button beside it, or drop the file on the window.");
    return false;
  }
  if (form_.destinationField->text().isEmpty()) {
    ask("Choose the destination file first: type its path or use the \"...\" button beside it.");
    return false;
  }
  return ConfirmReplace(PathIn(form_.sourceField), PathIn(form_.destinationField));
}

bool MainWindow::ConfirmReplace(const std::string& source, const std::string& destination) {
  if (!tarvik::ReplacesAnotherFile(source, destination)) return true;
  const QString shown = FromPath(destination);
  if (shown == replaceConfirmed_) return true;  // the save dialog asked already
  QMessageBox box(QMessageBox::Question, QString(tarvik::kAppTitle),
                  QString("\"%1\" already exists.\nDo you want to replace it?").arg(shown),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setPalette(tarvik::DesignPalette());
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

bool MainWindow::ConfirmBatchReplace(std::vector<BatchFile>& files) {
  QStringList existing;
  for (const BatchFile& file : files)
    if (tarvik::ReplacesAnotherFile(file.job.source, file.job.destination)) existing << FromPath(file.job.destination);
  if (existing.isEmpty()) return true;
  const QString text =
      existing.size() == 1
          ? QString("\"%1\" already exists.\nReplace it, or skip its file?").arg(existing.first())
          : QString("%1 destinations already exist:\n%2\nReplace them all, or skip their files?")
                .arg(existing.size())
                .arg("\"" + existing.join("\"\n\"") + "\"");
  QMessageBox box(QMessageBox::Question, QString(tarvik::kAppTitle), text, QMessageBox::NoButton, this);
  box.setPalette(tarvik::DesignPalette());
  QPushButton* replace = box.addButton(existing.size() == 1 ? "Replace" : "Replace All", QMessageBox::YesRole);
  QPushButton* skip = box.addButton("Skip", QMessageBox::NoRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  replace->setObjectName("replaceButton");
  skip->setObjectName("skipButton");
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == replace) return true;
  if (box.clickedButton() != skip) return false;
  for (BatchFile& file : files)
    if (tarvik::ReplacesAnotherFile(file.job.source, file.job.destination)) file.skipped = true;
  return true;
}

void MainWindow::convertDroppedFiles(const std::vector<std::string>& paths) {
  if (RunActive() || paths.empty()) return;
  ForgetPreparedBatch();
  std::vector<BatchFile> files = tarvik::PlanBatch(paths, Mode(), tarvik::PlanBy::Name);
  if (files.size() == 1) {
    SetPathBox(form_.sourceField, files[0].job.source);
    SetPathBox(form_.destinationField, files[0].job.destination);
    // Set from code: not a mode change, so filters and level list stay.
    form_.modeList->setCurrentIndex(static_cast<int>(files[0].mode));
    startOrStop();
    return;
  }
  if (!ConfirmBatchReplace(files)) return;
  StartBatch(std::move(files));
}

void MainWindow::openFiles(const std::vector<std::string>& given) {
  if (RunActive() || given.empty()) return;
  ForgetPreparedBatch();
  // Only images are made ready; the others are named.
  std::vector<std::string> paths;
  QStringList left;
  for (const std::string& path : given) {
    const tarvik::SourceLook look = tarvik::LookAtPath(path);
    if (look == tarvik::SourceLook::Compressed || look == tarvik::SourceLook::Image) {
      paths.push_back(path);
    } else {
      left << FileNameOf(path) + " " + tarvik::WhyNotFor(look, Mode());
    }
  }
  const QString refused = left.size() == 1 ? left[0] : left.isEmpty() ? QString()
                                                     : QString("%1 files left out: not images").arg(left.size());
  if (paths.empty()) {
    ShowNote(refused);
    return;
  }
  std::vector<BatchFile> files = tarvik::PlanBatch(paths, Mode(), tarvik::PlanBy::Content);
  SetPathBox(form_.sourceField, files[0].job.source);
  SetPathBox(form_.destinationField, files[0].job.destination);
  form_.modeList->setCurrentIndex(static_cast<int>(files[0].mode));
  form_.levelList->setEnabled(tarvik::Describe(files[0].mode).compresses);
  dialogs_->SetMode(tarvik::Describe(files[0].mode));
  suggestion_ = form_.destinationField->text();
  if (files.size() == 1 && !refused.isEmpty()) ShowNote(refused);
  if (files.size() > 1) {
    batch_ = std::move(files);
    batchPrepared_ = true;
    QString ready = QString("Progress: %1 files ready, press Start").arg(batch_.size());
    if (!refused.isEmpty()) ready += "; " + refused;
    SetProgressLabel(ready);
    SetStatus(ready);
  }
  form_.startButton->setFocus();
}

void MainWindow::ForgetPreparedBatch() {
  if (!batchPrepared_ && form_.progressLabel->text() == "Progress:") return;
  batchPrepared_ = false;
  batch_.clear();
  SetProgressLabel("Progress:");
}

void MainWindow::SetProgressLabel(const QString& text) {
  // Within the window's frame, whatever the font: a long note is shortened.
  QLabel* label = form_.progressLabel;
  const int room = client_->width() - 2 * label->x();
  const QString shown = label->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
  if (label->text() == shown) return;
  label->setText(shown);
  label->adjustSize();
}

void MainWindow::ShowNote(const QString& note) {
  SetProgressLabel("Progress: " + note);
  SetStatus(note);
}

// ---- the run, watched ------------------------------------------------------------

void MainWindow::OnFileStarted(int index, int count) {
  BatchFile& file = batch_[batchRunning_[static_cast<std::size_t>(index)]];
  SetPathBox(form_.sourceField, file.job.source);
  SetPathBox(form_.destinationField, file.job.destination);
  form_.modeList->setCurrentIndex(static_cast<int>(file.mode));
  // Which file of how many, on the label above the bar; the speed and the
  // time left follow it once the run has gone a little way.
  // A CUE/BIN set's speed is of its track files read.
  progressWords_.Start(FileNameOf(file.job.source), index, count,
                       static_cast<qint64>(tarvik::FilesBytesOf(file.job.source)), std::chrono::steady_clock::now());
  SetProgressLabel(progressWords_.Label());
  form_.progressBar->SetPosition(0);
  form_.ratioBar->SetPosition(0);
  SetStatus(progressWords_.Starting());
}

void MainWindow::OnProgress(int percent) {
  form_.progressBar->SetPosition(static_cast<std::uint64_t>(std::max(0, percent)));
  const tarvik::ProgressWords::Words words = progressWords_.At(percent, std::chrono::steady_clock::now(), speedAfter);
  if (!words.label.isEmpty()) SetProgressLabel(words.label);
  SetStatus(words.status);
}

void MainWindow::OnFileFinished(int index, const tarvik::FileResult& result) {
  BatchFile& file = batch_[batchRunning_[static_cast<std::size_t>(index)]];
  file.result = result;
  file.ended = true;
  // In a batch, the log lists each file's result.
  if (batch_.size() > 1) form_.logView->appendPlainText(tarvik::ResultLine(file));
}

void MainWindow::ShowSingleFileBoxes(const BatchFile& file) {
  // The boxes of one file name it on their first line.
  const QString name = FileNameOf(file.job.source) + "\n\n";
  const tarvik::FileResult& result = file.result;
  if (!result.raisedError.empty()) {
    ShowBox(FromPath(result.raisedError), QMessageBox::Critical);
    return;
  }
  const tarvik::RunOutcome& outcome = result.outcome;
  if (const std::string closing = tarvik::ClosingWords(outcome); !closing.empty()) {
    QString text = FromPath(closing);
    const tarvik::DiscListWords listed = tarvik::DiscListSays(discLists_, file);
    if (!listed.line.isEmpty()) text += "\n\n" + listed.line;
    // What was written, for the reader chosen under "Files for".
    if (outcome.Completed() && outcome.direction == tarvik::RunDirection::Compress && outcome.to &&
        profile_ != &tarvik::ReaderProfiles().front() && outcome.to->kind == profile_->format)
      text += "\n\n" + FromPath(tarvik::WritingWords(*profile_, profile_->format, outcome.blockBytes));
    // The icon follows how the run ended, and a bad dump or an image no
    // disc list names is a warning.
    const int icon = outcome.end == tarvik::RunEnd::Failed                         ? QMessageBox::Critical
                     : outcome.end == tarvik::RunEnd::Interrupted || listed.warns ? QMessageBox::Warning
                                                                                   : QMessageBox::Information;
    ShowBox(name + text, icon);
  } else if (outcome.end == tarvik::RunEnd::Failed) {
    // A failure without closing words of its own gets a box of plain words.
    ShowBox(name + FromPath(tarvik::PlainWords(outcome)), QMessageBox::Critical);
  }
}

void MainWindow::OnRunEnded() {
  const bool single = batch_.size() == 1 && !batch_[0].skipped;
  const auto took = std::chrono::steady_clock::now() - runStart_;
  QString result, summary;
  if (single && batch_[0].ended) {
    // The first line of the run's closing words, or why it failed.
    const tarvik::FileResult& r = batch_[0].result;
    const std::string closing = r.raisedError.empty() ? tarvik::ClosingWords(r.outcome) : std::string();
    result = progressWords_.Name() + ": " +
             (!closing.empty() ? FromPath(closing).section('\n', 0, 0) : tarvik::FailureReason(batch_[0]));
  } else {
    summary = tarvik::BatchSummary(batch_);
    result = summary.section('\n', 0, 0);
    // With disc lists: what they say of each image converted.
    QString listed;
    for (const BatchFile& file : batch_)
      if (const QString line = tarvik::DiscListLine(discLists_, file); !line.isEmpty()) listed += "\n" + FileNameOf(file.job.source) + ": " + line;
    if (!listed.isEmpty()) summary += "\n\nDisc lists:" + listed;
  }
  SetStatus(result);
  form_.startButton->setText("Start");
  SetProgressLabel("Progress:");  // no speed or time left once the run is over, boxes or not
  if (closeQuestion_) {
    // The run the question was about has ended: nothing is left to stop,
    // and the window closes as the user set out to close it.
    closeQuestion_->done(QMessageBox::Yes);
    SetInputsEnabled(true);
    batch_.clear();
    batchRunning_.clear();
    return;
  }
  if (closePending_) {  // the user asked for no more
    SetInputsEnabled(true);
    batch_.clear();
    close();
    return;
  }
  // Someone in another window learns that a long run has ended.
  if (took >= notifyAfter && !isActiveWindow() && notify && !batch_.empty())
    notify("Tarvik", result, QFileInfo(FromPath(batch_.back().job.destination)).absolutePath());
  if (single) {
    if (batch_[0].ended) ShowSingleFileBoxes(batch_[0]);
  } else
    ShowBox(summary, tarvik::AnyFailed(batch_) ? QMessageBox::Warning : QMessageBox::Information);
  // The inputs come back once the boxes are closed.
  SetInputsEnabled(true);
  batch_.clear();
  batchRunning_.clear();
  emit runEnded();
}

void MainWindow::chooseLibrary() {
  if (RunActive()) return;
  if (discLists_.Size() == 0) {
    ShowBox("A library is checked against the disc lists: choose their folder first (\"Disc lists folder...\" in this menu).",
            QMessageBox::Information);
    return;
  }
  QFileDialog dialog(this, "Library to check (a folder of images)", libraryFolder_);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setPalette(tarvik::DesignPalette());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  checkLibrary(dialog.selectedFiles().first());
}

void MainWindow::checkLibrary(const QString& folder) {
  if (RunActive()) return;
  libraryFolder_ = QDir::cleanPath(folder);
  runStart_ = std::chrono::steady_clock::now();
  SetInputsEnabled(false);
  form_.startButton->setText("Stop");
  form_.progressBar->SetPosition(0);
  form_.ratioBar->SetPosition(0);
  // The report: NAME DATE TIME.txt among the program's own data.
  const QString report = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/reports/" +
                         QFileInfo(libraryFolder_).fileName() + " " +
                         QDateTime::currentDateTime().toString("yyyy-MM-dd HH.mm.ss") + ".txt";
  library_->Start(discLists_, QFile::encodeName(libraryFolder_).toStdString(), QFile::encodeName(report).toStdString());
}

void MainWindow::OnLibraryChecked(const tarvik::LibraryRunResult& result) {
  form_.startButton->setText("Start");
  SetStatus(result.summary.section('\n', 0, 0));
  if (closeQuestion_) {
    closeQuestion_->done(QMessageBox::Yes);
    SetInputsEnabled(true);
    return;
  }
  if (closePending_) {
    SetInputsEnabled(true);
    close();
    return;
  }
  const auto took = std::chrono::steady_clock::now() - runStart_;
  if (took >= notifyAfter && !isActiveWindow() && notify) notify("Tarvik", result.summary.section('\n', 0, 0), libraryFolder_);
  QMessageBox box(result.warns || result.interrupted ? QMessageBox::Warning : QMessageBox::Information,
                  QString(tarvik::kAppTitle), QFileInfo(libraryFolder_).fileName() + "\n\n" + result.summary,
                  QMessageBox::Ok, this);
  box.setPalette(tarvik::DesignPalette());
  QPushButton* open = result.reportPath.isEmpty() ? nullptr : box.addButton("Open report", QMessageBox::ActionRole);
  box.exec();
  if (open && box.clickedButton() == open && openReport && !openReport(result.reportPath))
    ShowBox("No program here opens text files. The report is saved as " + result.reportPath + ".",
            QMessageBox::Information);
  SetInputsEnabled(true);
  SetProgressLabel("Progress:");
  emit runEnded();
}

void MainWindow::SetStatus(const QString& status) {
  // What a screen reader hears of the run: the file, how far, the time left,
  // and at the end the result.
  for (QWidget* part : std::initializer_list<QWidget*>{form_.progressBar, this}) {
    part->setAccessibleDescription(status);
    if (QAccessible::isActive()) {
      QAccessibleEvent event(part, QAccessible::DescriptionChanged);
      QAccessible::updateAccessibility(&event);
    }
  }
}

void MainWindow::ShowBox(const QString& text, int icon) {
  QMessageBox box(static_cast<QMessageBox::Icon>(icon), QString(tarvik::kAppTitle), text,
                  QMessageBox::Ok, this);
  box.setPalette(tarvik::DesignPalette());
  box.exec();
}

// ---- closing and moving -----------------------------------------------------------

void MainWindow::closeWindow() { close(); }

void MainWindow::stopAndClose() {
  if (Busy()) {
    // The window closes once the run has ended, without its boxes.
    closePending_ = true;
    StopBusy();
    return;
  }
  // Whatever box is up (a question, a run's closing box) goes with the window.
  for (int k = 0; k < 8 && QApplication::activeModalWidget(); ++k) QApplication::activeModalWidget()->close();
  closePending_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (Busy()) {
    if (closePending_) {  // already asked and said yes
      event->ignore();
      return;
    }
    // The run goes on while the question is open.
    QMessageBox box(QMessageBox::Question, QString(tarvik::kAppTitle),
                    "Stop the conversion and close Tarvik?", QMessageBox::Yes | QMessageBox::No, this);
    box.setPalette(tarvik::DesignPalette());
    box.setDefaultButton(QMessageBox::No);
    closeQuestion_ = &box;
    const int answer = box.exec();
    closeQuestion_ = nullptr;
    if (answer != QMessageBox::Yes) {
      event->ignore();
      return;
    }
    closePending_ = true;
    if (Busy()) {
      // The run stops at its next block, says nothing more, and the window
      // closes once it has ended; no later file of a batch starts.
      event->ignore();
      StopBusy();
      return;
    }
    // It ended while the question was open (which then closed): close now.
  }
  QWidget::closeEvent(event);
}

void MainWindow::BeginMove() {
  QWindow* window = windowHandle();
  if (window && window->startSystemMove()) return;
  dragging_ = true;  // no window manager to ask: follow the mouse ourselves
  dragOffset_ = QCursor::pos() - pos();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_.titleStrip || watched == form_.titleLabel) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        BeginMove();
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

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Only drops that carry local files, and never during a run.
  if (!RunActive() && !tarvik::DroppedLocalFiles(*event->mimeData()).empty()) {
    event->acceptProposedAction();
    form_.dropHint->SetLit(true);
  }
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) {
  form_.dropHint->SetLit(false);
  QWidget::dragLeaveEvent(event);
}

bool MainWindow::DropHintLit() const { return form_.dropHint->Lit(); }

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!RunActive()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  form_.dropHint->SetLit(false);
  const std::vector<std::string> paths = tarvik::DroppedLocalFiles(*event->mimeData());
  if (RunActive() || paths.empty()) return;
  event->acceptProposedAction();
  // Converted once the drop itself is over, so that the file manager the
  // files came from is not held by a question.
  QMetaObject::invokeMethod(this, [this, paths] { convertDroppedFiles(paths); }, Qt::QueuedConnection);
}
