// The reference engine at its limits: threads that cannot be made, WAV files that are damaged,
// huge or not files at all, and output names that are links or FIFOs. Every call answers with
// an HRESULT; none throws, blocks or writes elsewhere.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/stat.h>
#endif

#include "engine/wav_file.h"
#include "test/native/engine/engine_test_util.h"

namespace {

namespace fs = std::filesystem;
using engine_test::CaptureReceiver;
using engine_test::Engine;
using engine_test::ScopedEnv;
using engine_test::TempDir;
using engine_test::WaitFor;

void PutU32(std::string* bytes, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<char>(v >> (8 * i)));
}
void PutU16(std::string* bytes, uint16_t v) {
  bytes->push_back(static_cast<char>(v));
  bytes->push_back(static_cast<char>(v >> 8));
}

struct WavShape {
  uint32_t rate = 16000;
  uint16_t channels = 1;
  uint16_t bits = 16;
  uint32_t fmt_size = 16;
  std::string before_fmt;       // whole chunks placed before "fmt "
  bool data_first = false;      // the data chunk before "fmt "
  uint32_t sample_bytes = 200;  // bytes of samples in the file
  int64_t declared = -1;        // the data chunk's size field; -1: sample_bytes

  WavShape& Rate(uint32_t v) {
    rate = v;
    return *this;
  }
  WavShape& Channels(uint16_t v) {
    channels = v;
    return *this;
  }
  WavShape& Bits(uint16_t v) {
    bits = v;
    return *this;
  }
  WavShape& FmtSize(uint32_t v) {
    fmt_size = v;
    return *this;
  }
  WavShape& BeforeFmt(std::string v) {
    before_fmt = std::move(v);
    return *this;
  }
  WavShape& DataFirst() {
    data_first = true;
    return *this;
  }
  WavShape& SampleBytes(uint32_t v) {
    sample_bytes = v;
    return *this;
  }
  WavShape& Declared(int64_t v) {
    declared = v;
    return *this;
  }
};

