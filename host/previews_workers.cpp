/*
 * Cuts the jobs into batches, lets a pool of threads take them, and collects the outcomes on the
 * calling thread. An atomic counter hands out the batches; a queue under one mutex carries the
 * outcomes back to the caller, which counts and shows them. The threads are joined before the
 * return, as they use this function's locals by reference.
 */
#include "host/previews_workers.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "host/child_process.h"
#include "host/previews_converter.h"

namespace Vetra::Host::Previews {

Tally convertAll(const std::vector<Job>& jobs, unsigned workers, const fs::path& scratch,
                 const std::string& soffice, const std::string& pdftoppm,
                 const std::string& realRoot, const Options& options, Progress& progress,
                 FontGaps& gaps) {
  const std::string pdftotext = findProgram("pdftotext");
  // The mask can be read only by setting it. It belongs to the whole process, so this is done
  // before the threads start.
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = 0666 & ~mask;

  // Templates of one family go to LibreOffice together. Each family gets
  // its share of the workers, at least one, and is cut into that many
  // batches of equal size, so that each worker starts LibreOffice about
  // once; at most kLargestBatch templates a batch, so that a long run still
  // shows how far it is. The largest batches go first.
  constexpr size_t kLargestBatch = 20;
  std::map<std::string, std::vector<const Job*>> families;
  // The batches point into `jobs`, which must stay unchanged until the threads have ended.
  for (const Job& job : jobs) families[firstPageFilter(job.ending)].push_back(&job);
  std::vector<std::vector<const Job*>> batches;
  for (const auto& family : families) {
    const std::vector<const Job*>& members = family.second;
    // With 4 workers, a family of 30 among 40 jobs gets (30 * 4 * 2 + 40) / 80 = 3 batches, of (30
    // + 2) / 3 = 10 templates each.
    const size_t share = std::max<size_t>(
        1, (members.size() * workers * 2 + jobs.size()) / (jobs.size() * 2));  // rounded
    const size_t size = std::min(kLargestBatch, (members.size() + share - 1) / share);
    for (size_t begin = 0; begin < members.size(); begin += size) {
      batches.emplace_back(
          members.begin() + static_cast<std::ptrdiff_t>(begin),
          members.begin() + static_cast<std::ptrdiff_t>(std::min(members.size(), begin + size)));
    }
  }
  std::stable_sort(batches.begin(), batches.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Outcome> outcomes;
  std::atomic<size_t> next{0};
  const auto report = [&](Outcome outcome) {
    const std::lock_guard<std::mutex> guard(lock);
    outcomes.push_back(std::move(outcome));
    changed.notify_one();
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      const fs::path folder = scratch / ("worker-" + std::to_string(w));
      boost::system::error_code ignored;
      fs::create_directories(folder, ignored);
      Converter converter(folder, soffice, pdftoppm, pdftotext, realRoot, options, mode, gaps);
      // The atomic increment gives each batch to one thread; after a stop no further batch is
      // begun.
      for (size_t i = next++; i < batches.size() && !gStop; i = next++)
        converter.convertBatch(batches[i], report);
    });
  }

  Tally tally;
  size_t reported = 0;
  progress.draw();
  std::unique_lock<std::mutex> guard(lock);
  // Counts outcomes, not batches: a job that reported none would keep this loop waiting until a
  // stop.
  while (reported < jobs.size() && !gStop) {
    // The limit of a second lets the bar's time move on and a stop be noticed; it also picks up an
    // outcome queued while the lock was released for drawing.
    changed.wait_for(guard, std::chrono::seconds(1));
    while (!outcomes.empty()) {
      const Outcome outcome = std::move(outcomes.front());
      outcomes.pop_front();
      ++reported;
      // A stop ends running conversions, so failures that arrive after it are neither counted nor
      // shown.
      if (outcome.kind == Outcome::Kind::Failed && gStop) continue;
      (outcome.kind == Outcome::Kind::Made   ? tally.made
       : outcome.kind == Outcome::Kind::Kept ? tally.kept
                                             : tally.failed)++;
      // Workers can queue outcomes while the terminal is written to.
      guard.unlock();
      progress.report(outcome);
      guard.lock();
    }
    if (outcomes.empty()) {
      guard.unlock();
      progress.draw();
      guard.lock();
    }
  }
  // Must come before the joins: a worker inside report() would otherwise wait for the lock
  // forever.
  guard.unlock();
  for (std::thread& thread : threads) thread.join();
  progress.finish();
  return tally;
}

}  // namespace Vetra::Host::Previews
