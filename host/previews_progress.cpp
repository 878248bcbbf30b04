/*
 * Counts the outcomes handed to report() and shows them as a bar redrawn in place or as plain
 * lines. Each report takes the bar off its line before printing and draws it again afterwards, so
 * that a warning starts on a clear line.
 */
#include "host/previews_progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/cli.h"
#include "host/console.h"
#include "host/printable.h"

namespace Vetra::Host::Previews {
namespace {

// "1:05"
std::string minutes(std::chrono::seconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(time.count() / 60),
                static_cast<long long>(time.count() % 60));
  return text;
}

}  // namespace

Progress::Progress(size_t total, bool quiet)
    : total_(total),
      quiet_(quiet),
      bar_(!quiet && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

void Progress::report(const Outcome& outcome) {
  ++done_;
  clearBar();
  if (outcome.kind == Outcome::Kind::Failed) {
    warn("cannot render " + outcome.job->source.string() + ": " + outcome.reason);
  } else if (!quiet_ && !bar_) {
    std::fprintf(answerStream(), "%s %s\n", outcome.kind == Outcome::Kind::Made ? "made" : "kept",
                 printable(outcome.job->preview.string()).c_str());
    std::fflush(answerStream());
  }
  draw();
}

void Progress::draw() {
  if (!bar_) return;
  constexpr size_t kWidth = 30;
  // Whole cells, rounded down: 7 of 20 done fill 7 * 30 / 20 = 10. A total of 0 gives a full bar
  // instead of a division by zero.
  const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
  std::string line = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] " +
                     std::to_string(done_) + "/" + std::to_string(total_);
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  // The rest is taken to go at the average pace so far: 4 of 10 done after 60 s leave 60 * 6 / 4 =
  // 90 s, "1:30".
  if (done_ > 0 && done_ < total_) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_));
    line += ", " + minutes(left) + " left";
  }
  // Erases what a longer line drawn before left on the right.
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clearBar() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace Vetra::Host::Previews
