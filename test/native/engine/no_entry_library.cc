// A loadable library that is not an engine: it lacks DllGetClassObject.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int NotAnEngine() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) int NotAnEngine() { return 1; }
#endif
