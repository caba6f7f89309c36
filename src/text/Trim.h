#pragma once

#include <QString>

// Trimming by the program's character classes.
namespace Trim {

// Space separators (Zs) and the horizontal tab.
bool isSpaceOrTab(QChar c);
// White space and line breaks: general category Z* plus U+0009..U+000D and U+0085.
bool isWhitespaceOrNewline(QChar c);

QString spacesAndTabs(const QString& text);
QString whitespaceAndNewlines(const QString& text);

}  // namespace Trim
