// Tarvik: the window.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/std_descriptors.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"

namespace {

// The end of a session (SIGTERM, SIGHUP) or Ctrl-C in the terminal that
// started Tarvik closes the window as a run stops: the handler only writes
// a byte, which the event loop reads.
int g_signalPipe[2] = {-1, -1};

extern "C" void OnEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

bool CatchEndSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return false;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::EnsureStandardDescriptors();
  QApplication app(argc, argv);
  QApplication::setDesktopFileName("org.tarvik.Tarvik");
  QApplication::setOrganizationName("Tarvik");  // where the last folder used is kept
  QApplication::setApplicationName("tarvik");
  QApplication::setWindowIcon(tarvik::AppIcon());
  MainWindow fm_main(QApplication::arguments().mid(1));
  std::unique_ptr<QSocketNotifier> endSignals;
  if (CatchEndSignals()) {
    endSignals = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(endSignals.get(), &QSocketNotifier::activated, &fm_main, [&fm_main] {
      char byte = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(g_signalPipe[0], &byte, 1);
      fm_main.stopAndClose();
    });
  }
  fm_main.show();
  return QApplication::exec();
}
