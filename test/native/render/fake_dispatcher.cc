// One dispatcher for the whole unit: the dispatcher's Node-free core, run by hand on the
// unit's main thread.
#include "fake_dispatcher.h"

#include "manual_dispatcher.h"

namespace render_test {
namespace {

const std::shared_ptr<voice::ManualJsDispatcher>& Dispatcher() {
  static const std::shared_ptr<voice::ManualJsDispatcher> dispatcher = voice::ManualJsDispatcher::Make();
  return dispatcher;
}

}  // namespace

voice::JsDispatcherRef FakeDispatcher() { return Dispatcher(); }

size_t RunPostedTasks() {
  // Tasks posted by running tasks run too, as the unit expects of one call.
  size_t ran = 0;
  while (size_t batch = Dispatcher()->RunAll()) ran += batch;
  return ran;
}

size_t PostedTasks() { return Dispatcher()->Pending(); }

}  // namespace render_test
