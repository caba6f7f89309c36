#pragma once

#include "text/Settings.h"

#include <QString>

#include <vector>

// Word replacements learnt from the user's correction of a dictation.
namespace Corrections {

// (dictated word, corrected word) for each changed position, at most `maxPairs`. Empty when
// the two texts do not have the same number of words.
std::vector<Settings::Pair> diff(const QString& dictated, const QString& corrected);
constexpr std::size_t maxPairs = 6;

// Merges the pairs into the "replacements" setting: a line for the same wrong word (any case)
// is replaced by a new line at the end. Writes nothing when `pairs` is empty.
void learn(const std::vector<Settings::Pair>& pairs);

}  // namespace Corrections
