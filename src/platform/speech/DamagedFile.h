#pragma once

#include "platform/base/Result.h"

#include <QString>

// Where a model file that failed goes: moved out of the way, never deleted, since what sits
// under the model's name may not be ours.
namespace DamagedFile {

// Moves the entry at `path` (a file, a folder, a link) to "<path>.damaged", or, when an
// earlier entry is kept there, to the first free one of "<path>.damaged-2", "-3" and on: a
// kept entry is never replaced, since it may be the user's only copy of a file that was
// blamed wrongly. Returns where the entry went. Blocking.
Result<QString> moveAside(const QString& path);

}  // namespace DamagedFile
