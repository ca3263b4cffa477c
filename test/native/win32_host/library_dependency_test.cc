// A library given by full path loads with the libraries it needs from its own folder, also
// from a folder whose path is past MAX_PATH.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host_test_util.h"
#include "platform/x_platform.h"

namespace {

TEST(LibraryDependency, ALibraryFindsTheLibrariesBesideItWhereverItIs) {
  const std::wstring library =
      ExecutableFolder() + L"\\library_with_dependency\\dependent_library.dll";
  XHandle module = XLoadLibrary(library.c_str());
  ASSERT_NE(module, nullptr) << "load failed with " << XGetLastError();
  auto answer = reinterpret_cast<int (*)()>(XGetProcAddress(module, "DependentAnswer"));
  ASSERT_NE(answer, nullptr);
  // DependentAnswer adds 1 to the 42 it gets from DependencyAnswer, so 43 shows the call went
  // through both libraries.
  EXPECT_EQ(answer(), 43);
  XFreeLibrary(&module);
}

TEST(LibraryDependency, ALibraryPastMaxPathLoadsWithTheLibrariesBesideIt) {
  const std::wstring from = ExecutableFolder() + L"\\library_with_dependency\\";
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring root =
      std::wstring(temp) + L"x_long_library_" + std::to_wstring(GetCurrentProcessId());
  std::wstring folder = root;
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
  // Each pass adds 61 units (a backslash and a 60-unit name), so the folder ends between 280 and
  // 340. CreateDirectoryW makes one level at a time, hence a call per pass.
  while (folder.size() < 280) {
    folder += L"\\\u5f15\u64ce-" + std::wstring(57, L'x');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
  }
  const wchar_t* names[] = {L"dependent_library.dll", L"library_dependency.dll"};
  for (const wchar_t* name : names) {
    ASSERT_TRUE(
        CopyFileW((from + name).c_str(), (L"\\\\?\\" + folder + L"\\" + name).c_str(), FALSE))
        << GetLastError();
  }
  const std::wstring library = folder + L"\\dependent_library.dll";
  ASSERT_GE(library.size(), 300u);
  XHandle module = XLoadLibrary(library.c_str());
  // EXPECT rather than ASSERT: a failed load still reaches the cleanup below.
  EXPECT_NE(module, nullptr) << "load failed with " << XGetLastError();
  if (module != nullptr) {
    auto answer = reinterpret_cast<int (*)()>(XGetProcAddress(module, "DependentAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 43);
    // Windows does not delete a DLL that is still mapped, so the module is released before its
    // file is removed.
    XFreeLibrary(&module);
  }
  for (const wchar_t* name : names) DeleteFileW((L"\\\\?\\" + folder + L"\\" + name).c_str());
  // Deepest folder first, since RemoveDirectoryW takes only empty ones; the loop ends once the
  // path is shorter than root, leaving the temporary folder alone.
  for (; folder.size() >= root.size(); folder.resize(folder.rfind(L'\\'))) {
    RemoveDirectoryW((L"\\\\?\\" + folder).c_str());
  }
}

}  // namespace
