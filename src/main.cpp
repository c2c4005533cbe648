// Tarvik: the window.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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

constexpr const char* kUsage =
    "Usage: tarvik [/debug] [FILE...]\n"
    "\n"
    "Opens Tarvik's window, in which disc images convert between ISO, CSO, ZSO and\n"
    "CHD. FILEs given are opened as \"Open with\" does: the fields are filled (or\n"
    "several files made ready as one batch); nothing converts before \"Start\".\n"
    "/debug also shows the run's log.\n"
    "\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "  --             ends the options; later arguments are files\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are taken too. On the command line\n"
    "and in scripts, use tarvik-cli.\n";

// Qt's own options, which QApplication takes out of the arguments; those
// in the first list take a value. Either spelling, "-style" or "--style".
bool IsQtOption(const char* arg, bool& takesValue) {
  static const char* const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                          "qwindowgeometry", "geometry", "qwindowicon", "qwindowtitle",
                                          "title", "style", "stylesheet", "session", "display", "name",
                                          "qmljsdebugger", "visual"};
  static const char* const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
  const char* name = arg + (arg[1] == '-' ? 2 : 1);
  if (const char* equals = std::strchr(name, '='); equals != nullptr) {
    const std::string bare(name, equals);
    for (const char* known : withValue)
      if (bare == known) return takesValue = false, true;
    return false;
  }
  for (const char* known : withValue)
    if (std::strcmp(name, known) == 0) return takesValue = true, true;
  for (const char* known : flags)
    if (std::strcmp(name, known) == 0) return takesValue = false, true;
  return false;
}

// What the arguments ask before any window: help, the version, or a usage
// error. -1: go on and open the window.
int AnswerWithoutWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (arg[0] != '-' || arg[1] == '\0') continue;  // a file, or "-"
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("tarvik %s\n", TARVIK_VERSION);
      return 0;
    }
    bool takesValue = false;
    if (!IsQtOption(arg, takesValue)) {
      std::fprintf(stderr, "tarvik: unknown option '%s' (see tarvik --help)\n", arg);
      return 2;
    }
    if (takesValue) ++i;
  }
  return -1;
}

// While the application starts, Qt's messages are held back: a platform that
// cannot start (no display to connect to) ends the program with one line and
// status 1, instead of Qt's abort and its core dump.
std::string g_startMessages;

void HoldStartMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    g_startMessages += message.toStdString() + "\n";
    return;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
    std::fputs("tarvik: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
               "on the command line, use tarvik-cli\n",
               stderr);
  else
    std::fprintf(stderr, "tarvik: cannot open the window on the display (%s)\n",
                 display != nullptr && *display != '\0' ? display : wayland);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::EnsureStandardDescriptors();
  if (const int status = AnswerWithoutWindow(argc, argv); status >= 0) return status;
  const QtMessageHandler usual = qInstallMessageHandler(HoldStartMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(usual);
  if (!g_startMessages.empty()) std::fputs(g_startMessages.c_str(), stderr);
  tarvik::SetApplicationIdentity();
  // Files, /debug; "--" only ended the options.
  QStringList given = QApplication::arguments().mid(1);
  given.removeOne("--");
  MainWindow window(given);
  std::unique_ptr<QSocketNotifier> endSignals;
  if (CatchEndSignals()) {
    endSignals = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(endSignals.get(), &QSocketNotifier::activated, &window, [&window] {
      char byte = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(g_signalPipe[0], &byte, 1);
      window.stopAndClose();
    });
  }
  window.show();
  return QApplication::exec();
}
