/*
 * Keeps one shared count of live engine threads; the compare-and-swap loop rechecks the limit
 * after losing a race, before claiming a slot.
 */
#include "engine/engine_thread.h"

#include <atomic>

#include "engine/engine_config.h"

namespace {

std::atomic<int32_t> g_alive{0};

}  // namespace

bool ReserveEngineThread() {
  const int32_t limit = ReadEngineThreadLimit();
  int32_t alive = g_alive.load();
  do {
    if (limit >= 0 && alive >= limit) return false;
  } while (!g_alive.compare_exchange_weak(alive, alive + 1));
  return true;
}

void ReleaseEngineThread() { g_alive.fetch_sub(1); }
