// The test build's entry point: the shipped surface, then the hidden export.
#include "addon.h"
#include "test/hooks/testing_binding.h"

namespace {

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  if (voice::InitModule(env, exports)) voice::RegisterTestingHooks(env, exports);
  return exports;
}

}  // namespace

NODE_API_MODULE(voice_addon, Init)