// A RIFF file of the shape; the samples count up from 0.
std::string WavOf(const WavShape& s) {
  std::string fmt = "fmt ";
  PutU32(&fmt, s.fmt_size);
  PutU16(&fmt, 1);
  PutU16(&fmt, s.channels);
  PutU32(&fmt, s.rate);
  PutU32(&fmt, s.rate * 2u * s.channels);
  PutU16(&fmt, static_cast<uint16_t>(2 * s.channels));
  PutU16(&fmt, s.bits);
  fmt.resize(8 + std::min<uint32_t>(s.fmt_size, 16), '\0');
  std::string data = "data";
  PutU32(&data, s.declared >= 0 ? static_cast<uint32_t>(s.declared) : s.sample_bytes);
  for (uint32_t i = 0; i < s.sample_bytes; ++i)
    data.push_back(static_cast<char>(i % 2 ? 0 : i / 2));
  std::string body = s.before_fmt + (s.data_first ? data + fmt : fmt + data);
  std::string file = "RIFF";
  PutU32(&file, static_cast<uint32_t>(4 + body.size()));
  return file + "WAVE" + body;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WavReading, ReadsOnlyWhatPlaybackCanTakeAndRefusesTheRest) {
  TempDir dir;
  std::string odd_list = "LIST";
  PutU32(&odd_list, 3);
  odd_list += std::string("abc") + '\0';  // an odd size is padded to an even one
  struct Case {
    const char* name;
    WavShape shape;
    bool ok;
    size_t samples;
  };
  const Case cases[] = {
      {"plain", WavShape(), true, 100},
      // What a writer that never finished leaves: the largest size, read as "to the end".
      {"claims 4 GB", WavShape().Declared(0xFFFFFFFF), true, 100},
      {"empty data", WavShape().SampleBytes(0), true, 0},
      {"a cut frame", WavShape().Channels(2).SampleBytes(202), true, 100},
      {"odd chunk before fmt", WavShape().BeforeFmt(odd_list), true, 100},
      {"short fmt", WavShape().FmtSize(14), false, 0},
      {"data before fmt", WavShape().DataFirst(), false, 0},
      {"8 bits", WavShape().Bits(8), false, 0},
      {"no channel", WavShape().Channels(0), false, 0},
      {"9 channels", WavShape().Channels(9).SampleBytes(18), false, 0},
      {"rate 0", WavShape().Rate(0), false, 0},
      {"rate 999", WavShape().Rate(999), false, 0},
      {"rate 1000", WavShape().Rate(1000), true, 100},
      {"rate 768000", WavShape().Rate(768000), true, 100},
      {"rate 768001", WavShape().Rate(768001), false, 0},
      {"rate 2^31 - 1", WavShape().Rate(0x7FFFFFFF), false, 0},
      {"rate 2^32 - 1", WavShape().Rate(0xFFFFFFFF), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("case.wav");
    WriteBytes(path, WavOf(c.shape));
    WavData data;
    EXPECT_EQ(ReadWavFile(path, &data), c.ok);
    if (!c.ok) continue;
    ASSERT_EQ(data.samples.size(), c.samples);
    EXPECT_EQ(data.sample_rate, static_cast<int32_t>(c.shape.rate));
    EXPECT_EQ(data.channels, c.shape.channels);
    for (size_t i = 0; i < data.samples.size(); ++i)
      ASSERT_EQ(data.samples[i], static_cast<int16_t>(i)) << i;
  }
  // A fmt chunk of 18 bytes is skipped whole: the data after it is found.
  WriteBytes(dir.File("long_fmt.wav"),
             WavOf(WavShape().FmtSize(18)).replace(20 + 16, 0, "\0\0", 2));
  WavData data;
  EXPECT_TRUE(ReadWavFile(dir.File("long_fmt.wav"), &data));
  EXPECT_EQ(data.samples.size(), 100u);
  // Headers cut short.
  const std::string whole = WavOf(WavShape());
  for (size_t length : {0, 8, 11, 12, 20, 43}) {
    WriteBytes(dir.File("cut.wav"), whole.substr(0, length));
    EXPECT_FALSE(ReadWavFile(dir.File("cut.wav"), &data)) << length;
  }
}

// More samples than playback holds, really there (a sparse file costs no disk): refused from
// the sizes, without reading or allocating them.
TEST(WavReading, DataBeyondTwoGigabytesIsRefusedUnread) {
  TempDir dir;
  const std::string path = dir.File("huge.wav");
  WriteBytes(path, WavOf(WavShape().SampleBytes(0).Declared(0xC0000000)));
  std::error_code ec;
  fs::resize_file(path, 44 + 0xC0000000ull, ec);
  if (ec) GTEST_SKIP() << "no 3 GB sparse file here: " << ec.message();
  WavData data;
  EXPECT_FALSE(ReadWavFile(path, &data));
  EXPECT_EQ(data.samples.capacity(), 0u);
}

#if !defined(_WIN32)
// A device or a FIFO is no WAV file: refused at once, without reading or waiting.
TEST(WavReading, NonRegularFilesAreRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo, dir.path()}) {
    WavData data;
    EXPECT_FALSE(ReadWavFile(path, &data)) << path;
  }
}
#endif

class ReferenceEngineLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<Engine>(engine_test::ReferenceEnginePath());
    ASSERT_NE(engine_->factory, nullptr);
  }
  HRESULT NewRender(IEngineRender** render) {
    void* object = reinterpret_cast<void*>(1);
    const HRESULT hr = engine_->factory->CreateInstance(nullptr, kIidEngineRender, &object);
    *render = static_cast<IEngineRender*>(object);
    return hr;
  }
  IEngineCapture* NewCapture() {
    auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
    EXPECT_NE(capture, nullptr);
    EXPECT_EQ(capture->SetOutputFormat(16000, 1), S_OK);
    return capture;
  }

  TempDir dir_;
  ScopedEnv pace_{"VELTRANE_PACE", "fast"};
  ScopedEnv sink_{"VELTRANE_RENDER_SINK", "null"};
  ScopedEnv source_{"VELTRANE_CAPTURE_SOURCE", "silence"};
  std::unique_ptr<Engine> engine_;
};

