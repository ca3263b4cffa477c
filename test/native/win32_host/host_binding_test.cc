// The addon loaded by a host that is not named node.exe and lacks some of the functions the
// addon imports: registration throws one Error naming them and calls nothing else.
#include <gtest/gtest.h>
#include <node_api.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host_test_util.h"

namespace {

struct ThrownError {
  napi_env env;
  bool has_code;
  std::string message;
  bool operator==(const ThrownError& other) const {
    return env == other.env && has_code == other.has_code && message == other.message;
  }
};

std::vector<ThrownError> g_thrown;
int g_unexpected_calls = 0;

}  // namespace

// The host's exports (see CMakeLists.txt): napi_throw_error records, everything else counts.
extern "C" napi_status FakeHostThrowError(napi_env env, const char* code, const char* msg) {
  g_thrown.push_back({env, code != nullptr, msg != nullptr ? msg : ""});
  return napi_ok;
}

extern "C" napi_status FakeHostUnexpectedCall() {
  ++g_unexpected_calls;
  return napi_generic_failure;
}

namespace {

TEST(HostBinding, AHostLackingFunctionsGetsAnErrorNamingThemAtEachRegistrationAndNoOtherCall) {
  const napi_addon_register_func register_module = LoadAddonEntry();
  ASSERT_NE(register_module, nullptr) << "loading the addon failed with " << GetLastError();

  int env_tag = 0;
  int exports_tag = 0;
  napi_env env = reinterpret_cast<napi_env>(&env_tag);
  napi_value exports = reinterpret_cast<napi_value>(&exports_tag);
  // A second environment (a Worker's) registers again and gets the same Error.
  register_module(env, exports);
  register_module(env, exports);

  const ThrownError expected{env, false,
                             "This addon needs functions the host process does not export: "
                             "napi_create_function, uv_async_send"};
  EXPECT_EQ(g_thrown, (std::vector<ThrownError>{expected, expected}));
  EXPECT_EQ(g_unexpected_calls, 0);
}

}  // namespace
