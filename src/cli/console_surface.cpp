#include "cli/console_surface.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "cli/report_text.h"
#include "words/closing_words.h"

namespace tarvik::cli {
namespace {

// The signal that asked to stop, or 0. The handler may run on any of the
// process's threads (a worker's as well as the caller's): a lock-free atomic
// is safe to write there and to read everywhere.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) { g_interrupted = signal; }

// Characters of a UTF-8 text (its lead bytes), which is what a terminal
// shows of it for the scripts file names mostly use.
std::size_t Characters(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The first `count` characters of a UTF-8 text, and the last.
std::string FirstCharacters(const std::string& text, std::size_t count) {
  std::size_t i = 0, seen = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, i);
}

std::string LastCharacters(const std::string& text, std::size_t count) {
  std::size_t i = text.size(), seen = 0;
  while (i > 0 && seen < count) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++seen;
  }
  return text.substr(i);
}

}  // namespace

std::string MiddleShortened(const std::string& name, std::size_t width) {
  const std::size_t length = Characters(name);
  if (length <= width) return name;
  if (width < 3) return FirstCharacters(name, width);
  const std::size_t kept = width - 1;  // one for the ellipsis
  return FirstCharacters(name, kept - kept / 2) + "\u2026" + LastCharacters(name, kept / 2);
}

std::size_t TerminalColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

ProgressLine::ProgressLine(bool enabled, std::string name, std::uint64_t imageBytes, int fileNumber,
                           int fileCount)
    : enabled_(enabled),
      name_(std::move(name)),
      imageBytes_(imageBytes),
      fileOf_(fileCount > 1 ? "  file " + std::to_string(fileNumber) + " of " + std::to_string(fileCount) : ""),
      start_(std::chrono::steady_clock::now()) {}

void ProgressLine::Show(std::int64_t percent) {
  if (!enabled_ || percent < 0 || percent > 100) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double doneBytes = static_cast<double>(imageBytes_) * static_cast<double>(percent) / 100.0;
  std::string speed = "   -- MB/s";
  std::string left = "--:--";
  if (seconds > 0.05 && doneBytes > 0) {
    const double bytesPerSecond = doneBytes / seconds;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%6.1f MB/s", bytesPerSecond / 1e6);
    speed = buffer;
    const auto secondsLeft = static_cast<long>((static_cast<double>(imageBytes_) - doneBytes) / bytesPerSecond);
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", secondsLeft / 60, secondsLeft % 60);
    left = buffer;
  }
  char figures[96];
  std::snprintf(figures, sizeof figures, "  %3lld %%  %s  %s left%s", static_cast<long long>(percent), speed.c_str(),
                left.c_str(), fileOf_.c_str());
  // One line that never wraps: a long name gives way in its middle.
  const std::size_t width = TerminalColumns();
  const std::size_t figuresWidth = std::strlen(figures);
  const std::size_t room = width > figuresWidth + 1 ? width - figuresWidth - 1 : 0;
  std::fprintf(stderr, "\r\033[K%s%s", MiddleShortened(Escaped(name_), room).c_str(), figures);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

ConsoleSurface::ConsoleSurface(Verbosity verbosity, ProgressLine& progress)
    : verbose_(verbosity == Verbosity::Verbose), progress_(progress) {}

void ConsoleSurface::CatchInterrupt() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;  // a second one takes the default way out
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

bool ConsoleSurface::Interrupted() { return g_interrupted.load() != 0; }

int ConsoleSurface::InterruptSignal() { return g_interrupted.load(); }

void ConsoleSurface::Log(const std::string& line) {
  if (!verbose_) return;
  progress_.Clear();
  PrintLine(stderr, line);
}

void ConsoleSurface::Progress(std::int64_t percent) { progress_.Show(percent); }

void ConsoleSurface::Ratio(std::int64_t) {}

void ConsoleSurface::AtBlock(std::int64_t) {
  if (g_interrupted.load() != 0) stop.Request();
}

void ConsoleSurface::ShowClosing(const RunOutcome& outcome) {
  if (!verbose_) return;
  const std::string words = ClosingWords(outcome);
  if (words.empty()) return;
  progress_.Clear();
  // Completed to standard output; a stop or a failure to standard error.
  std::FILE* out = outcome.end == RunEnd::Completed ? stdout : stderr;
  std::fprintf(out, "%s\n", words.c_str());
  std::fflush(out);
}

}  // namespace tarvik::cli
