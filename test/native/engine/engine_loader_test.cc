/*
 * Checks how the engine library is loaded, its class factory obtained and a capture object made,
 * by comparing the exact log records and the handles left behind. Each test starts a log capture,
 * passes null handles to the loader and then reads the collected lines. The first tests use a
 * missing library and one without the entry point. The fixture tests use a test engine whose steps
 * can be told to fail. Whatever was loaded goes back through the release call, after the objects
 * made from it.
 */
#include "native/engine_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test/native/engine/engine_test_util.h"
#include "test/engine/test_engine_control.h"

namespace {

using voice::CreateEngineCapture;
using voice::LoadEngineFactory;
using voice::LoadEngineFactoryFrom;
using voice::ReleaseEngineFactory;

using engine_test::AsX;
using engine_test::LogCapture;
using engine_test::TempDir;
using engine_test::Utf16;

const char kTag[] = "StreamCapture";
// The tag inside this text must equal kTag, because the whole record is compared.
const char kLoadingLine[] = "DEBUG [StreamCapture] 构造函数: 开始加载 Veltrane 动态库";

// Rebuilds the start of the reason text: 126 gives "GetLastError()=126 (0x0000007E)". The longest
// result, for a ten-digit code, has 38 characters and fits the buffer.
std::string ReasonPrefix(uint32_t code) {
  char text[64];
  std::snprintf(text, sizeof(text), "GetLastError()=%u (0x%08X)", code, code);
  return text;
}

TEST(EngineLoader, FolderWithoutEngineLogsTheFullPathAndReason) {
  TempDir dir;
  const std::string path = dir.File(ENGINE_LIBRARY_FILE);
  LogCapture log;
  XHandle module = nullptr;
  IClassFactory* factory = nullptr;

  // The temporary UTF-16 string lives until the end of this full expression, so the pointer stays
  // valid during the call.
  EXPECT_FALSE(LoadEngineFactoryFrom(kTag, AsX(Utf16(path)), &module, &factory));

  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(factory, nullptr);
  const auto lines = log.Lines();
  // A fatal check, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kLoadingLine);
  const std::string failure =
      "ERROR [StreamCapture] 加载动态库失败, path=" + path + ", reason: " + ReasonPrefix(126);
  // Only the beginning is compared, because a system message that differs between machines may
  // follow the code.
  EXPECT_EQ(lines[1].substr(0, failure.size()), failure) << lines[1];
}

TEST(EngineLoader, DefaultPathIsBesideTheOwnModule) {
  // The unit executable is the module here, and no engine lies beside it.
  LogCapture log;
  XHandle module = nullptr;
  IClassFactory* factory = nullptr;

  EXPECT_FALSE(LoadEngineFactory("AudioCapture", &module, &factory));

  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string head = "ERROR [AudioCapture] 加载动态库失败, path=";
  ASSERT_EQ(lines[1].substr(0, head.size()), head);
  // Cuts out what stands between the head and ", reason: ". The count is the separator's position
  // less the head's length, both in bytes.
  const std::string path = lines[1].substr(head.size(), lines[1].find(", reason: ") - head.size());
  // A full path whose folder holds this very executable. The log text is UTF-8, which a path
  // made from narrow text would read in the system's code page on Windows.
  const std::filesystem::path logged = std::filesystem::u8path(path);
  EXPECT_TRUE(logged.is_absolute()) << path;
  EXPECT_EQ(logged.filename().string(), ENGINE_LIBRARY_FILE);
  EXPECT_TRUE(std::filesystem::exists(logged.parent_path() / TEST_EXECUTABLE_NAME)) << path;
}

TEST(EngineLoader, LibraryWithoutEntryPointLogsTheLookupFailure) {
  LogCapture log;
  XHandle module = nullptr;
  IClassFactory* factory = nullptr;

  EXPECT_FALSE(LoadEngineFactoryFrom("AudioRender", AsX(Utf16(engine_test::NoEntryLibraryPath())),
                                     &module, &factory));

  EXPECT_NE(module, nullptr);  // Kept, so the owner frees it.
  EXPECT_EQ(factory, nullptr);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "DEBUG [AudioRender] 构造函数: 开始加载 Veltrane 动态库");
  const std::string failure =
      "ERROR [AudioRender] 获取 DllGetClassObject 函数地址失败, reason: " + ReasonPrefix(127);
  EXPECT_EQ(lines[1].substr(0, failure.size()), failure) << lines[1];
  // Also has to work with a null factory, and must reset the module handle to null.
  ReleaseEngineFactory(&module, &factory);
  EXPECT_EQ(module, nullptr);
}

