// The string buffers driven by a fuzzed sequence of operations on two narrow and two wide
// values, each against a model (no buffer, or its text). After every operation each value
// must hold its model's text, with the terminator in place and room for it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/x_platform.h"

namespace {

// Aborts instead of using assert, so a broken invariant stops the run in an NDEBUG build too, and
// libFuzzer keeps the input that caused it.
void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "invariant failed: %s\n", what);
  abort();
}

// The narrow and the wide side: the value type, its element and the functions.
struct Narrow {
  using S = XStringA;
  using C = char;
  using Text = std::string;
  // Constant function pointers under the same names on both sides let Step and Verify be written
  // once, as T::Init or T::Erase; an operation added here needs its counterpart in Wide.
  static constexpr auto Init = XStringAInit;
  static constexpr auto InitN = XStringAInitN;
  static constexpr auto InitCopy = XStringAInitCopy;
  static constexpr auto Append = XStringAAppend;
  static constexpr auto Find = XStringAFind;
  static constexpr auto Erase = XStringAErase;
  static constexpr auto Resize = XStringAResize;
  static constexpr auto Upper = XStringAUpper;
  static constexpr auto Detach = XStringADetach;
  static constexpr auto Equals = XStringAEquals;
  static constexpr auto EqualsString = XStringAEqualsString;
  static constexpr auto Free = XStringAFree;
  static constexpr auto Length = XStringALength;
  static constexpr auto Size = XStringASize;
  // Size is in bytes, terminator included: 3 chars give 4.
  static uint32_t SizeFor(uint32_t length) { return length + 1; }
};

struct Wide {
  using S = XStringW;
  using C = XWChar;
  using Text = std::basic_string<XWChar>;
  static constexpr auto Init = XStringWInit;
  static constexpr auto InitN = XStringWInitN;
  static constexpr auto InitCopy = XStringWInitCopy;
  static constexpr auto Append = XStringWAppend;
  static constexpr auto Find = XStringWFind;
  static constexpr auto Erase = XStringWErase;
  static constexpr auto Resize = XStringWResize;
  static constexpr auto Upper = XStringWUpper;
  static constexpr auto Detach = XStringWDetach;
  static constexpr auto Equals = XStringWEquals;
  static constexpr auto EqualsString = XStringWEqualsString;
  static constexpr auto Free = XStringWFree;
  static constexpr auto Length = XStringWLength;
  static constexpr auto Size = XStringWSize;
  // Two bytes a unit and two for the terminator: 3 units give 8.
  static uint32_t SizeFor(uint32_t length) { return 2 * length + 2; }
};

constexpr uint32_t kMaxAppendLength = 4096;

// An absent model and an empty text are different states: the first demands a null buffer, the
// second a buffer that holds just the terminator.
template <class T>
struct Slot {
  typename T::S value = {};
  std::optional<typename T::Text> model;  // empty: no buffer
};

// A text of up to 40 elements with no NUL (a NUL-terminated argument).
template <class T>
typename T::Text TakeText(FuzzedDataProvider& in) {
  typename T::Text text(in.ConsumeIntegralInRange<size_t>(0, 40), 0);
  for (auto& c : text) {
    // The zero test must follow the cast: a drawn 0x0100 is not zero, but cut to a char it is.
    c = static_cast<typename T::C>(in.ConsumeIntegral<uint16_t>());
    if (c == 0) c = 'a';
  }
  return text;
}

// Goes by the stored length, so NULs inside the text are kept. Callers first make sure that the
// value has a buffer.
template <class T>
typename T::Text TextOf(const typename T::S& s) {
  return typename T::Text(s.data, s.length);
}

template <class T>
void Verify(const Slot<T>& slot) {
  const typename T::S& s = slot.value;
  Check(T::Length(&s) == s.length, "Length reports the length");
  // Holds without a buffer too: length 0 still counts as 1 byte narrow or 2 bytes wide.
  Check(T::Size(&s) == T::SizeFor(s.length), "Size counts the terminator");
  if (!slot.model) {
    Check(s.data == nullptr && s.length == 0 && s.capacity == 0, "no buffer is all zero");
    return;
  }
  Check(s.data != nullptr, "a value with text has a buffer");
  // Checked before the terminator is read, since data[length] lies inside the buffer only if
  // capacity is at least length + 1.
  Check(s.capacity > s.length, "capacity has room for the terminator");
  Check(s.data[s.length] == 0, "the text is NUL-terminated");
  Check(TextOf<T>(s) == *slot.model, "the value holds its model's text");
}

