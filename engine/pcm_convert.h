// Sample rate and channel conversion of interleaved 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Converts a whole signal: channels are mixed down to mono by averaging, or
// spread from fewer channels by repeating the last one; the rate is changed by
// linear interpolation. Returns the input unchanged when the formats match.
std::vector<int16_t> ConvertPcm(const std::vector<int16_t>& in /* I */, int32_t in_rate /* I */,
                                int32_t in_channels /* I */, int32_t out_rate /* I */,
                                int32_t out_channels /* I */);

// Scales samples by `gain`, clipping to the 16-bit range.
void ApplyGain(int16_t* samples /* I/O */, size_t count /* I */, float gain /* I */);

