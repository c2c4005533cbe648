#include "cli/console_surface.h"

#include <csignal>

#include "cso/stop_request.h"
#include "platform/tick_counter.h"

namespace tarvik::cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) { g_interrupted = 1; }

std::string WithLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::string name, std::uint64_t imageBytes, int fileNumber,
                           int fileCount)
    : enabled_(enabled),
      name_(std::move(name)),
      imageBytes_(imageBytes),
      fileOf_(fileCount > 1 ? "  file " + std::to_string(fileNumber) + " of " + std::to_string(fileCount) : ""),
      startTick_(GetTickCount()) {}

void ProgressLine::Show(std::int64_t percent) {
  if (!enabled_ || percent < 0 || percent > 100) return;
  const double seconds = (GetTickCount() - startTick_) / 1000.0;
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
  std::fprintf(stderr, "\r\033[K%s  %3lld %%  %s  %s left%s", name_.c_str(), static_cast<long long>(percent),
               speed.c_str(), left.c_str(), fileOf_.c_str());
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
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;  // the second Ctrl-C takes the default way out
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool ConsoleSurface::Interrupted() { return g_interrupted != 0; }

void ConsoleSurface::AddLogLine(const std::string& line) {
  if (!verbose_) return;
  progress_.Clear();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ConsoleSurface::SetProgressBar(std::int64_t position) { progress_.Show(position); }

void ConsoleSurface::SetRatioBar(std::int64_t) {}

void ConsoleSurface::ShowBox(const std::string& text, BoxIcon icon) {
  if (!verbose_) return;
  progress_.Clear();
  std::FILE* out = icon == BoxIcon::Information ? stdout : stderr;
  std::fprintf(out, "%s\n", WithLineBreaks(text).c_str());
  std::fflush(out);
}

void ConsoleSurface::PumpEvents() {
  if (g_interrupted) StopRequested = true;
}

void ConsoleSurface::SetStartStopCaption(const std::string&) {}

}  // namespace tarvik::cli
