#include "module/host_binding.h"

#include <string>

#include "platform/x_platform.h"

namespace voice {

bool BindToHostProcess(napi_env env) {
  const char* missing = XBindHostImports(napi_generic_failure);
  if (missing[0] == '\0') return true;
  // The one call made into a host that failed the check; the missing-function stub stands in
  // if even this one is absent.
  const std::string message =
      std::string("This addon needs functions the host process does not export: ") + missing;
  napi_throw_error(env, nullptr, message.c_str());
  return false;
}

}  // namespace voice
