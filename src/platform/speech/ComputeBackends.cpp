/*
 * Loads ggml's CPU backend modules. load runs once per process: it installs the engine log and
 * then, unless a CPU device is already registered, looks for a libggml-cpu*.so, first beside the
 * executable and then beside the loaded ggml library, and loads every backend from the first
 * folder that holds one. cpuFeatures asks the CPU backend's optional feature function for a
 * space-separated list, which hasMatrixTiles searches.
 */
#include "platform/speech/ComputeBackends.h"

#include "platform/speech/EngineLog.h"

#include <ggml-backend.h>

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

fs::path programFolder() {
    std::error_code error;
    // /proc/self/exe is Linux's link to the running executable; on error an empty path is
    // returned, which holdsCpuModule rejects.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program.parent_path();
}

fs::path ggmlFolder() {
    Dl_info info{};
    // dladdr on a ggml function gives the path of the shared object that contains it.
    if (dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return fs::path(info.dli_fname).parent_path();
}

bool holdsCpuModule(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error))
        return false;
    // A name such as "libggml-cpu-haswell.so" matches; a versioned "libggml-cpu.so.1" does not,
    // since its extension is ".1".
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("libggml-cpu") && entry.path().extension() == ".so")
            return true;
    }
    return false;
}

bool cpuLoaded() {
    return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr;
}

}  // namespace

namespace ComputeBackends {

void load() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The loader's own notes go through the engines' log like theirs (warnings only).
        EngineLog::install();
        // A CPU device that is already present, for example one added by loadModule, leaves load
        // with nothing to do.
        if (cpuLoaded())
            return;
        for (const fs::path& folder : {programFolder(), ggmlFolder()}) {
            if (holdsCpuModule(folder)) {
                // Loads every backend found in that folder, not only the CPU ones.
                ggml_backend_load_all_from_path(folder.c_str());
                return;
            }
        }
    });
}

bool loadModule(const std::string& path) {
    // True only when the file loads and a CPU device is registered afterwards.
    return ggml_backend_load(path.c_str()) != nullptr && cpuLoaded();
}

std::string cpuFeatures() {
    ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (cpu == nullptr)
        return {};
    ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(cpu);
    // The feature function is looked up by name; a backend without it yields an empty list.
    auto features = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
    std::string out;
    for (ggml_backend_feature* f = features != nullptr ? features(reg) : nullptr; f != nullptr && f->name != nullptr;
         ++f) {
        if (!out.empty())
            out += ' ';
        out += f->name;
        // A value of "1" is left out, so the result reads "AVX2 FMA" rather than "AVX2=1 FMA=1";
        // any other value is appended after "=".
        if (std::string(f->value) != "1")
            out += std::string("=") + f->value;
    }
    return out;
}

bool hasMatrixTiles() {
    // Padding with spaces lets " AMX_INT8 " match a whole entry, first and last included; an entry
    // written "AMX_INT8=value" does not match.
    const std::string features = ' ' + cpuFeatures() + ' ';
    return features.find(" AMX_INT8 ") != std::string::npos;
}

}  // namespace ComputeBackends
