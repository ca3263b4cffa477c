/*
 * Lets a test run posted tasks by hand: RunAll takes the queued batch and runs it, and Pending
 * subtracts the tasks run from those queued.
 */
#include "test/native/module/manual_dispatcher.h"

namespace voice {

std::shared_ptr<ManualJsDispatcher> ManualJsDispatcher::Make() {
  auto dispatcher = std::make_shared<ManualJsDispatcher>();
  dispatcher->Open();
  return dispatcher;
}

size_t ManualJsDispatcher::RunAll() {
  JsTaskList batch;
  if (!TakeBatch(&batch)) return 0;
  size_t ran = 0;
  RunBatch(&batch, [&ran](JsTask* task) {
    task->Run();
    ++ran;
    return true;
  });
  // Added once after the batch, so Pending called inside a task still counts the whole batch.
  ran_.fetch_add(ran, std::memory_order_relaxed);
  return ran;
}

size_t ManualJsDispatcher::Pending() const {
  // Every queued task either ran or, once closed, was destroyed.
  return IsClosed() ? 0 : queued_.load(std::memory_order_relaxed) - ran_.load(std::memory_order_relaxed);
}

}  // namespace voice
