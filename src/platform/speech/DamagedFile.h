#pragma once

#include "platform/base/Result.h"

#include <QString>

// Where a model file that failed goes: moved out of the way, never deleted, since what sits
// under the model's name may not be ours.
namespace DamagedFile {

// Moves the entry at `path` (a file, a folder, a link) to "<path>.damaged". An earlier file
// there gives way to the newer one, so at most one damaged model takes disk space; a folder
// there is never deleted, and the entry goes to "<path>.damaged-2" (and so on) instead.
// Returns where the entry went. Blocking.
Result<QString> moveAside(const QString& path);

}  // namespace DamagedFile
