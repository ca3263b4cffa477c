/*
 * Stores a heap-made AddonEnv as the environment's instance data, whose default finalizer deletes
 * it.
 */
#include "module/addon_env.h"

namespace voice {

AddonEnv& AddonEnv::Create(Napi::Env env) {
  auto* state = new AddonEnv(env);
  env.SetInstanceData(state);
  return *state;
}

AddonEnv& AddonEnv::Of(Napi::Env env) { return *env.GetInstanceData<AddonEnv>(); }

}  // namespace voice