template <class T>
void Step(FuzzedDataProvider& in, Slot<T>* slots) {
  // Both draws may pick the same slot, so the operations on two values also run with a value as
  // its own argument.
  Slot<T>& a = slots[in.ConsumeBool()];
  Slot<T>& b = slots[in.ConsumeBool()];
  switch (in.ConsumeIntegralInRange(0, 11)) {
    case 0: {
      T::Free(&a.value);
      typename T::Text text = TakeText<T>(in);
      T::Init(&a.value, text.c_str());
      a.model = text;
      break;
    }
    case 1: {
      // Elements after the text: InitN must copy only `length` of them, NULs included.
      T::Free(&a.value);
      typename T::Text text = TakeText<T>(in);
      if (!text.empty()) text[in.ConsumeIntegralInRange<size_t>(0, text.size() - 1)] = 0;
      // No terminator is written after the copy, so InitN has to go by the count and add its own,
      // which Verify then looks for. The extra byte keeps the allocation above zero bytes for an
      // empty text.
      typename T::C* exact =
          static_cast<typename T::C*>(malloc(text.size() * sizeof(typename T::C) + 1));
      std::copy(text.begin(), text.end(), exact);
      T::InitN(&a.value, exact, static_cast<uint32_t>(text.size()));
      free(exact);
      a.model = text;
      break;
    }
    case 2:
      // With one slot as both source and target, Free would destroy the text before it could be
      // copied.
      if (&a == &b) break;
      T::Free(&a.value);
      T::InitCopy(&a.value, &b.value);
      a.model = b.model;
      break;
    case 3: {
      typename T::Text text = TakeText<T>(in);
      T::Append(&a.value, text.c_str());
      // Appending to a value without a buffer must create one, even when the appended text is
      // empty.
      a.model = a.model.value_or(typename T::Text()) + text;
      break;
    }
    case 4: {
      // Appending a value's own text (or a part of it) to itself, growing or not. Repeated,
      // that doubles the length, so a long value is left alone.
      if (!b.model || a.value.length + b.value.length > kMaxAppendLength) break;
      const uint32_t from = in.ConsumeIntegralInRange<uint32_t>(0, b.value.length);
      // Taken before Append, which may change or move this very buffer when both slots are the
      // same. The c_str() cuts at the first NUL, as Append must: from "ab\0cd" at 1, only "b" is
      // added.
      const typename T::Text text = TextOf<T>(b.value).substr(from).c_str();
      T::Append(&a.value, b.value.data + from);
      a.model = a.model.value_or(typename T::Text()) + text;
      break;
    }
    case 5: {
      const typename T::Text needle = TakeText<T>(in).substr(0, in.ConsumeIntegralInRange(0, 3));
      // Reaches two past the end to try starts out of range. An empty needle is found at the start
      // itself, up to and including the length; beyond that, or without a buffer, the answer is
      // X_STRING_NPOS.
      const uint32_t start = in.ConsumeIntegralInRange<uint32_t>(0, a.value.length + 2);
      uint32_t expected = X_STRING_NPOS;
      if (a.model && start <= a.model->size()) {
        const size_t at = a.model->find(needle, start);
        if (at != T::Text::npos) expected = static_cast<uint32_t>(at);
      }
      Check(T::Find(&a.value, needle.c_str(), start) == expected, "Find gives the first match");
      break;
    }
    case 6: {
      const uint32_t position = in.ConsumeIntegralInRange<uint32_t>(0, a.value.length + 2);
      // Full-range counts include ones where position + count wraps in 32 bits. The erase must
      // still stop at the end of the text: "abcdef" at 4 with a huge count leaves "abcd".
      const uint32_t count = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                              : in.ConsumeIntegralInRange<uint32_t>(0, 8);
      const uint32_t length = T::Erase(&a.value, position, count);
      if (a.model && position < a.model->size() && count > 0) a.model->erase(position, count);
      Check(length == a.value.length, "Erase returns the new length");
      break;
    }
    case 7: {
      const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, 300);
      Check(T::Resize(&a.value, n) == n, "Resize returns the new length");
      // The old text is not kept: the result is n NULs, and n = 0 still leaves a buffer.
      a.model = typename T::Text(n, 0);
      break;
    }
    case 8:
      T::Upper(&a.value);
      if (a.model) {
        for (auto& c : *a.model) {
          // ASCII letters alone change, 'a' (97) to 'A' (65); other elements must stay as they
          // are.
          if (c >= 'a' && c <= 'z') c = static_cast<typename T::C>(c - ('a' - 'A'));
        }
      }
      break;
    case 9: {
      typename T::C* detached = T::Detach(&a.value);
      Check((detached != nullptr) == a.model.has_value(), "Detach hands out the buffer");
      // Detach passes ownership to the caller, so the buffer is released here, and the value must
      // be left with no buffer.
      free(detached);
      a.model.reset();
      break;
    }
    case 10: {
      // Random text would seldom match, so half the draws use the value's own. Cut at its first
      // NUL, it must compare unequal if more follows: "a\0b" is not "a".
      const bool same_text = in.ConsumeBool() && a.model;
      const typename T::Text text = same_text ? TextOf<T>(a.value).c_str() : TakeText<T>(in);
      Check(T::Equals(&a.value, text.c_str()) == (a.model && *a.model == text),
            "Equals compares with the text");
      // Two values without a buffer are not equal, not even a value to itself.
      Check(T::EqualsString(&a.value, &b.value) == (a.model && b.model && *a.model == *b.model),
            "EqualsString compares two texts");
      break;
    }
    default:
      T::Free(&a.value);
      a.model.reset();
      break;
  }
}

