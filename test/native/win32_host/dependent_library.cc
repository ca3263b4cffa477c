// A library that loads only where its dependency is found: beside it.
extern "C" __declspec(dllimport) int DependencyAnswer();
extern "C" __declspec(dllexport) int DependentAnswer() { return DependencyAnswer() + 1; }
