// The microphone check: the platform's count of capture devices and AudioCapture's lines
// around it, which need no engine.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test/native/engine/engine_test_util.h"
#include "test/native/module/manual_dispatcher.h"
#include "native/audio_capture.h"
#include "platform/x_platform.h"

#if defined(_WIN32)
#include <objbase.h>
#endif

namespace {

using engine_test::LogCapture;

// The answer and the lines of one HasMicrophone call.
std::vector<std::string> CheckMicrophone(bool* found) {
  // No dispatcher is needed, as the check answers directly. The log capture opens after
  // construction, so only the lines of HasMicrophone are returned.
  auto capture = voice::CreateAudioCapture(nullptr);
  LogCapture log;
  *found = capture->HasMicrophone();
  return log.Lines();
}

// The expected answer is worked out from the platform's own count, so the test holds on machines
// with and without a microphone: a count of 0 must give result=false, and 2 must give result=true.
TEST(HasMicrophone, LogsTheCheckAndTheCountItAnswersFrom) {
  bool found = false;
  const auto lines = CheckMicrophone(&found);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO [AudioCapture] HasMicrophone: checking for available microphone");
  uint32_t count = 0;
  int32_t status = 0;
  if (XCountCaptureDevices(&count, &status) == X_CAPTURE_DEVICES_COUNTED) {
    EXPECT_EQ(lines[1], "INFO [AudioCapture] HasMicrophone: found " + std::to_string(count) +
                            " active capture device(s), result=" + (count > 0 ? "true" : "false"));
    EXPECT_EQ(found, count > 0);
  } else {
    // When the devices cannot be counted the check logs an error and answers false; only the
    // prefix is fixed here.
    EXPECT_EQ(lines[1].rfind("ERROR [AudioCapture] HasMicrophone: ", 0), 0u) << lines[1];
    EXPECT_FALSE(found);
  }
}

#if defined(_WIN32)

// COM apartments belong to a thread, so a new thread is used, one on which COM has not been
// initialized yet.
TEST(HasMicrophone, LeavesAFreshThreadOutOfTheMultithreadedApartment) {
  HRESULT after = E_FAIL;
  std::thread([&] {
    bool found = false;
    CheckMicrophone(&found);
    // Had the check left the thread in the multithreaded apartment, this would be refused.
    after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(after)) CoUninitialize();
  }).join();
  // S_OK and not merely success: S_FALSE would mean that the check had left COM initialized on the
  // thread.
  EXPECT_EQ(after, S_OK);
}

TEST(HasMicrophone, AnswersOnAThreadInASingleThreadedApartment) {
  std::vector<std::string> lines;
  HRESULT still = E_FAIL;
  std::thread([&] {
    // A failed ASSERT leaves only this lambda; the size check after the join then fails as well,
    // because lines stays empty.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    bool found = false;
    lines = CheckMicrophone(&found);
    // The thread keeps its own apartment.
    still = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Only a successful CoInitializeEx needs its own CoUninitialize; the call after it pairs with
    // the first initialization.
    if (SUCCEEDED(still)) CoUninitialize();
    CoUninitialize();
  }).join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].find("CoInitializeEx failed"), std::string::npos) << lines[1];
  EXPECT_EQ(still, RPC_E_CHANGED_MODE);
}

#else

// Devices are counted, not streams: "capture 2" adds one, so the mixed list gives 3 from its
// first, third and fourth lines. The long name checks that a line of over 2000 characters still
// counts once.
TEST(AlsaCaptureDevices, CountsTheDevicesWithCaptureStreams) {
  engine_test::TempDir dir;
  const struct {
    const char* what;
    std::string text;
    uint32_t count;
  } cases[] = {
      {"empty list", "", 0},
      {"playback only", "00-00: HDMI 0 : HDMI 0 : playback 1\n", 0},
      {"mixed",
       "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
       "00-01: ALC892 Digital : ALC892 Digital : playback 1\n"
       "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 2\n"
       "01-00: USB Audio : USB Audio : playback 1 : capture 1",  // no final line break
       3},
      {"long name", "00-00: " + std::string(2000, 'x') + " : y : playback 1 : capture 1\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("pcm");
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is counted.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(XCountAlsaCaptureDevices(path.c_str()), c.count);
  }
  // A missing file and a null path both count as no devices.
  EXPECT_EQ(XCountAlsaCaptureDevices(dir.File("missing").c_str()), 0u);
  EXPECT_EQ(XCountAlsaCaptureDevices(nullptr), 0u);
}

#endif

}  // namespace
