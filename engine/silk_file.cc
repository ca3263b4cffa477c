/*
 * Turns mono 16-bit PCM into a SILK stream file and back. The writer gathers samples of any count
 * into 20 ms frames, encodes each full one and writes it behind its length; closing pads and
 * flushes the rest. Open must succeed before Write, and one failed frame makes all later results
 * false until the next Open. Decoding reads the length and packet pairs in order through a single
 * decoder, since each packet builds on the state left by the ones before.
 */
#include "engine/silk_file.h"

#include <algorithm>
#include <cstring>

#include "SKP_Silk_SDK_API.h"
#include "platform/x_platform.h"
#include "stream/silk_format.h"

namespace {

using voice::kSilkHeader;
using voice::kSilkHeaderBytes;

// Packet buffers: room beyond the format's largest packet, for files of other writers.
constexpr int kMaxPacketBytes = 1250;

SKP_SILK_SDK_EncControlStruct EncoderControl(int32_t rate) {
  SKP_SILK_SDK_EncControlStruct control{};
  // Rates above the highest internal rate are coded at that rate.
  voice::SetSilkEncoderControl(&control, rate, std::min(rate, voice::kSilkMaxInternalRate),
                               voice::kSilkDefaultBitrate, voice::kSilkDefaultComplexity);
  return control;
}

}  // namespace

bool SilkRateSupported(int32_t rate) {
  switch (rate) {
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 32000:
    case 44100:
    case 48000:
      return true;
    default:
      return false;
  }
}

bool SilkWriter::Open(const std::string& path, int32_t sample_rate) {
  // Finishes a file still open from an earlier Open, so a writer can be reused; that file's result
  // is dropped here.
  Close();
  if (!SilkRateSupported(sample_rate)) return false;
  SKP_int32 size = 0;
  if (SKP_Silk_SDK_Get_Encoder_Size(&size) != 0) return false;
  // The SDK works inside memory its caller provides, so this buffer must live as long as frames
  // are encoded.
  encoder_.assign(static_cast<size_t>(size), 0);
  SKP_SILK_SDK_EncControlStruct status{};
  if (SKP_Silk_SDK_InitEncoder(encoder_.data(), &status) != 0) return false;
  // Opened only once the encoder is ready, so an unsupported rate or a failed setup doesn't
  // truncate an existing file.
  file_ = OpenFileUtf8(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  sample_rate_ = sample_rate;
  // 44.1 kHz has 882 samples per 20 ms.
  frame_samples_ = static_cast<size_t>(voice::SilkPacketSamples(sample_rate));
  pending_.clear();
  pending_.reserve(frame_samples_);
  ok_ = std::fwrite(kSilkHeader, 1, kSilkHeaderBytes, file_) == kSilkHeaderBytes;
  return ok_;
}

bool SilkWriter::EncodeFrame(const int16_t* frame) {
  const SKP_SILK_SDK_EncControlStruct control = EncoderControl(sample_rate_);
  uint8_t packet[kMaxPacketBytes];
  // Goes in as the packet buffer's capacity and comes back as the packet's size.
  SKP_int16 bytes = kMaxPacketBytes;
  if (SKP_Silk_SDK_Encode(encoder_.data(), &control, frame, static_cast<SKP_int>(frame_samples_),
                          packet, &bytes) != 0) {
    return false;
  }
  // Success without a packet writes nothing, not even a length, because DecodeSilkFile takes a
  // zero length as the end of the stream.
  if (bytes <= 0) return true;
  uint8_t length[voice::kSilkFramePrefixBytes];
  voice::PutSilkFrameLength(bytes, length);
  return std::fwrite(length, 1, sizeof length, file_) == sizeof length &&
         std::fwrite(packet, 1, static_cast<size_t>(bytes), file_) == static_cast<size_t>(bytes);
}

bool SilkWriter::Write(const int16_t* mono, size_t count) {
  if (file_ == nullptr) return false;
  while (count > 0) {
    // At 44.1 kHz with 800 samples pending, a call with 1000 takes 82 to complete a frame, then a
    // full 882, and leaves 36 pending.
    const size_t take = std::min(count, frame_samples_ - pending_.size());
    pending_.insert(pending_.end(), mono, mono + take);
    mono += take;
    count -= take;
    if (pending_.size() == frame_samples_) {
      // EncodeFrame stands first so that it still runs after an earlier failure, while `ok_` stays
      // false.
      ok_ = EncodeFrame(pending_.data()) && ok_;
      pending_.clear();
    }
  }
  return ok_;
}

bool SilkWriter::Close() {
  // Closing twice, or without an open file, counts as success, which the destructor and Open rely
  // on.
  if (file_ == nullptr) return true;
  if (!pending_.empty()) {
    pending_.resize(frame_samples_, 0);
    ok_ = EncodeFrame(pending_.data()) && ok_;
    pending_.clear();
  }
  // fclose writes out buffered data, so its failure can mean a cut-off file and counts against the
  // result.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok_ && closed;
}

bool DecodeSilkFile(const std::string& path, int32_t sample_rate, std::vector<int16_t>* out) {
  std::FILE* file = OpenFileUtf8(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t head[kSilkHeaderBytes];
  size_t got = std::fread(head, 1, kSilkHeaderBytes, file);
  // Files of other writers may lack the leading 0x02.
  const size_t skip = voice::SilkHeaderLength(head, got);
  if (skip == 0) {
    std::fclose(file);
    return false;
  }
  // With the shorter header, the read above has already taken the first byte of the first length,
  // so reading resumes right behind the header found.
  std::fseek(file, static_cast<long>(skip), SEEK_SET);

  SKP_int32 size = 0;
  SKP_Silk_SDK_Get_Decoder_Size(&size);
  std::vector<uint8_t> decoder(static_cast<size_t>(size), 0);
  SKP_Silk_SDK_InitDecoder(decoder.data());
  SKP_SILK_SDK_DecControlStruct control{};
  control.API_sampleRate = sample_rate;

  // `out` keeps its old contents if the file can't be opened or has no header. After a decoding
  // error it holds what was decoded until then.
  out->clear();
  uint8_t packet[kMaxPacketBytes * 4];
  // A 20 ms frame at 48 kHz is 960 samples; a packet holds up to 5 frames.
  int16_t pcm[960 * 5];
  uint8_t length_bytes[2];
  bool ok = true;
  // A file cut off inside a length or a packet ends the loop with `ok` still true, so the part
  // before it is returned as a success.
  while (std::fread(length_bytes, 1, 2, file) == 2) {
    const int16_t length = voice::GetSilkFrameLength(length_bytes);
    // A negative or zero length ends the stream (some writers end with 0xFFFF).
    if (length <= 0 || static_cast<size_t>(length) > sizeof(packet)) break;
    if (std::fread(packet, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
      break;
    // The same packet is passed again until the decoder reports no more frames in it.
    do {
      // Set anew for each call, as the decoder replaces the capacity with the number of samples it
      // produced.
      SKP_int16 samples = static_cast<SKP_int16>(sizeof(pcm) / sizeof(pcm[0]));
      if (SKP_Silk_SDK_Decode(decoder.data(), &control, 0, packet, length, pcm, &samples) != 0) {
        ok = false;
        break;
      }
      out->insert(out->end(), pcm, pcm + samples);
    } while (control.moreInternalDecoderFrames);
    if (!ok) break;
  }
  std::fclose(file);
  return ok;
}
