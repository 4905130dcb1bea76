#pragma once
#include <thread>
#include <utility>

namespace orv {

// A thread object that lives as long as the process. The process may end
// from a place that cannot first stop its threads (a library that calls
// exit, a bounded last stage of an end signal); a static std::thread still
// running would then end the process with an abort. This one lets its
// thread go instead. Joining and ordered ends stay the owner's work.
class ExitSafeThread : public std::thread {
 public:
  ExitSafeThread() = default;
  ExitSafeThread(const ExitSafeThread&) = delete;
  ExitSafeThread& operator=(const ExitSafeThread&) = delete;
  ExitSafeThread& operator=(std::thread&& other) noexcept {
    std::thread::operator=(std::move(other));
    return *this;
  }
  ~ExitSafeThread() {
    if (joinable()) detach();
  }
};

}  // namespace orv
