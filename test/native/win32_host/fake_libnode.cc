// A fake libnode.dll: the Node-API of a host that embeds Node.js as a library. napi_throw_error
// records; every other export counts calls (see CMakeLists.txt).
#include <node_api.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_thrown;
int g_unexpected_calls = 0;

}  // namespace

extern "C" napi_status FakeHostThrowError(napi_env, const char*, const char* msg) {
  g_thrown.push_back(msg != nullptr ? msg : "");
  return napi_ok;
}

extern "C" napi_status FakeHostUnexpectedCall() {
  ++g_unexpected_calls;
  return napi_generic_failure;
}

extern "C" int FakeLibnodeThrownCount() { return static_cast<int>(g_thrown.size()); }

extern "C" const char* FakeLibnodeThrownMessage(int index) {
  return index >= 0 && index < FakeLibnodeThrownCount() ? g_thrown[index].c_str() : nullptr;
}

extern "C" int FakeLibnodeUnexpectedCalls() { return g_unexpected_calls; }
