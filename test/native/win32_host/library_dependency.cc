// A library that another library of the test links against.
extern "C" __declspec(dllexport) int DependencyAnswer() { return 42; }
