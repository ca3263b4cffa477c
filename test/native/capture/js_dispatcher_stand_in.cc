#include "js_dispatcher_stand_in.h"

namespace capture_test {

JsDispatcherStandIn::~JsDispatcherStandIn() { dispatcher_->Close(); }

voice::JsDispatcherRef JsDispatcherStandIn::Ref() { return dispatcher_; }

size_t JsDispatcherStandIn::RunAll() { return dispatcher_->RunAll(); }

size_t JsDispatcherStandIn::Pending() { return dispatcher_->Pending(); }

void JsDispatcherStandIn::Close() { dispatcher_->Close(); }

}  // namespace capture_test
