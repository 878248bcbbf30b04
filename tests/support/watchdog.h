// For tests of threads that wait for each other: a wait that never ends
// fails the test within a minute instead of holding it until its timeout.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

namespace Vetra::Test {

// Runs `work` on a thread of its own; when it has not ended within a
// minute, something waits for good: the test fails and the process ends
// (the thread cannot be stopped).
template <typename Work>
void endsWithinAMinute(Work work) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "a thread waited for good";
    std::fflush(stdout);
    _exit(1);
  }
  thread.join();
  done.get();
}

}  // namespace Vetra::Test
