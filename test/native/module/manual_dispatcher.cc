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
  return ran;
}

size_t ManualJsDispatcher::Pending() const { return QueuedCount(); }

}  // namespace voice
