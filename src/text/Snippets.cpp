/*
 * Matches a dictated transcript against the snippet triggers in the settings, normalising both
 * sides the same way before comparing, and returns the expansion of the first match.
 */
#include "text/Snippets.h"

#include "text/Settings.h"
#include "text/UnicodeText.h"

#include <unicode/uchar.h>

namespace Snippets {
namespace {

bool isAlphanumeric(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

QString normalize(const QString& text) {
    const icu::UnicodeString folded = UnicodeText::foldedWithoutMarks(text);
    // Per scalar: anything that is not alphanumeric separates words.
    icu::UnicodeString out;
    // A separator only arms a space once a word has been written, and the space goes out just
    // before the next word, so leading, trailing and repeated separators leave none: "Hum, olá ,"
    // becomes "hum ola".
    bool pendingSpace = false;
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (!isAlphanumeric(c)) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out.append(UChar(u' '));
        pendingSpace = false;
        out.append(c);
    }
    return UnicodeText::fromIcu(out);
}

std::optional<QString> match(const QString& transcript) {
    const QString spoken = normalize(transcript);
    if (spoken.isEmpty())
        return std::nullopt;
    for (const auto& [trigger, expansion] : Settings::snippetPairs()) {
        if (normalize(trigger) == spoken) {
            QString text = expansion;
            // The two characters backslash and n in a stored expansion become a line feed.
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace Snippets
