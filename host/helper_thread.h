// Threads that do a program's background work (reading ahead, compressing) and never take a
// signal: every signal reaches the thread that started them, whose handlers clean up and which
// holds the signals back only around the steps they must not cut. The thread is made with every
// signal blocked, so that it has them blocked from its first instruction, and the starting
// thread's own mask is back as it was whether or not the thread could be made. On Windows, which
// hands Ctrl-C and the console's close to a thread of its own, this is a plain thread.

#pragma once

#include <functional>
#include <thread>

namespace jex {

// Throws std::system_error, as std::thread does, when the system can't start one.
std::thread start_thread_without_signals(std::function<void()> work);

}  // namespace jex
