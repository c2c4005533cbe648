#include "cli/console_surface.h"

#include <csignal>
#include <string>

#include "platform/tick_counter.h"
#include "cso/stop_request.h"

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

ConsoleSurface::ConsoleSurface(bool drawProgress, std::uint64_t imageBytes)
    : drawProgress_(drawProgress), imageBytes_(imageBytes), startTick_(GetTickCount()) {}

void ConsoleSurface::CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;  // the second Ctrl-C takes the default way out
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void ConsoleSurface::ClearProgressLine() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", stderr);
  progressShown_ = false;
}

void ConsoleSurface::AddLogLine(const std::string& line) {
  ClearProgressLine();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ConsoleSurface::SetProgressBar(std::int64_t position) {
  if (!drawProgress_ || position <= 0 || position > 100) return;
  const double seconds = (GetTickCount() - startTick_) / 1000.0;
  const double doneBytes = static_cast<double>(imageBytes_) * static_cast<double>(position) / 100.0;
  std::string speed = "   -- MB/s";
  std::string left = "--:--";
  if (seconds > 0.05 && doneBytes > 0) {
    const double bytesPerSecond = doneBytes / seconds;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%6.1f MB/s", bytesPerSecond / 1e6);
    speed = buffer;
    const auto secondsLeft =
        static_cast<long>((static_cast<double>(imageBytes_) - doneBytes) / bytesPerSecond);
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", secondsLeft / 60, secondsLeft % 60);
    left = buffer;
  }
  std::fprintf(stderr, "\r\033[K%3lld %%  %s  %s left", static_cast<long long>(position),
               speed.c_str(), left.c_str());
  std::fflush(stderr);
  progressShown_ = true;
}

void ConsoleSurface::SetRatioBar(std::int64_t) {}

void ConsoleSurface::ShowBox(const std::string& text, BoxIcon icon) {
  ClearProgressLine();
  std::FILE* out = icon == BoxIcon::Information ? stdout : stderr;
  std::fprintf(out, "%s\n", WithLineBreaks(text).c_str());
  std::fflush(out);
}

void ConsoleSurface::PumpEvents() {
  if (g_interrupted) StopRequested = true;
}

void ConsoleSurface::SetStartStopCaption(const std::string&) { ClearProgressLine(); }

}  // namespace tarvik::cli
