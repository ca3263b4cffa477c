// The addon loaded by a host whose executable exports nothing and whose Node-API comes from
// the libnode.dll it has loaded: the addon's imports are bound to that library.
#include <gtest/gtest.h>
#include <node_api.h>
#include <windows.h>

#include <string>

#include "host_test_util.h"

namespace {

TEST(LibnodeHost, TheAddonCallsTheNodeApiOfTheLoadedLibnodeDll) {
  HMODULE libnode = LoadLibraryW((ExecutableFolder() + L"\\libnode_host\\libnode.dll").c_str());
  ASSERT_NE(libnode, nullptr) << "LoadLibraryW failed with " << GetLastError();
  auto thrown_count = reinterpret_cast<int (*)()>(
      reinterpret_cast<void*>(GetProcAddress(libnode, "FakeLibnodeThrownCount")));
  auto thrown_message = reinterpret_cast<const char* (*)(int)>(
      reinterpret_cast<void*>(GetProcAddress(libnode, "FakeLibnodeThrownMessage")));
  auto unexpected_calls = reinterpret_cast<int (*)()>(
      reinterpret_cast<void*>(GetProcAddress(libnode, "FakeLibnodeUnexpectedCalls")));
  ASSERT_TRUE(thrown_count && thrown_message && unexpected_calls);

  const napi_addon_register_func register_module = LoadAddonEntry();
  ASSERT_NE(register_module, nullptr) << "loading the addon failed with " << GetLastError();
  int env_tag = 0;
  int exports_tag = 0;
  register_module(reinterpret_cast<napi_env>(&env_tag), reinterpret_cast<napi_value>(&exports_tag));

  // The library lacks what the fake host lacks; bound to the executable, the addon would find
  // nothing at all and its Error would reach no one.
  ASSERT_EQ(thrown_count(), 1);
  EXPECT_STREQ(thrown_message(0),
               "This addon needs functions the host process does not export: napi_create_function, "
               "uv_async_send");
  EXPECT_EQ(unexpected_calls(), 0);
}

}  // namespace
