/*
 * Trims text at both ends by one of two character classes, walking inward from each end through
 * one shared helper.
 */
#include "text/Trim.h"

namespace Trim {
namespace {

template <typename Pred>
QString trimmed(const QString& text, Pred pred) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && pred(text.at(begin)))
        ++begin;
    // This loop stops at begin, so a text made only of trimmed characters gives an empty string.
    while (end > begin && pred(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(QChar c) {
    const char16_t u = c.unicode();
    // U+0009..U+000D are tab, line feed, vertical tab, form feed and carriage return; U+0085 is
    // next line.
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85)
        return true;
    const auto category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

QString spacesAndTabs(const QString& text) {
    return trimmed(text, isSpaceOrTab);
}

QString whitespaceAndNewlines(const QString& text) {
    return trimmed(text, isWhitespaceOrNewline);
}

}  // namespace Trim
