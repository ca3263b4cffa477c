// Counter conversions, pacing and the waits built on the counter and the ns wait.
#include <cmath>

#include "platform/x_platform.h"

namespace {

constexpr uint64_t kHalfMsNs = 500000;
constexpr uint64_t kSpinMarginNs = 10000;

// Truncates to uint64, clamping values the type cannot hold instead of overflowing.
uint64_t TruncateU64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}

}  // namespace

uint64_t XTicksToMs(uint64_t ticks) {
  return TruncateU64(static_cast<double>(ticks) * 1000.0 / static_cast<double>(XPerfFrequency()));
}

uint64_t XTicksToNs(uint64_t ticks) {
  return TruncateU64(static_cast<double>(ticks) * 1e9 / static_cast<double>(XPerfFrequency()));
}

uint64_t XMsToTicks(uint64_t ms) {
  return TruncateU64(static_cast<double>(ms) * static_cast<double>(XPerfFrequency()) / 1000.0);
}

uint64_t XNsToTicks(uint64_t ns) {
  return TruncateU64(static_cast<double>(ns) * static_cast<double>(XPerfFrequency()) / 1e9);
}

uint64_t XNowMs() { return XTicksToMs(XPerfCounter()); }
uint64_t XNowNs() { return XTicksToNs(XPerfCounter()); }

uint64_t XSplitPeriod(uint64_t periodNs, int extraHalfMs, uint64_t* spinTicks) {
  uint64_t r = periodNs % kHalfMsNs;
  if (extraHalfMs) r = r == 0 ? kHalfMsNs : r + kHalfMsNs;
  const uint64_t periodTicks = XNsToTicks(periodNs);
  const uint64_t marginTicks = XNsToTicks(kSpinMarginNs);
  *spinTicks = periodTicks > marginTicks ? periodTicks - marginTicks : periodTicks;
  return periodNs > r ? periodNs - r : periodNs;
}

uint64_t XSplitRate(float rateHz, int extraHalfMs, uint64_t* spinTicks) {
  // A rate of 0 or less has no period; dividing by it would give no number to truncate.
  const float period = rateHz > 0.0f ? 1e9f / rateHz : 0.0f;
  return XSplitPeriod(TruncateU64(period), extraHalfMs, spinTicks);
}

uint32_t XEventWaitMs(XHandle event, uint64_t ms) {
  return XEventWaitNs(event, SaturatingMul(ms, 1000000));
}

uint32_t XEventWaitUs(XHandle event, uint64_t us) {
  return XEventWaitNs(event, SaturatingMul(us, 1000));
}

uint32_t XEventWaitPrecise(XHandle event, uint64_t ns, uint64_t spinTicks, uint64_t startTicks,
                           uint64_t* finalTicks) {
  if (event == nullptr) return 0;
  if (startTicks == 0) startTicks = XPerfCounter();
  const uint32_t status = XEventWaitNs(event, ns);
  if (status == X_WAIT_OBJECT_0) return status;
  // The coarse wait ends early or late by the scheduler's grain; the spin makes the end exact.
  uint64_t now;
  do {
    now = XPerfCounter();
  } while (now - startTicks < spinTicks);
  if (finalTicks != nullptr) *finalTicks = now;
  return status;
}

uint32_t XEventWaitPreciseShort(XHandle event, uint64_t ns, uint64_t spinTicks) {
  return XEventWaitPrecise(event, ns, spinTicks, 0, nullptr);
}
