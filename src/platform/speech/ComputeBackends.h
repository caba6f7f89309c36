#pragma once

#include <string>

// The CPU code of the speech and language engines comes as loadable modules, one per
// instruction-set level, shipped beside the program; ggml scores them against this
// processor and keeps the best. Nothing runs on an engine before one is loaded.
namespace ComputeBackends {

// Loads the best CPU module, once per process: from the program's own folder, or, when
// that holds none (a program in the build tree), from the folder of the ggml library it
// runs with. Blocking, quick; any thread; later calls do nothing.
void load();

// Loads exactly this module file instead, for comparisons; call it before `load` and
// before any engine is opened. False when the file does not load as a CPU backend.
bool loadModule(const std::string& path);

// The features of the loaded CPU module ("AVX2 FMA LLAMAFILE OPENMP ..."), for reports;
// empty when none is loaded.
std::string cpuFeatures();

// True when the loaded CPU module multiplies matrices with AMX tiles (q8_0 and q4_0 weights
// among others, not q5_0).
bool hasMatrixTiles();

}  // namespace ComputeBackends
