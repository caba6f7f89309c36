#pragma once

#include <QString>

// Turning a raw transcript into the text that is pasted. These functions need no language
// model; they never fail, keep no state and may run on any thread.
namespace Cleaner {

// Rule cleanup: drops hesitation sounds and words repeated right after themselves, tidies
// the spaces before punctuation, trims and capitalises the first character.
QString rules(const QString& text);

// Rewrites whole words by the user's replacement pairs, case-insensitively, in list order.
// Reads the pairs from the settings at every call.
QString applyReplacements(const QString& text);

// Removes the answer labels and one pair of straight double quotes that a language model
// may wrap around its answer. Meant for Cleaner's own model-based cleanup and requests.
QString stripWrapping(const QString& answer);

}  // namespace Cleaner
