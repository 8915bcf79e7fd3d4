#include "host/helper_thread.h"

#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace jex {

#ifdef _WIN32

std::thread start_thread_without_signals(std::function<void()> work) {
  return std::thread(std::move(work));
}

#else

namespace {

// Blocks every signal for as long as it lives, and puts the mask back however the scope ends.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

std::thread start_thread_without_signals(std::function<void()> work) {
  // The new thread inherits the mask as it stands while it is made.
  const AllSignalsBlocked blocked;
  return std::thread(std::move(work));
}

#endif

}  // namespace jex
