// The engine's own threads: no exception from making one leaves the engine, and at most
// VELTRANE_MAX_THREADS of them are alive at once.
#pragma once

#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

// Counts a thread that is about to start against the limit; false, counting nothing, when as
// many threads as it allows are alive already.
bool ReserveEngineThread();
// Counts a thread that has ended or never started.
void ReleaseEngineThread();

// Runs `routine` on a new thread stored in *thread. False when the limit is reached or the
// system makes no thread (std::thread's std::system_error when threads, stack space or memory
// run out): *thread is left empty and `routine`, with what it owns, has been destroyed.
template <typename Routine>
bool StartEngineThread(std::thread* thread /* O */, Routine routine /* I */) {
  if (!ReserveEngineThread()) return false;
  try {
    *thread = std::thread([routine = std::move(routine)]() mutable {
      // An exception the routine lets out ends this thread only, never the process.
      try {
        routine();
      } catch (...) {
      }
      ReleaseEngineThread();
    });
    return true;
  } catch (const std::exception&) {
    ReleaseEngineThread();
    return false;
  }
}
