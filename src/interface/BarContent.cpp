/*
 * Holds the floating button's fixed content (loading lines, brand colours, fonts) and the pure
 * numbers derived from time and microphone level: bar heights, the glow angle and which loading
 * line shows at what opacity. loadingFont keeps static state between calls so the fitting runs
 * only when the interface font changes. Text fitting is layered: wrap lays text out, lineCount
 * counts the lines wrap made, and headTruncated searches with lineCount for the shortest cut.
 */
#include "interface/BarContent.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace BarContent {

const std::array<QString, 3>& loadingLines() {
    static const std::array<QString, 3> lines = {
        QStringLiteral("Carregando o modelo de voz…"),
        QStringLiteral("Na primeira vez, baixa cerca de 630 MB…"),
        QStringLiteral("Tudo roda no seu computador…"),
    };
    return lines;
}

QColor cyan() {
    return {50, 173, 230};
}
QColor blue() {
    return {0, 122, 255};
}
QColor purple() {
    return {175, 82, 222};
}
std::array<QColor, 3> brand() {
    return {cyan(), blue(), purple()};
}

// Example: alpha 0.8 at opacity 1.3 gives 1.04, which is clamped to 1.
QColor faded(QColor colour, double opacity) {
    // Springs overshoot their target, so an animated opacity may pass 1 for a moment.
    colour.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
    return colour;
}

QFont systemFont(double size, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(qRound(size));
    f.setWeight(weight);
    return f;
}

QFont bubbleFont() {
    return systemFont(13);
}
QFont labelFont() {
    return systemFont(12, QFont::Medium);
}
QFont badgeFont() {
    return systemFont(10, QFont::Bold);
}

// Keyed on the label font: while it equals the cached base, the fitted copy is returned unchanged.
// Otherwise the size drops one pixel at a time until the widest line fits loadingLabelWidth or the
// size reaches 9.
QFont loadingFont() {
    // Measured once per interface font: the label is drawn at every frame while loading.
    static QFont base;
    static QFont fitted;
    const QFont label = labelFont();
    if (label == base)
        return fitted;
    base = label;
    fitted = label;
    const auto widest = [](const QFont& f) {
        const QFontMetricsF metrics(f);
        double w = metrics.horizontalAdvance(preparingLine);
        for (const QString& line : loadingLines())
            w = std::max(w, metrics.horizontalAdvance(line));
        return w;
    };
    while (fitted.pixelSize() > 9 && widest(fitted) > Size::loadingLabelWidth)
        fitted.setPixelSize(fitted.pixelSize() - 1);
    return fitted;
}

// Example: index 3 (weight 1.0) at level 0.5 gives 0.5 × 20 × 1.0 + 4 = 14. The at() call throws
// for an index outside 0 to 8.
double barHeight(int index, float level) {
    return static_cast<double>(level) * 20 * levelWeights.at(static_cast<std::size_t>(index)) + 4;
}

// |sin| runs from 0 to 1, so heights run from 5 to 18; each bar is 0.65 rad behind the previous
// one, which makes the wave travel.
double loadingBarHeight(int index, double t) {
    return std::abs(std::sin(2.4 * t + 0.65 * index)) * 13 + 5;
}

// 80 degrees per second makes one full turn in 360 / 80 = 4.5 s.
double glowAngle(double t) {
    return std::fmod(80 * t, 360.0);
}

namespace {
double fade(double p) {
    if (p < 0.14)
        return p / 0.14;
    if (p <= 0.86)
        return 1;
    return (1 - p) / 0.14;
}
}  // namespace

LoadingLabel loadingLabel(double elapsed) {
    if (!(elapsed >= 0))  // also not a number
        return {preparingLine, 0};
    // Capping p at 0.5 keeps the opening line fading in and holding, never fading out: at 0.35 s,
    // p = 0.07 and the opacity is 0.5.
    if (elapsed < 5)
        return {preparingLine, fade(std::min(elapsed / 5, 0.5))};
    const double k = (elapsed - 5) / 3.6;
    const double whole = std::floor(k);
    const auto line = static_cast<std::size_t>(std::fmod(whole, 3.0));
    return {loadingLines().at(line), fade(k - whole)};
}

QString badgeText(const QString& output) {
    if (output == QLatin1String("same"))
        return {};
    return QStringLiteral("→ ") + output.toUpper();
}

namespace {
QTextOption wrapping() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}
}  // namespace

double wrap(QTextLayout& layout, double width) {
    QString text = layout.text();
    // QTextLayout does not break at a plain line feed, but it does break at a line separator.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(text);
    layout.setTextOption(wrapping());
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int lineCount(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    wrap(layout, width);
    return std::max(layout.lineCount(), 1);
}

QString headTruncated(const QString& text, const QFont& font, double width, int maxLines) {
    if (lineCount(text, font, width) <= maxLines)
        return text;
    // Cut only between user-perceived characters.
    std::vector<int> cuts;
    // The boundaries found lie after position 0 and end at the text's length, so the last cut
    // leaves only the ellipsis. The binary search relies on a shorter remainder never taking more
    // lines.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        cuts.push_back(static_cast<int>(at));
    const QString ellipsis = QStringLiteral("…");
    // Smallest cut whose remainder, after the ellipsis, fits; the empty remainder always does.
    std::size_t lo = 0, hi = cuts.size() - 1;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (lineCount(ellipsis + text.mid(cuts[mid]), font, width) <= maxLines)
            hi = mid;
        else
            lo = mid + 1;
    }
    return ellipsis + text.mid(cuts[lo]);
}

}  // namespace BarContent
