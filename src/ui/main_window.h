// The one window of Tarvik: mode, files and level, Start/Stop, the two bars
// and the log behind "/debug". It starts runs and watches them; the runs
// themselves go on in a RunControl, off the window's thread.
#pragma once

#include <QHash>
#include <QPoint>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/disc_list.h"
#include "core/reader_profile.h"
#include "core/run_job.h"
#include "ui/batch.h"
#include "ui/conversion_mode.h"
#include "ui/library_run.h"
#include "ui/main_form.h"
#include "ui/progress_words.h"
#include "ui/run_control.h"

namespace tarvik {
// The window's title and the caption of every message box.
inline constexpr const char* kAppTitle = "Tarvik";
class FileDialogs;
}  // namespace tarvik

class QLineEdit;

class QMessageBox;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `arguments` is the command line without the program name: "/debug"
  // first shows the log; files after it are opened, ready for Start.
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
  // Starts the run the fields (or the files opened) describe, or asks the
  // run going on to stop at its next block. Returns at once: the run goes
  // on off the window's thread.
  void startOrStop();
  void closeWindow();
  // Closes without asking, as when the session ends (SIGTERM, SIGHUP): a run
  // stops at its next block, says nothing more, and the window closes once
  // it has ended, with nothing written aside left behind.
  void stopAndClose();
  // Files dropped together: one is converted as if its paths had been typed
  // and Start pressed; several form one batch, asked about once.
  void convertDroppedFiles(const std::vector<std::string>& paths);
  // Files opened with Tarvik: the fields (or the batch) are made ready, and
  // nothing converts before Start.
  void openFiles(const std::vector<std::string>& paths);
  // Whether a run, a batch or a library check is going on.
  bool RunActive() const;
  // The menu's "Check a library...": a folder chosen, then checkLibrary().
  void chooseLibrary();
  // Checks every image in `folder` against the disc lists set, with the
  // bar and Stop as a run has, ending in a box with the summary and a
  // button that opens the saved report.
  void checkLibrary(const QString& folder);
  // Opens a saved report; the desktop's viewer unless replaced (by tests).
  // False where nothing could show it: the window then tells its path.
  std::function<bool(const QString& path)> openReport;

  // Whether the drop hint is lit (a drag the window would take hovers).
  bool DropHintLit() const;
  // The destination a source suggests: the same folder and name with the
  // mode's destination extension (mode as the list's index: ".cso" for
  // ISO -> CSO, ".zso" for ISO -> ZSO, ".iso" for the others).
  static QString SuggestionFor(const QString& source, int mode);
  // What is said to the desktop when a long run ends out of sight, with the
  // folder written into (its "Open folder"); the desktop's notification
  // service unless replaced (by tests).
  std::function<void(const QString& summary, const QString& body, const QString& folder)> notify;
  // Runs shorter than this end without a notification.
  std::chrono::milliseconds notifyAfter{10000};
  // The speed shows once a file has run this long (before, it means little).
  std::chrono::milliseconds speedAfter{500};

 signals:
  // After a run or batch has ended and its boxes have been closed.
  void runEnded();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;

 private:
  using BatchFile = tarvik::BatchFile;

  tarvik::ConversionMode Mode() const;
  void SetInputsEnabled(bool enabled);
  void ArrangeForm();
  // The design's font at the desktop's size, the controls placed for it.
  void FollowDesktopFont();
  void RestoreChoices();
  void RememberChoices() const;
  // The disc lists in the folder the user chose once (remembered), which
  // each closing box checks the image against.
  void ChooseDiscListsFolder();
  // The reader the files are for: its format's mode, and its block size
  // for the runs that write that format.
  void ChooseProfile(const tarvik::ReaderProfile& profile);
  void LoadDiscLists(const QString& folder);
  void ShowChoices();
  // Before a single run: both paths given, and an existing destination may
  // be replaced (asked once). False: the run does not start.
  bool ReadyToStart();
  bool ConfirmReplace(const std::string& source, const std::string& destination);
  // Asks once about every destination of `files` that exists; false:
  // cancelled. Skipped files stay in the batch, marked.
  bool ConfirmBatchReplace(std::vector<BatchFile>& files);
  void StartBatch(std::vector<BatchFile> files);
  void ForgetPreparedBatch();  // and a note on the progress label
  // The label above the progress bar: "Progress:", which file of a batch,
  // the speed and time left, or a note; shortened to fit the frame.
  void SetProgressLabel(const QString& text);
  // A note about the files on the label, and for the screen reader.
  void ShowNote(const QString& note);

  void OnFileStarted(int index, int count);
  void OnProgress(int percent);
  void OnFileFinished(int index, const tarvik::FileResult& result);
  void OnRunEnded();
  void OnLibraryChecked(const tarvik::LibraryRunResult& result);
  // A conversion or a library check going on, and the stop of either.
  bool Busy() const;
  void StopBusy();
  void ShowSingleFileBoxes(const BatchFile& file);
  void SetStatus(const QString& status);

  void ShowBox(const QString& text, int icon);
  void SuggestDestination();
  void SetUpKeyboard();
  // Path boxes hold text; a path set from a drop keeps its exact bytes here,
  // so that a name that is not valid UTF-8 still reaches the run whole.
  void SetPathBox(QLineEdit* box, const std::string& path);
  std::string PathIn(const QLineEdit* box) const;
  void BeginMove();

  QWidget* client_;
  tarvik::MainForm form_;
  std::unique_ptr<tarvik::FileDialogs> dialogs_;
  tarvik::RunControl* runs_;
  tarvik::LibraryRun* library_;
  QString libraryFolder_;  // the library being checked
  const QString firstArgument_;
  bool shown_ = false;
  bool closePending_ = false;
  // The "Stop the conversion and close Tarvik?" question while it is open:
  // the run's end answers it.
  QMessageBox* closeQuestion_ = nullptr;
  QString suggestion_;  // the destination last suggested from the source
  std::vector<std::string> filesToOpen_;  // from the command line
  QString replaceConfirmed_;  // the destination the save dialog asked about
  QHash<QString, std::string> exactPaths_;
  tarvik::DiscLists discLists_;  // empty until a folder is chosen
  const tarvik::ReaderProfile* profile_ = nullptr;  // "Files for": the PSP's firmware unless chosen
  // The batch going on, or made ready by openFiles and waiting for Start.
  std::vector<BatchFile> batch_;
  std::vector<std::size_t> batchRunning_;  // positions in batch_ of the files handed to the run
  bool batchPrepared_ = false;
  std::chrono::steady_clock::time_point runStart_;
  tarvik::ProgressWords progressWords_;  // of the file being converted
  // Manual window move, where the window system does not move it for us.
  bool dragging_ = false;
  QPoint dragOffset_;
};
