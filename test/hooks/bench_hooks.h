// The benchmark hooks of the test build: the dispatcher, its TSFN anchors and the limit, the
// log path and post-to-run latency.
#pragma once

#include <napi.h>

namespace voice {

void RegisterBenchHooks(Napi::Env env, Napi::Object hooks);

}  // namespace voice
