#pragma once

#include "support/SmallFileSystem.h"

#include <QString>

#include <optional>

// States of the runtime folder that must not hide a running copy from a later one.
namespace RuntimeFolderStates {

enum class Trouble {
    lockIsAFolder,            // a folder stands where the lock file belongs
    secondWithoutRuntimeDir,  // the later copy has no XDG_RUNTIME_DIR (the caller removes it)
    readOnlyFolder,           // the folder is a file system mounted read-only
};

struct Case {
    const char* name;
    Trouble trouble;
};

// The read-only folder comes last: where no file system can be mounted it skips the rest
// of the test.
inline constexpr Case cases[] = {
    {"a folder at the lock's place", Trouble::lockIsAFolder},
    {"a second copy without XDG_RUNTIME_DIR", Trouble::secondWithoutRuntimeDir},
    {"a read-only runtime folder", Trouble::readOnlyFolder},
};

// Makes `folder` a runtime folder, private to the user, in the state `trouble` asks for;
// `disk` keeps the read-only file system mounted over it. A mount that fails skips the test
// where mounting needs a root this process is not, and fails it as root. Callers go on only
// when the test has neither failed fatally nor been skipped.
void prepare(const QString& folder, Trouble trouble, std::optional<SmallFileSystem>& disk);

}  // namespace RuntimeFolderStates