// Each render object and each running recording has a thread of its own; one that cannot be
// made fails its call with E_OUTOFMEMORY, and the thread of a released object or a stopped
// recording is free again.
TEST_F(ReferenceEngineLimits, ThreadsBeyondTheLimitFailTheirCallWithOutOfMemory) {
  ScopedEnv limit("VELTRANE_MAX_THREADS", "1");
  IEngineRender* first = nullptr;
  ASSERT_EQ(NewRender(&first), S_OK);
  IEngineRender* refused = nullptr;
  EXPECT_EQ(NewRender(&refused), E_OUTOFMEMORY);
  EXPECT_EQ(refused, nullptr);
  IEngineCapture* capture = NewCapture();
  const std::string out = dir_.File("out.wav");
  ASSERT_EQ(capture->SetOutPutFile(out.c_str(), kEngineFileWav), S_OK);
  EXPECT_EQ(capture->Start(), E_OUTOFMEMORY);
  EXPECT_EQ(capture->Stop(), S_FALSE);  // nothing runs

  first->Release();
  CaptureReceiver receiver;
  capture->SetCallBack(&receiver);
  ASSERT_EQ(capture->Start(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return receiver.Bytes().size() >= 3200; }));
  EXPECT_EQ(NewRender(&refused), E_OUTOFMEMORY);
  EXPECT_EQ(capture->Stop(), S_OK);
  EXPECT_GT(fs::file_size(out), 44u);
  IEngineRender* again = nullptr;
  ASSERT_EQ(NewRender(&again), S_OK);
  again->Release();
  capture->Release();
}

#if defined(__GLIBC__)
// The system itself has no thread to give: every new thread would need a stack larger than
// the address space.
TEST_F(ReferenceEngineLimits, ThreadsTheSystemCannotMakeFailTheirCallWithOutOfMemory) {
  IEngineCapture* capture = NewCapture();
  pthread_attr_t normal;
  ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, size_t{1} << 50);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  IEngineRender* render = nullptr;
  const HRESULT render_hr = NewRender(&render);
  const HRESULT start_hr = capture->Start();
  pthread_setattr_default_np(&normal);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&normal);

  EXPECT_EQ(render_hr, E_OUTOFMEMORY);
  EXPECT_EQ(render, nullptr);
  EXPECT_EQ(start_hr, E_OUTOFMEMORY);
  ASSERT_EQ(capture->Start(), S_OK);
  capture->Release();
}
#endif

#if !defined(_WIN32)
// An output name that is a link to a file elsewhere, or a FIFO: the recording does not start,
// nothing is written through the link and nothing waits for the FIFO's other end.
TEST_F(ReferenceEngineLimits, OutputThroughALinkOrIntoAFifoFailsTheStart) {
  const std::string victim = dir_.File("victim");
  WriteBytes(victim, "keep");
  fs::create_symlink(victim, dir_.File("link"));
  ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  IEngineCapture* capture = NewCapture();
  for (const char* name : {"link", "fifo"}) {
    for (int32_t type : {kEngineFileWav, kEngineFileSilk}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(type));
      ASSERT_EQ(capture->SetOutPutFile(dir_.File(name).c_str(), type), S_OK);
      EXPECT_EQ(capture->Start(), E_FAIL);
    }
  }
  capture->Release();
  EXPECT_EQ(ReadText(victim), "keep");
}

TEST_F(ReferenceEngineLimits, PlaybackRefusesWhatIsNoFileOrFormatItTakes) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fast = dir_.File("rate.wav");
  WriteBytes(fast, WavOf(WavShape().Rate(0x7FFFFFFF)));
  IEngineRender* render = nullptr;
  ASSERT_EQ(NewRender(&render), S_OK);
  EXPECT_EQ(render->InitFromFile("/dev/zero", kEngineFileWav), E_FAIL);
  EXPECT_EQ(render->InitFromFile(fifo.c_str(), kEngineFileWav), E_FAIL);
  EXPECT_EQ(render->InitFromFile(fifo.c_str(), kEngineFileSilk), E_FAIL);
  EXPECT_EQ(render->InitFromFile(fast.c_str(), kEngineFileWav), E_FAIL);
  EXPECT_EQ(render->Start(), E_FAIL);  // nothing loaded
  render->Release();
}
#endif

// The highest rate playback takes plays to its end in slices of its own length.
TEST_F(ReferenceEngineLimits, TheHighestRatePlaysToItsEnd) {
  const std::string wav = dir_.File("high.wav");
  WriteBytes(wav, WavOf(WavShape().Rate(kWavMaxRate).SampleBytes(768000 / 10 * 2)));
  IEngineRender* render = nullptr;
  ASSERT_EQ(NewRender(&render), S_OK);
  engine_test::RenderReceiver receiver;
  render->SetCallBack(&receiver);
  ASSERT_EQ(render->InitFromFile(wav.c_str(), kEngineFileWav), S_OK);
  int32_t duration = 0;
  render->GetDuration(&duration);
  EXPECT_EQ(duration, 100);
  ASSERT_EQ(render->Start(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return receiver.PlayEnds() == 1; }));
  render->Release();
}

}  // namespace
