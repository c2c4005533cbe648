// Helpers for window tests: answering the boxes and dialogs that a run or a
// click opens, from a timer, as a user would.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

#include "sample_images.h"
#include "test_support.h"

namespace tarvik::test {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  bool inputsEnabled;  // the window's inputs while the box was up
};

// Records each message box as it is shown (in the order they come, even when
// one opens over another between two polls); polls for modal widgets and
// presses a box's OK (or `answer` for a question), and hands any other modal
// widget (a file dialog) to `onDialog`. `onTick` runs
// on every poll, also inside a run's event pump.
class ModalAnswerer : public QObject {
 public:
  explicit ModalAnswerer(std::function<bool()> inputsEnabled) : inputsEnabled_(std::move(inputsEnabled)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(5);
    qApp->installEventFilter(this);
  }
  ~ModalAnswerer() override { qApp->removeEventFilter(this); }

  std::vector<SeenBox> boxes;
  // What a question box (Yes / No) is answered.
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  // A question with buttons of its own is answered with the one of this text.
  QString answerText;
  // How long a box stays up before it is answered, as a user reading it.
  int answerAfterMs = 0;
  // A box is left unanswered while this says so.
  std::function<bool(const QMessageBox*)> hold;
  std::function<void(QWidget*)> onDialog;
  std::function<void()> onTick;

 private:
  // A box on screen: when it came, and whether it has been answered. A box
  // may open over another (a run's closing box over a question): each is
  // recorded once and answered once.
  struct Up {
    QPointer<QWidget> box;
    QElapsedTimer since;
    bool clicked = false;
  };

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* box = qobject_cast<QMessageBox*>(watched)) Record(box);
    return false;
  }

  std::vector<Up>::iterator Record(QMessageBox* box) {
    auto it = std::find_if(up_.begin(), up_.end(), [box](const Up& u) { return u.box == box; });
    if (it != up_.end()) return it;
    up_.push_back({box, {}, false});
    it = std::prev(up_.end());
    it->since.start();
    boxes.push_back({box->windowTitle(), box->text(), box->icon(), inputsEnabled_()});
    return it;
  }

  void Poll() {
    if (onTick) onTick();
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) answered_ = nullptr;
    std::erase_if(up_, [](const Up& u) { return u.box.isNull(); });
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      auto it = Record(box);
      if (it->clicked || it->since.elapsed() < answerAfterMs || (hold && hold(box))) return;
      it->clicked = true;
      QAbstractButton* button = box->button(QMessageBox::Ok);
      if (!button) button = box->button(answer);  // a question
      for (QAbstractButton* own : box->buttons())
        if (!answerText.isEmpty() && own->text() == answerText) button = own;
      QTimer::singleShot(0, button, [button] { button->click(); });
    } else if (modal && onDialog && modal != answered_) {
      answered_ = modal;
      onDialog(modal);
    }
  }

  std::function<bool()> inputsEnabled_;
  QTimer timer_;
  std::vector<Up> up_;
  // The file dialog handed to onDialog; cleared when no modal widget is up,
  // so that the same dialog shown again is handed over again.
  QPointer<QWidget> answered_;
};

}  // namespace tarvik::test

namespace tarvik::test {

// A run the test holds in its middle, however fast the machine: a CSO of
// `mebibytes` of random bytes (`source`) restored into a FIFO
// (`destination`) that only the test reads, on the window's thread as it
// turns. While held, nothing is read, and the run waits at a full pipe; let
// go, it is read as fast as it comes, to the run's end.
class HeldRun : public QObject {
 public:
  HeldRun(const TempDir& dir, int mebibytes)
      : source(dir.Path("held.cso")), destination(dir.Path("held.iso")) {
    WriteAll(dir.Path("held-source.iso"), RandomBytes(static_cast<std::size_t>(mebibytes) << 20, 77));
    RecordingSurface make;
    CompressRecorded(make, dir.Path("held-source.iso"), source, 1);
    std::remove(dir.Path("held-source.iso").c_str());
    ::mkfifo(destination.c_str(), 0600);
    // Open before the run opens it to write, which needs a reader.
    fd_ = ::open(destination.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    connect(&timer_, &QTimer::timeout, this, [this] { Drain(); });
    timer_.start(1);
  }
  ~HeldRun() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void Hold() { flowing_ = false; }
  void LetGo() { flowing_ = true; }
  std::uint64_t BytesRead() const { return read_; }
  // Reads at most `bytes` more, then holds again.
  void LetThrough(std::uint64_t bytes) { allowance_ += bytes; }

  const std::string source, destination;

 private:
  void Drain() {
    char buffer[1 << 16];
    for (int k = 0; k < 64 && (flowing_ || allowance_ > 0); ++k) {
      const std::size_t want = flowing_ ? sizeof buffer : static_cast<std::size_t>(std::min<std::uint64_t>(allowance_, sizeof buffer));
      const ssize_t got = ::read(fd_, buffer, want);
      if (got <= 0) return;
      read_ += static_cast<std::uint64_t>(got);
      if (!flowing_) allowance_ -= std::min<std::uint64_t>(allowance_, static_cast<std::uint64_t>(got));
    }
  }

  int fd_ = -1;
  bool flowing_ = false;
  std::uint64_t allowance_ = 0, read_ = 0;
  QTimer timer_;
};

}  // namespace tarvik::test

// main() of a window test: offscreen unless told otherwise, since test
// discovery runs the binary without the test environment. The desktop's font
// is as small as the design's (11 pixels), so the window takes the design's
// measures; the tests of other fonts set their own.
#define TARVIK_WINDOW_TEST_MAIN(TestClass)                                                      \
  int main(int argc, char** argv) {                                                            \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QStandardPaths::setTestModeEnabled(true);                                                  \
    QApplication app(argc, argv);                                                              \
    /* Settings of this process alone: runs of one binary side by side (a */                   \
    /* test under several font sizes) never see each other's choices. */                      \
    QTemporaryDir settingsDir;                                                                 \
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());     \
    QFont desktop = QApplication::font();                                                      \
    desktop.setPixelSize(11);                                                                  \
    QApplication::setFont(desktop);                                                            \
    TestClass test;                                                                            \
    return QTest::qExec(&test, argc, argv);                                                    \
  }

namespace tarvik::test {

// A control of the window, found by its role name.
template <typename T>
T* Part(const QWidget& window, const char* name) {
  T* part = window.findChild<T*>(name);
  if (!part) qFatal("no control named %s", name);
  return part;
}

// Puts `source` and `destination` into the window's two file fields, as typed.
inline void TypePaths(const QWidget& window, const QString& source, const QString& destination) {
  Part<QLineEdit>(window, "sourceField")->setText(source);
  Part<QLineEdit>(window, "destinationField")->setText(destination);
}

}  // namespace tarvik::test