// Sets `to` from `from` in the other encoding, from a NUL-terminated text or from the value's
// whole length (NULs included). The converters have their own target, so the model is what
// they return.
template <class From, class To>
void ConvertSlot(bool whole, const Slot<From>& from, Slot<To>* to,
                 void (*set_whole)(typename To::S*, const typename From::S*),
                 void (*set_text)(typename To::S*, const typename From::C*),
                 void (*convert)(const typename From::C*, uint32_t, typename To::C**, uint32_t*)) {
  const typename From::Text source =
      from.model ? (whole ? *from.model : from.model->c_str()) : typename From::Text();
  // The target still holds its old text here, unlike in the Init cases, so the setters also run on
  // values that already own a buffer.
  if (whole) {
    set_whole(&to->value, &from.value);
  } else {
    set_text(&to->value, from.value.data);
  }
  typename To::C* data;
  uint32_t length;
  convert(source.data(), static_cast<uint32_t>(source.size()), &data, &length);
  to->model.reset();
  // The target ends without a buffer in two cases: the source had none, or the conversion failed,
  // as for a narrow text that is the single byte 0xFF.
  if (from.model && data != nullptr) to->model = typename To::Text(data, length);
  free(data);
}

void Convert(FuzzedDataProvider& in, Slot<Narrow>* narrow, Slot<Wide>* wide) {
  Slot<Narrow>& a = narrow[in.ConsumeBool()];
  Slot<Wide>& w = wide[in.ConsumeBool()];
  const bool whole = in.ConsumeBool();
  if (in.ConsumeBool()) {
    ConvertSlot<Narrow, Wide>(whole, a, &w, XStringWSetA, XStringWSetUtf8, XUtf8ToUtf16);
  } else {
    ConvertSlot<Wide, Narrow>(whole, w, &a, XStringASetW, XStringASetUtf16, XUtf16ToUtf8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Slot<Narrow> narrow[2];
  Slot<Wide> wide[2];
  // The step limit bounds the time one input can take, however long it is.
  for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        Step(in, narrow);
        break;
      case 1:
        Step(in, wide);
        break;
      default:
        Convert(in, narrow, wide);
        break;
    }
    // All four values are checked, not just the one operated on, so a change that leaks into
    // another value, say through a shared buffer, shows at the step that made it.
    for (const auto& s : narrow) Verify(s);
    for (const auto& s : wide) Verify(s);
  }
  for (auto& s : narrow) XStringAFree(&s.value);
  for (auto& s : wide) XStringWFree(&s.value);
  return 0;
}
