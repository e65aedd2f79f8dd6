/*
 * Runs a step on a second thread and waits a bounded time on a future it fulfils; only a step that
 * ends in time is joined.
 */
#include "tests/helpers/time_bound.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace orv::test {

void RunWithin(const std::function<void()>& body, int timeout_ms) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread runner([&body, done] {
    body();
    done->set_value();
  });
  if (ended.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
    ADD_FAILURE() << "a step still blocked after " << timeout_ms << " ms";
    std::fprintf(stderr, "[  FAILED  ] blocked past its bound of %d ms\n", timeout_ms);
    // _Exit runs no exit handlers and need not flush streams, so the failure text is written out
    // first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  runner.join();
}

}  // namespace orv::test
