#pragma once

#include <QString>
#include <QStringView>

#include <unicode/unistr.h>

#include <vector>

// Bridges between Qt strings and ICU, and the user-perceived characters (extended grapheme
// clusters) the text functions count by. Used inside the text layer's .cpp files, and by
// views that compare texts the way the text layer does.
namespace UnicodeText {

inline icu::UnicodeString toIcu(QStringView text) {
    return icu::UnicodeString(text.utf16(), static_cast<int32_t>(text.size()));
}

inline QString fromIcu(const icu::UnicodeString& text) {
    return QStringView(text.getBuffer(), text.length()).toString();
}

// UTF-16 offsets where each user-perceived character begins, plus the end of the text.
std::vector<qsizetype> characterBoundaries(const QString& text);

// Number of user-perceived characters.
qsizetype characterCount(const QString& text);

// Lower-case by the full Unicode mapping, independent of any locale.
QString lowercased(const QString& text);

// Case-folded without a locale, then without diacritics: decomposed, its non-spacing marks
// dropped ("ç" is "c" with a cedilla) and composed again. "Ação" and "ACAO" fold alike.
icu::UnicodeString foldedWithoutMarks(QStringView text);

}  // namespace UnicodeText
