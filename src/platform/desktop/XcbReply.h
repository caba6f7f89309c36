#pragma once

#include <cstdlib>
#include <memory>

// An XCB reply, freed with free() as libxcb requires.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value) {
    return Reply<T>(value, &std::free);
}
