#include "engine/wav_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/x_platform.h"

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t GetU32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr size_t kHeaderSize = 44;
constexpr uint32_t kProvisionalDataBytes = 0xFFFFFFFFu - 36;

void BuildHeader(uint8_t* h, int32_t rate, int32_t channels, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  PutU32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutU32(h + 16, 16);
  PutU16(h + 20, 1);  // PCM.
  PutU16(h + 22, static_cast<uint16_t>(channels));
  PutU32(h + 24, static_cast<uint32_t>(rate));
  PutU32(h + 28, static_cast<uint32_t>(rate * channels * 2));
  PutU16(h + 32, static_cast<uint16_t>(channels * 2));
  PutU16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  PutU32(h + 40, data_bytes);
}

}  // namespace

bool WavWriter::Open(const std::string& path, int32_t sample_rate, int32_t channels) {
  Close();
  file_ = OpenFileUtf8(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  data_bytes_ = 0;
  uint8_t header[kHeaderSize];
  // The sizes are provisional until Close patches them: the largest ones, which readers take
  // as "to the end of the file", so a recording that never gets closed (the process exits while
  // it records) still holds every sample that reached the disk.
  BuildHeader(header, sample_rate, channels, kProvisionalDataBytes);
  if (std::fwrite(header, 1, kHeaderSize, file_) != kHeaderSize) {
    Close();
    return false;
  }
  rate_and_channels_[0] = sample_rate;
  rate_and_channels_[1] = channels;
  return true;
}

bool WavWriter::Write(const int16_t* samples, size_t count) {
  if (file_ == nullptr) return false;
  // Samples are stored little-endian, which is the machine order on x64.
  const size_t written = std::fwrite(samples, sizeof(int16_t), count, file_);
  data_bytes_ += static_cast<uint32_t>(written * sizeof(int16_t));
  return written == count;
}

bool WavWriter::Close() {
  if (file_ == nullptr) return true;
  uint8_t header[kHeaderSize];
  BuildHeader(header, rate_and_channels_[0], rate_and_channels_[1], data_bytes_);
  bool ok = std::fseek(file_, 0, SEEK_SET) == 0 &&
            std::fwrite(header, 1, kHeaderSize, file_) == kHeaderSize;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

namespace {

// Skips `count` bytes forward, in steps that fit fseek's offset on every target.
bool SkipBytes(std::FILE* file, uint64_t count) {
  while (count > 0) {
    const long step = static_cast<long>(std::min<uint64_t>(count, 1u << 30));
    if (std::fseek(file, step, SEEK_CUR) != 0) return false;
    count -= static_cast<uint64_t>(step);
  }
  return true;
}

// Reads the `fmt ` chunk's first 16 bytes into *out; false for anything but PCM16 in a format
// playback can take.
bool ReadFormat(std::FILE* file, WavData* out) {
  uint8_t fmt[16];
  if (std::fread(fmt, 1, sizeof fmt, file) != sizeof fmt) return false;
  const uint16_t format = GetU16(fmt);
  const uint16_t channels = GetU16(fmt + 2);
  const uint32_t rate = GetU32(fmt + 4);
  const uint16_t bits = GetU16(fmt + 14);
  // 0xFFFE is WAVE_FORMAT_EXTENSIBLE, accepted for plain PCM16 too.
  if ((format != 1 && format != 0xFFFE) || bits != 16 || channels < 1 ||
      channels > kWavMaxChannels || rate < kWavMinRate || rate > kWavMaxRate) {
    return false;
  }
  out->channels = channels;
  out->sample_rate = static_cast<int32_t>(rate);
  return true;
}

// Reads `bytes` of samples, whole frames only, into *out; false when they cannot be held.
bool ReadSamples(std::FILE* file, uint64_t bytes, WavData* out) {
  const uint64_t frame_bytes = static_cast<uint64_t>(out->channels) * 2;
  const uint64_t whole = bytes / frame_bytes * frame_bytes;
  if (whole > kWavMaxDataBytes) return false;
  const size_t count = static_cast<size_t>(whole / 2);
  try {
    out->samples.resize(count);
  } catch (const std::bad_alloc&) {
    out->samples = std::vector<int16_t>();
    return false;
  }
  if (count == 0) return true;
  // A file cut short meanwhile keeps what was there, in whole frames.
  const size_t got = std::fread(out->samples.data(), 2, count, file);
  out->samples.resize(got / out->channels * out->channels);
  return true;
}

}  // namespace

bool ReadWavFile(const std::string& path, WavData* out) {
  std::FILE* file = OpenFileUtf8(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint64_t size = 0;
  uint8_t head[12];
  bool ok = XFileSizeOf(file, &size) == 0 &&
            std::fread(head, 1, sizeof head, file) == sizeof head &&
            std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  bool have_format = false;
  bool done = false;
  // Walk the chunk headers, reading only the format and the samples; fmt must come before data.
  for (uint64_t pos = 12; ok && !done && pos + 8 <= size;) {
    uint8_t chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, file) != sizeof chunk) break;
    const uint32_t chunk_size = GetU32(chunk + 4);
    const uint64_t body = pos + 8;
    const uint64_t available = size - body;
    uint64_t consumed = 0;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      ok = chunk_size >= 16 && available >= 16 && ReadFormat(file, out);
      have_format = ok;
      consumed = 16;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A size beyond the end is what an unfinished writer leaves: take what is there.
      ok = have_format && ReadSamples(file, std::min<uint64_t>(chunk_size, available), out);
      done = ok;
    }
    pos = body + chunk_size + (chunk_size & 1);
    if (ok && !done && pos <= size) ok = SkipBytes(file, pos - body - consumed);
  }
  std::fclose(file);
  return ok && done;
}
