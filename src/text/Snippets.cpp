#include "text/Snippets.h"

#include "text/Settings.h"
#include "text/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace Snippets {
namespace {

bool isAlphanumeric(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Case folding without a locale, then the diacritics removed: the text is decomposed, its
// non-spacing marks dropped and the rest composed again.
icu::UnicodeString fold(const QString& text) {
    icu::UnicodeString folded = UnicodeText::toIcu(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return folded;
    const icu::UnicodeString decomposed = nfd->normalize(folded, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = nfc->normalize(bare, status);
    return U_FAILURE(status) ? bare : composed;
}

}  // namespace

QString normalize(const QString& text) {
    const icu::UnicodeString folded = fold(text);
    // Per scalar: anything that is not alphanumeric separates words.
    icu::UnicodeString out;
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
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace Snippets
