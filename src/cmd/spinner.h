// The spinner shown while a slow step runs on a worker thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace coralvane::cmd {

// The two results of a function run under the spinner (by convention a
// value and an error).
template <typename T1, typename T2>
struct CallbackResult {
  T1 Value1;
  T2 Value2;
};

// Tells a spinner to stop; Stop returns once the spinner has taken it.
class SpinnerStop {
 public:
  void Stop();
  // Whether Stop was called; marks the request as taken.
  bool Taken();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool taken_ = false;
};

// Every 100 ms: ends (erasing the line) once `stop` is requested, else
// redraws the message followed by the next of the frames | / - \ (the
// message is left out in quiet mode).
void startSpinner(SpinnerStop& stop, const std::string& message);

// Runs `function` on a worker thread while the spinner shows `message`;
// returns its two results.
template <typename T1, typename T2>
CallbackResult<T1, T2> runFuncWithSpinner(const std::function<std::pair<T1, T2>()>& function,
                                          const std::string& message) {
  SpinnerStop stop;
  std::thread spinner([&] { startSpinner(stop, message); });
  std::pair<T1, T2> results;
  std::thread worker([&] {
    results = function();
    stop.Stop();
  });
  worker.join();
  spinner.join();
  return {std::move(results.first), std::move(results.second)};
}

// Same for any callable returning a pair.
template <typename F>
auto runFuncWithSpinner(F&& function, const std::string& message) {
  using Pair = std::invoke_result_t<F&>;
  return runFuncWithSpinner<typename Pair::first_type, typename Pair::second_type>(
      std::function<Pair()>(std::forward<F>(function)), message);
}

}  // namespace coralvane::cmd
