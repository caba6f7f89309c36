/*
 * Splits text into user-perceived characters with ICU's root-locale character break iterator, and
 * provides locale-free lower-casing and a fold that ignores case and diacritics.
 */
#include "text/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <memory>

namespace UnicodeText {

std::vector<qsizetype> characterBoundaries(const QString& text) {
    std::vector<qsizetype> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // ICU without its break data: fall back to code points so counts stay sane.
        for (qsizetype i = 0; i < text.size(); ++i) {
            // In the fallback, a low surrogate that follows a high one gets no boundary. For
            // example, "a" followed by one astral code point (3 units) gives the boundaries 0, 1
            // and 3.
            if (!text.at(i).isLowSurrogate() || i == 0 || !text.at(i - 1).isHighSurrogate())
                out.push_back(i);
        }
        out.push_back(text.size());
        return out;
    }
    const icu::UnicodeString u = toIcu(text);
    it->setText(u);
    // first() is 0 and the last boundary is the text length, so there is always one entry more
    // than there are characters.
    for (int32_t pos = it->first(); pos != icu::BreakIterator::DONE; pos = it->next())
        out.push_back(pos);
    return out;
}

qsizetype characterCount(const QString& text) {
    return static_cast<qsizetype>(characterBoundaries(text).size()) - 1;
}

QString lowercased(const QString& text) {
    icu::UnicodeString u = toIcu(text);
    u.toLower(icu::Locale::getRoot());
    return fromIcu(u);
}

icu::UnicodeString foldedWithoutMarks(QStringView text) {
    icu::UnicodeString folded = toIcu(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If the normalizers are unavailable, only the case is folded and the marks stay.
    if (U_FAILURE(status))
        return folded;
    const icu::UnicodeString decomposed = nfd->normalize(folded, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Only Mn code points are dropped after decomposition, so "ã" becomes "a" plus U+0303 and
        // then "a". Spacing marks (Mc) stay.
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = nfc->normalize(bare, status);
    return U_FAILURE(status) ? bare : composed;
}

}  // namespace UnicodeText
