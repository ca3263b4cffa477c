/*
 * Gives JavaScript two entry points to an engine library. One loads the library, looks up its
 * exported control functions by name, stores the pointers in a heap struct and returns an object
 * with one method per table entry. Each of those methods gets the struct back through its callback
 * data, converts its arguments and calls straight into the library. The other entry point goes
 * through the shared loader instead, makes a capture object and releases it again, reporting only
 * success or failure. The two paths share no state in this code, and the control methods exist
 * only on an object that a successful open returned.
 */
#include "test/hooks/test_engine_binding.h"

#include <string>

#include "bindings/binding_conventions.h"
#include "native/engine_loader.h"
#include "platform/x_platform.h"
#include "test/engine/test_engine_control.h"

namespace voice {
namespace {

// The engine library's path: `path` (UTF-8) when given, else the file beside the addon.
// Returns false when the path cannot be built.
bool EnginePath(const Napi::CallbackInfo& info, size_t index, XStringW* out) {
  // An explicit undefined counts as a missing argument, so the default path is used for it; null
  // does not, and goes on to the string conversion.
  if (info.Length() > index && !info[index].IsUndefined()) {
    XStringWSetUtf8(out, ArgUtf8(info, index).c_str());
    return out->data != nullptr;
  }
  XWChar buffer[X_MODULE_PATH_UNITS];
  XStringW file{};
  XStringWSetUtf8(&file, ENGINE_LIBRARY_FILE);
  // The result is held in a local so that the name string is freed on success and failure alike
  // before returning.
  bool ok =
      file.data != nullptr && XModuleRelativePath(file.data, buffer, X_MODULE_PATH_UNITS) == 1;
  XStringWFree(&file);
  if (ok) XStringWInit(out, buffer);
  return ok;
}

// The control functions of one loaded test engine library; the library stays loaded for
// the life of the process, as the native objects' own loads of it may.
struct TestEngineControl {
  // The pointers are usable only after ResolveAll has returned true, and only while the library is
  // loaded.
  TestEngine_ResetFn reset;
  TestEngine_SetResultFn set_result;
  TestEngine_SetResultTimesFn set_result_times;
  TestEngine_ClearResultFn clear_result;
  TestEngine_JournalFn journal;
  TestEngine_ClearJournalFn clear_journal;
  TestEngine_LiveObjectsFn live_objects;
  TestEngine_LatestObjectFn latest_object;
  TestEngine_PushPcmFn push_pcm;
  TestEngine_PushDeviceEventFn push_device_event;
  TestEngine_PushPlayEndFn push_play_end;
  TestEngine_PushRenderEventFn push_render_event;
  TestEngine_FlushFn flush;
  TestEngine_SetWaveBufferFn set_wave_buffer;
  TestEngine_SetPositionFn set_position;
  TestEngine_SetDurationFn set_duration;
  TestEngine_HoldFn hold;
  TestEngine_WaitHeldFn wait_held;
  TestEngine_ReleaseFn release;
};

// Fn is deduced from the field passed in, and the cast checks nothing: the export's real signature
// must match the field's type, or the call goes wrong at run time rather than at compile time.
template <class Fn>
bool Resolve(XHandle module, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(XGetProcAddress(module, name));
  return *out != nullptr;
}

bool ResolveAll(XHandle module, TestEngineControl* c) {
  // The chain stops at the first missing export, leaving the later fields as they were. A new
  // control function needs a field, a line here and a table entry.
  return Resolve(module, "TestEngine_Reset", &c->reset) &&
         Resolve(module, "TestEngine_SetResult", &c->set_result) &&
         Resolve(module, "TestEngine_SetResultTimes", &c->set_result_times) &&
         Resolve(module, "TestEngine_ClearResult", &c->clear_result) &&
         Resolve(module, "TestEngine_Journal", &c->journal) &&
         Resolve(module, "TestEngine_ClearJournal", &c->clear_journal) &&
         Resolve(module, "TestEngine_LiveObjects", &c->live_objects) &&
         Resolve(module, "TestEngine_LatestObject", &c->latest_object) &&
         Resolve(module, "TestEngine_PushPcm", &c->push_pcm) &&
         Resolve(module, "TestEngine_PushDeviceEvent", &c->push_device_event) &&
         Resolve(module, "TestEngine_PushPlayEnd", &c->push_play_end) &&
         Resolve(module, "TestEngine_PushRenderEvent", &c->push_render_event) &&
         Resolve(module, "TestEngine_Flush", &c->flush) &&
         Resolve(module, "TestEngine_SetWaveBuffer", &c->set_wave_buffer) &&
         Resolve(module, "TestEngine_SetPosition", &c->set_position) &&
         Resolve(module, "TestEngine_SetDuration", &c->set_duration) &&
         Resolve(module, "TestEngine_Hold", &c->hold) &&
         Resolve(module, "TestEngine_WaitHeld", &c->wait_held) &&
         Resolve(module, "TestEngine_Release", &c->release);
}

// Valid only inside callbacks created with the struct as their data pointer, as the loop in
// OpenTestEngine does; in any other callback the cast would read something else.
const TestEngineControl& Control(const Napi::CallbackInfo& info) {
  return *static_cast<const TestEngineControl*>(info.Data());
}

// A double holds every 32-bit integer exactly, signed or unsigned, so counts and results of that
// width reach JavaScript unchanged.
Napi::Value Number(const Napi::CallbackInfo& info, double value) {
  return Napi::Number::New(info.Env(), value);
}

// Bytes of a Buffer or Uint8Array argument.
Napi::Uint8Array Bytes(const Napi::CallbackInfo& info, size_t index) {
  if (!info[index].IsTypedArray()) ThrowBindingError(info.Env(), "expected a Uint8Array");
  return info[index].As<Napi::Uint8Array>();
}

using Method = Napi::Value (*)(const Napi::CallbackInfo&);

// The lambdas capture nothing, which is what lets them convert to plain function pointers;
// whatever they need must come through the callback info.
const struct {
  const char* name;
  Method method;
} kControlMethods[] = {
    {"reset",
     [](const Napi::CallbackInfo& info) {
       Control(info).reset();
       return info.Env().Undefined();
     }},
    {"setResult",
     [](const Napi::CallbackInfo& info) {
       Control(info).set_result(ArgUtf8(info, 0).c_str(), static_cast<int32_t>(ArgDouble(info, 1)));
       return info.Env().Undefined();
     }},
    {"setResultTimes",
     [](const Napi::CallbackInfo& info) {
       Control(info).set_result_times(ArgUtf8(info, 0).c_str(),
                                      static_cast<int32_t>(ArgDouble(info, 1)), ArgInt32(info, 2));
       return info.Env().Undefined();
     }},
    {"clearResult",
     [](const Napi::CallbackInfo& info) {
       Control(info).clear_result(ArgUtf8(info, 0).c_str());
       return info.Env().Undefined();
     }},
    {"journal",
     [](const Napi::CallbackInfo& info) {
       // The first call, with no buffer, only asks for the length. The second gets one byte more
       // for the terminator, which the resize then drops: a 5-byte journal uses a 6-byte buffer
       // and ends as a 5-byte string.
       uint32_t size = Control(info).journal(nullptr, 0);
       std::string text(size + 1, '\0');
       Control(info).journal(&text[0], size + 1);
       text.resize(size);
       return Napi::String::New(info.Env(), text).As<Napi::Value>();
     }},
    {"clearJournal",
     [](const Napi::CallbackInfo& info) {
       Control(info).clear_journal();
       return info.Env().Undefined();
     }},
    {"liveObjects",
     [](const Napi::CallbackInfo& info) {
       return Number(info, Control(info).live_objects(ArgInt32(info, 0)));
     }},
    {"latestObject",
     [](const Napi::CallbackInfo& info) {
       return Number(info, Control(info).latest_object(ArgInt32(info, 0)));
     }},
    {"pushPcm",
     [](const Napi::CallbackInfo& info) {
       Napi::Uint8Array bytes = Bytes(info, 1);
       // Both trailing arguments are optional and become 0 when left out. The first is read as 64
       // bits, though a JavaScript number is exact only up to 2^53.
       int64_t a = info.Length() > 2 ? info[2].As<Napi::Number>().Int64Value() : 0;
       int32_t b = info.Length() > 3 ? ArgInt32(info, 3) : 0;
       return Number(info, Control(info).push_pcm(ArgInt32(info, 0), bytes.Data(),
                                                  static_cast<uint32_t>(bytes.ByteLength()), a, b));
     }},
    {"pushDeviceEvent",
     [](const Napi::CallbackInfo& info) {
       return Number(info, Control(info).push_device_event(ArgInt32(info, 0), ArgInt32(info, 1),
                                                           ArgInt32(info, 2)));
     }},
    {"pushPlayEnd",
     [](const Napi::CallbackInfo& info) {
       return Number(info, Control(info).push_play_end(ArgInt32(info, 0)));
     }},
    {"pushRenderEvent",
     [](const Napi::CallbackInfo& info) {
       // Reading through a double lets values above 2147483647, up to 4294967295, arrive intact,
       // which an int32_t could not hold.
       return Number(info, Control(info).push_render_event(
                               ArgInt32(info, 0), static_cast<uint32_t>(ArgDouble(info, 1))));
     }},
    {"flush",
     [](const Napi::CallbackInfo& info) {
       Control(info).flush();
       return info.Env().Undefined();
     }},
    {"setWaveBuffer",
     [](const Napi::CallbackInfo& info) {
       // With null the size comes from the second argument, so a script can pair a null buffer
       // with a nonzero size. With an array the size is its own byte length and the second
       // argument is not read.
       if (info[0].IsNull()) {
         Control(info).set_wave_buffer(nullptr, static_cast<uint32_t>(ArgDouble(info, 1)));
       } else {
         Napi::Uint8Array bytes = Bytes(info, 0);
         Control(info).set_wave_buffer(bytes.Data(), static_cast<uint32_t>(bytes.ByteLength()));
       }
       return info.Env().Undefined();
     }},
    {"setPosition",
     [](const Napi::CallbackInfo& info) {
       Control(info).set_position(ArgInt32(info, 0));
       return info.Env().Undefined();
     }},
    {"setDuration",
     [](const Napi::CallbackInfo& info) {
       Control(info).set_duration(ArgInt32(info, 0));
       return info.Env().Undefined();
     }},
    // hold(op), waitHeld(op, timeoutMs) -> calls held now, release(op).
    {"hold",
     [](const Napi::CallbackInfo& info) {
       // The converted string is a temporary that lasts until the end of this statement, so the
       // pointer is good only during the call.
       Control(info).hold(ArgUtf8(info, 0).c_str());
       return info.Env().Undefined();
     }},
    {"waitHeld",
     [](const Napi::CallbackInfo& info) {
       // The cast wraps a negative timeout: -1 becomes 4294967295 milliseconds.
       return Number(info, Control(info).wait_held(ArgUtf8(info, 0).c_str(),
                                                   static_cast<uint32_t>(ArgInt32(info, 1))));
     }},
    {"release",
     [](const Napi::CallbackInfo& info) {
       Control(info).release(ArgUtf8(info, 0).c_str());
       return info.Env().Undefined();
     }},
};

// openTestEngine([path]): loads the test engine library and returns its control object.
Napi::Value OpenTestEngine(const Napi::CallbackInfo& info) {
  // Starts zeroed because it is freed below even when EnginePath fails before filling it.
  XStringW path{};
  bool have_path = EnginePath(info, 0, &path);
  XHandle module = have_path ? XLoadLibrary(path.data) : nullptr;
  XStringWFree(&path);
  if (module == nullptr)
    ThrowBindingError(info.Env(), "the test engine library could not be loaded");
  auto* control = new TestEngineControl();
  if (!ResolveAll(module, control)) {
    // The struct and the library are given back before the throw, since nothing after it runs. On
    // success the module handle is deliberately not freed, as the stored pointers lead into its
    // code.
    delete control;
    XFreeLibrary(&module);
    ThrowBindingError(info.Env(), "the library is not the test engine");
  }
  Napi::Object object = Napi::Object::New(info.Env());
  for (const auto& m : kControlMethods) {
    object.Set(m.name, Napi::Function::New(info.Env(), m.method, m.name, control));
  }
  // From here the object owns the struct, which the finalizer deletes once the object is
  // collected; the functions only borrow it.
  object.AddFinalizer([](Napi::Env, TestEngineControl* c) { delete c; }, control);
  return object;
}

// probeEngine(tag[, path]): the shared loading sequence and a capture object, logged under
// `tag`, then everything released again. True when the capture object was made.
Napi::Value ProbeEngine(const Napi::CallbackInfo& info) {
  std::string tag = ArgUtf8(info, 0);
  XHandle module = nullptr;
  // These start null because the release steps below also run when loading stops partway.
  IClassFactory* factory = nullptr;
  IEngineCapture* capture = nullptr;
  bool ok;
  if (info.Length() > 1 && !info[1].IsUndefined()) {
    XStringW path{};
    XStringWSetUtf8(&path, ArgUtf8(info, 1).c_str());
    ok = path.data != nullptr && LoadEngineFactoryFrom(tag.c_str(), path.data, &module, &factory);
    XStringWFree(&path);
  } else {
    ok = LoadEngineFactory(tag.c_str(), &module, &factory);
  }
  // Creation is skipped when loading failed, so no null factory is passed on and the capture
  // pointer stays null.
  ok = ok && CreateEngineCapture(tag.c_str(), factory, &capture);
  // The capture goes before the factory and module, because its Release runs code inside the
  // library.
  if (capture != nullptr) capture->Release();
  ReleaseEngineFactory(&module, &factory);
  return Napi::Boolean::New(info.Env(), ok);
}

}  // namespace

void RegisterTestEngineHooks(Napi::Env env, Napi::Object hooks) {
  DefineFunctions(env, hooks, {{"openTestEngine", OpenTestEngine}, {"probeEngine", ProbeEngine}});
}

}  // namespace voice
