#pragma once

#include <QString>

#include <optional>

// Stored texts called up by dictating their trigger phrase.
namespace Snippets {

// Lower-case, without diacritics, only letters, marks and numbers, single spaces between
// words and none at either end.
QString normalize(const QString& text);

// The expansion of the first snippet whose trigger equals the whole transcript once both are
// normalised, with each backslash-n turned into a line feed; nothing when none matches.
// Reads the snippet list from the settings at every call.
std::optional<QString> match(const QString& transcript);

}  // namespace Snippets
