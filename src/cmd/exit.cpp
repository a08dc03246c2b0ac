#include "cmd/exit.h"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "util/console.h"
#include "util/strings.h"

namespace coralvane::cmd {

namespace {

struct ExitState {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::function<void()>> hooks;
  // Hooks: started by one thread, finished once they all ran.
  bool hooksStarted = false;
  bool hooksFinished = false;
  std::thread::id hooksThread;
  // Exit: the thread that ends the process.
  bool ending = false;
  std::thread::id endingThread;
};

ExitState& state() {
  // Never destroyed: Exit may run while static objects are torn down.
  static auto* s = new ExitState;
  return *s;
}

[[noreturn]] void endProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _exit: other threads (the prompt reader, the interrupt watcher) may
  // still be running, and static destructors must not race with them.
  platform::ExitNow(code);
}

// Runs the hooks, last added first, unless they ran or are running; when
// another thread runs them, waits until it is done.
void runHooksOnce() {
  ExitState& s = state();
  std::vector<std::function<void()>> hooks;
  {
    std::unique_lock lock(s.mutex);
    if (s.hooksStarted) {
      if (s.hooksThread != std::this_thread::get_id()) {
        s.done.wait(lock, [&] { return s.hooksFinished; });
      }
      return;
    }
    s.hooksStarted = true;
    s.hooksThread = std::this_thread::get_id();
    hooks = s.hooks;
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (*it) (*it)();
  }
  {
    std::lock_guard lock(s.mutex);
    s.hooksFinished = true;
  }
  s.done.notify_all();
}

}  // namespace

void AddExitHook(std::function<void()> hook) {
  ExitState& s = state();
  std::lock_guard lock(s.mutex);
  s.hooks.push_back(std::move(hook));
}

void Exit(int code) {
  ExitState& s = state();
  {
    std::unique_lock lock(s.mutex);
    if (s.ending && s.endingThread != std::this_thread::get_id()) {
      // The first caller ends the process with its own code.
      for (;;) s.done.wait(lock);
    }
    // A hook that calls Exit ends the process at once.
    if (s.ending) endProcess(code);
    s.ending = true;
    s.endingThread = std::this_thread::get_id();
  }
  runHooksOnce();
  endProcess(code);
}

void RunExitHooks() { runHooksOnce(); }

void exitWithError(std::string_view message) {
  util::PrintLine(util::TrimSpace(message), util::Tone::error);
  Exit(1);
}

void exitOnError(const Error& error, std::string_view prefix) {
  exitWithError(std::string(prefix) + ": " + error.message);
}

void exitWithSuccess(std::string_view message) {
  util::PrintLine(util::TrimSpace(message));
  Exit(0);
}

}  // namespace coralvane::cmd
