// The dispatcher's Node-free core, run by hand.
#include "fake_dispatcher.h"

#include "manual_dispatcher.h"

namespace native_test {
namespace {

// The cast is unchecked, so the dispatcher must be one that NewFakeDispatcher made; any other kind
// is undefined behaviour. The pointer is borrowed and lives no longer than the caller's reference.
voice::ManualJsDispatcher* Manual(const voice::JsDispatcherRef& dispatcher) {
  return static_cast<voice::ManualJsDispatcher*>(dispatcher.get());
}

}  // namespace

voice::JsDispatcherRef NewFakeDispatcher() { return voice::ManualJsDispatcher::Make(); }

size_t RunPostedTasks(const voice::JsDispatcherRef& dispatcher) { return Manual(dispatcher)->RunAll(); }

size_t PendingTasks(const voice::JsDispatcherRef& dispatcher) { return Manual(dispatcher)->Pending(); }

}  // namespace native_test
