#include "engine/wav_file.h"

#include <algorithm>
#include <cstring>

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

bool ReadWavFile(const std::string& path, WavData* out) {
  std::FILE* file = OpenFileUtf8(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof(block), file)) > 0) bytes.insert(bytes.end(), block, block + n);
  std::fclose(file);

  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  bool have_format = false;
  size_t pos = 12;
  // Walk the chunks; fmt must come before data.
  while (pos + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + pos;
    const uint32_t size = GetU32(chunk + 4);
    const size_t body = pos + 8;
    const size_t available = bytes.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || available < 16) return false;
      const uint16_t format = GetU16(chunk + 8);
      out->channels = GetU16(chunk + 10);
      out->sample_rate = static_cast<int32_t>(GetU32(chunk + 12));
      const uint16_t bits = GetU16(chunk + 22);
      // 0xFFFE is WAVE_FORMAT_EXTENSIBLE, accepted for plain PCM16 too.
      if ((format != 1 && format != 0xFFFE) || bits != 16 || out->channels < 1 ||
          out->sample_rate < 1) {
        return false;
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return false;
      // A size beyond the end is what an unfinished writer leaves: take what is there.
      const size_t data_bytes = std::min<size_t>(size, available);
      const size_t frame_bytes = static_cast<size_t>(out->channels) * 2;
      const size_t count = data_bytes / frame_bytes * out->channels;
      out->samples.resize(count);
      // An empty vector may have no storage to copy into.
      if (count > 0) std::memcpy(out->samples.data(), bytes.data() + body, count * 2);
      return true;
    }
    pos = body + size + (size & 1);
  }
  return false;
}
