// A library given by full path loads with the libraries it needs from its own folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host_test_util.h"
#include "platform/x_platform.h"

namespace {

TEST(LibraryDependency, ALibraryFindsTheLibrariesBesideItWhereverItIs) {
  const std::wstring library = ExecutableFolder() + L"\\library_with_dependency\\dependent_library.dll";
  XHandle module = XLoadLibrary(library.c_str());
  ASSERT_NE(module, nullptr) << "load failed with " << XGetLastError();
  auto answer = reinterpret_cast<int (*)()>(XGetProcAddress(module, "DependentAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 43);
  XFreeLibrary(&module);
}

}  // namespace
