// The shipped module's entry point.
#include "addon.h"

namespace {

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  voice::InitModule(env, exports);
  return exports;
}

}  // namespace

NODE_API_MODULE(voice_addon, Init)
