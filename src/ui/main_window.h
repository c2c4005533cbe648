// The one window of Tarvik: mode, files and level, Start/Stop, the two bars,
// the log behind "/debug", and the report surface that the runs talk to.
#pragma once

#include <QFileDialog>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPoint>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cso/run_surface.h"
#include "ui/conversion_mode.h"

namespace tarvik {
// Caption of every message box and the window's title once it is shown.
extern std::string AppTitle;
inline constexpr const char* kAppTitleText = "Tarvik";
}  // namespace tarvik

class QComboBox;
class TXiButton;
class TXiPanel;
class TXiProgressBar;

class MainWindow : public QWidget, public tarvik::RunSurface {
  Q_OBJECT

 public:
  // `arguments` is the command line without the program name; only the first
  // one is looked at ("/debug" shows the log).
  explicit MainWindow(const QStringList& arguments, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The height of the area inside the 1-pixel border.
  int ClientHeight() const;

  // What the controls do, also callable directly.
  // Runs when the window is first shown: title, height for "/debug", mode.
  void initializeOnShow();
  // The mode list's choice made by the user: filters, level list, empty paths.
  void applyMode();
  void chooseSource();
  void chooseDestination();
  // Start a run, or request a stop while one is going on. An error raised by
  // the run leaves here after the inputs are enabled again.
  void startOrStop();
  void beginMove();
  void closeWindow();
  // Closes without asking, as when the session ends (SIGTERM, SIGHUP): a run
  // stops at its next block, says nothing more, and the window closes once
  // it has returned, with nothing written aside left behind.
  void stopAndClose();
  // Converts each dropped file in turn, as if its paths had been typed and
  // "Start" pressed. An error raised by a run ends the whole drop.
  void convertDroppedFiles(const std::vector<std::string>& paths);

  // Fits the lists' longest texts to the lists, shrinking the font where the
  // one standing in for the design's is wider.
  void FitTexts();
  static bool ListTextFits(const QComboBox* list, const QFont& font);
  // Whether the drop hint is lit (a drag the window would take hovers).
  bool DropHintLit() const;
  // The destination a source suggests: the same folder and name with the
  // mode's destination extension (mode as the list's index: ".cso" for
  // ISO -> CSO, ".zso" for ISO -> ZSO, ".iso" for the others).
  static QString SuggestionFor(const QString& source, int mode);

  // RunSurface
  void AddLogLine(const std::string& line) override;
  void SetProgressBar(std::int64_t position) override;
  void SetRatioBar(std::int64_t position) override;
  void ShowBox(const std::string& text, tarvik::BoxIcon icon) override;
  void PumpEvents() override;
  void SetStartStopCaption(const std::string& caption) override;


 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;

  // Runs a handler the way the application's default error handling would:
  // an error it raises is shown in an error box, and a close requested
  // during a run takes effect once no run is left.
  void HandleErrors(const std::function<void()>& handler);
  // The mode the list shows.
  tarvik::ConversionMode Mode() const;
  // Whether a run is going on: the mode list is disabled exactly then.
  bool RunActive() const;
  void SetInputsEnabled(bool enabled);
  // Before a run: both paths given, and an existing destination may be
  // replaced (asked once). False: the run does not start.
  bool ReadyToStart();
  bool ConfirmReplace(const std::string& source, const std::string& destination);

 private:
  // The controls, named for their roles; each carries its name as its
  // objectName too, which is how tests and accessibility tools find it.
  TXiPanel* titleStrip_;
  QLabel* titleLabel_;
  QToolButton* closeButton_;
  QFrame* body_;
  QLabel* modeLabel_;
  QComboBox* modeList_;
  QFrame* dropHint_;
  QLabel* dropHintLabel_;
  QLabel* sourceLabel_;
  QLineEdit* sourceField_;
  TXiButton* sourceBrowseButton_;
  QLabel* destinationLabel_;
  QLineEdit* destinationField_;
  TXiButton* destinationBrowseButton_;
  QLabel* levelLabel_;
  QComboBox* levelList_;
  TXiButton* startButton_;
  QFrame* separator_;
  QLabel* progressLabel_;
  TXiProgressBar* progressBar_;
  QLabel* ratioLabel_;
  TXiProgressBar* ratioBar_;
  QPlainTextEdit* logView_;
  QFileDialog* openDialog_;
  QFileDialog* saveDialog_;

  void BuildTitleStrip();
  void NameParts();
  void BuildBody();
  void ShowDefaultError(const QString& text);
  static QString DialogFilter(const char* labelAndPattern);
  bool ChooseFile(QFileDialog* dialog, QLineEdit* box);
  QString StartFolderFor(const QLineEdit* box) const;
  static void WidenOwnDialog(QFileDialog* dialog);
  void SuggestDestination();
  void SetUpKeyboard();
  // Path boxes hold text; a path set from a drop keeps its exact bytes here,
  // so that a name that is not valid UTF-8 still reaches the run whole.
  void SetPathBox(QLineEdit* box, const std::string& path);
  std::string PathIn(const QLineEdit* box) const;

  QWidget* client_;
  const QString firstArgument_;
  bool shown_ = false;
  bool closePending_ = false;
  QString suggestion_;  // the destination last suggested from the source
  std::vector<std::string> filesToOpen_;  // from the command line
  QString replaceConfirmed_;  // the destination the save dialog asked about
  QHash<QString, std::string> exactPaths_;
  std::chrono::steady_clock::time_point lastPump_;  // when events were last handled
  // Manual window move, where the window system does not move it for us.
  bool dragging_ = false;
  QPoint dragOffset_;
};