// Loads the test engine with chosen results for the loading steps.
class LoaderWithTestEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loader under test opens the same path, and the platform then hands out the same loaded
    // module, so results set here reach it. This handle also keeps the library loaded until
    // TearDown calls reset_ again.
    control_ = XLoadLibrary(AsX(Utf16(engine_test::TestEnginePath())));
    ASSERT_NE(control_, nullptr);
    reset_ = reinterpret_cast<TestEngine_ResetFn>(XGetProcAddress(control_, "TestEngine_Reset"));
    set_result_ =
        reinterpret_cast<TestEngine_SetResultFn>(XGetProcAddress(control_, "TestEngine_SetResult"));
    reset_();
  }
  void TearDown() override {
    reset_();
    XFreeLibrary(&control_);
  }

  XHandle control_ = nullptr;
  TestEngine_ResetFn reset_ = nullptr;
  TestEngine_SetResultFn set_result_ = nullptr;
};

TEST_F(LoaderWithTestEngine, SuccessfulStepsEndWithTheCaptureObject) {
  LogCapture log;
  XHandle module = nullptr;
  IClassFactory* factory = nullptr;
  IEngineCapture* capture = nullptr;

  ASSERT_TRUE(
      LoadEngineFactoryFrom(kTag, AsX(Utf16(engine_test::TestEnginePath())), &module, &factory));
  ASSERT_TRUE(CreateEngineCapture(kTag, factory, &capture));

  // The record ends with the object's address, so the expected text can only be built once the
  // object exists.
  char expected[128];
  std::snprintf(expected, sizeof(expected), "INFO [StreamCapture] 构造完成, capture_=%p",
                static_cast<void*>(capture));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kLoadingLine);
  EXPECT_EQ(lines[1], expected);
  // The object's code lives in the library, so it is released before the module handle.
  capture->Release();
  ReleaseEngineFactory(&module, &factory);
}

TEST_F(LoaderWithTestEngine, FailedStepsLogTheirHResult) {
  struct Case {
    const char* op;
    int32_t hr;
    const char* line;
  } cases[] = {
      {"DllGetClassObject", E_FAIL,
       "ERROR [StreamCapture] DllGetClassObject 失败, hr=0x80004005 (E_FAIL)"},
      {"Factory.CreateInstance", E_OUTOFMEMORY,
       "ERROR [StreamCapture] CreateInstance 失败, hr=0x8007000E (E_OUTOFMEMORY)"},
  };
  for (const Case& c : cases) {
    // Clears the result chosen by the previous case; the second case needs DllGetClassObject to
    // succeed again to reach CreateInstance.
    reset_();
    set_result_(c.op, c.hr);
    LogCapture log;
    XHandle module = nullptr;
    IClassFactory* factory = nullptr;
    IEngineCapture* capture = nullptr;
    // In the first case loading itself fails and creation is skipped; in the second the factory
    // arrives and creation must fail.
    if (LoadEngineFactoryFrom(kTag, AsX(Utf16(engine_test::TestEnginePath())), &module, &factory)) {
      EXPECT_FALSE(CreateEngineCapture(kTag, factory, &capture));
    }
    EXPECT_EQ(capture, nullptr);
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // Only the last record is compared, as the loading line comes before it.
    EXPECT_EQ(lines.back(), c.line) << c.op;
    ReleaseEngineFactory(&module, &factory);
  }
}

}  // namespace
