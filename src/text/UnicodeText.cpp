#include "text/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <memory>

namespace UnicodeText {

std::vector<qsizetype> characterBoundaries(const QString& text) {
    std::vector<qsizetype> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // ICU without its break data: fall back to code points so counts stay sane.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!text.at(i).isLowSurrogate() || i == 0 || !text.at(i - 1).isHighSurrogate())
                out.push_back(i);
        }
        out.push_back(text.size());
        return out;
    }
    const icu::UnicodeString u = toIcu(text);
    it->setText(u);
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

}  // namespace UnicodeText
