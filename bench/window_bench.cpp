// The window's cost on a run: a 256 MiB compression and its decompression
// driven through the window (offscreen, each closing box answered at once)
// against tarvik-cli on the same files, in one process. Goal: at most 1.10.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "ui/main_window.h"
#include "window_support.h"

namespace {

using tarvik::test::Part;

using Clock = std::chrono::steady_clock;

// Read from the steady clock, so a change of the system time during a run cannot bend the result.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Answers every message box as soon as it shows, so no run waits on a user.
class BoxAnswerer : public QObject {
 protected:
  // The click is queued for the event loop, so it comes after the show event is handled; with
  // `box` as its context, it is dropped if the box is destroyed first.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched))
        QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    }
    // False lets every event go on to its receiver, the show event included.
    return false;
  }
};

// Wall time from before the fork until the child is reaped, so the cost of starting the process
// counts towards the CLI's figure.
double TimeCli(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv{const_cast<char*>(TARVIK_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(TARVIK_CLI_PATH, argv.data());
    // Reached only when execv fails; _exit ends the child without running the exit handlers it
    // inherited from the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Seconds(start);
}

double TimeWindow(MainWindow& w, int mode, const std::string& source, const std::string& destination) {
  Part<QComboBox>(w, "modeList")->setCurrentIndex(mode);
  Part<QComboBox>(w, "levelList")->setCurrentIndex(8);
  tarvik::test::TypePaths(w, QString::fromStdString(source), QString::fromStdString(destination));
  // The run goes on off the window's thread: timed to the end of its box.
  QEventLoop ended;
  // Connected before the start, so the receiver is in place when the run begins; exec() then keeps
  // this thread's events moving until runEnded.
  QObject::connect(&w, &MainWindow::runEnded, &ended, &QEventLoop::quit);
  const auto start = Clock::now();
  w.startOrStop();
  ended.exec();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform when constructed; a value already set
  // wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  BoxAnswerer answerer;
  app.installEventFilter(&answerer);

  const std::string iso = tarvik::bench::TempPath("window-256m.iso");
  const std::string cso = tarvik::bench::TempPath("window-256m.cso");
  const std::string back = tarvik::bench::TempPath("window-256m.back.iso");
  {
    // 256 * 512 = 131072 sectors, at 2048 bytes each 256 MiB. The scope frees the image before any
    // timing.
    const auto image = tarvik::test::MixedImage(256 * 512, 2026, 512);
    std::ofstream(iso, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
  }
  MainWindow w({});
  w.show();

  double best[2][2] = {{1e9, 1e9}, {1e9, 1e9}};  // [compress, decompress][cli, window]
  // Order matters: each decompression reads the .cso the compression just before it wrote.
  // Removing the old output stays outside the timed part.
  for (int round = 0; round < 2; ++round) {
    std::filesystem::remove(cso);
    best[0][0] = std::min(best[0][0], TimeCli({"compress", "-9", iso, cso}));
    std::filesystem::remove(back);
    best[1][0] = std::min(best[1][0], TimeCli({"decompress", cso, back}));
    std::filesystem::remove(cso);
    best[0][1] = std::min(best[0][1], TimeWindow(w, 0, iso, cso));
    std::filesystem::remove(back);
    best[1][1] = std::min(best[1][1], TimeWindow(w, 1, cso, back));
  }
  std::printf("256 MiB, level 9, best of 2      tarvik-cli   window   window/cli (goal: at most 1.10)\n");
  const char* names[2] = {"compression  ", "decompression"};
  // The ratio divides the two best times, which may come from different rounds: 4.00 s and 4.20 s
  // give 1.050.
  for (int k = 0; k < 2; ++k)
    std::printf("  %s                  %7.2f s  %6.2f s  %.3f\n", names[k], best[k][0], best[k][1],
                best[k][1] / best[k][0]);
  for (const std::string& path : {iso, cso, back}) std::filesystem::remove(path);
  return 0;
}
