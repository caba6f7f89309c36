#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <array>

class QTextLayout;

// The floating button's fixed content and the numbers derived from time and level. Pure
// functions, so the view, its tests and its screenshots share them.
namespace BarContent {

// Sizes in points (device-independent pixels).
namespace Size {
inline constexpr double spacing = 8;  // between the bubble and the pill, and between pill items
inline constexpr double bubbleWidth = 520, bubbleHPad = 14, bubbleVPad = 10, bubbleRadius = 14;
inline constexpr int bubbleLines = 5;
inline constexpr double idleBarWidth = 2.5, idleBarSpacing = 2.5;
inline constexpr double idleBarsWidth = 5 * idleBarWidth + 4 * idleBarSpacing;
inline constexpr double levelBarWidth = 3, levelBarSpacing = 3;
inline constexpr double levelBarsWidth = 9 * levelBarWidth + 8 * levelBarSpacing;
inline constexpr double dot = 8;
inline constexpr double gearGlyph = 13, gearPad = 6;
inline constexpr double spinner = 16;
inline constexpr double loadingBarWidth = 3, loadingBarSpacing = 3;
inline constexpr double loadingBarsFrame = 34, loadingSpacing = 10, loadingLabelWidth = 236;
}  // namespace Size

inline constexpr std::array<double, 5> idleBarHeights = {4, 7, 10, 7, 4};
inline constexpr std::array<double, 9> levelWeights = {0.45, 0.7, 0.9, 1.0, 0.8, 1.0, 0.9, 0.7, 0.45};

// Lines that take turns under the loading animation.
const std::array<QString, 3>& loadingLines();
inline const QString preparingLine = QStringLiteral("Preparando a voz…");
inline const QString writingText = QStringLiteral("Escrevendo…");
inline const QString pillTip = QStringLiteral("Clique para ditar. Arraste para mudar de lugar.");
inline const QString gearTip = QStringLiteral("Configurações do Zuvo");

// Named colours; `brand` is the loading gradient: cyan, blue, purple.
QColor cyan();
QColor blue();
QColor purple();
std::array<QColor, 3> brand();
// `colour` with its alpha multiplied by `opacity`.
QColor faded(QColor colour, double opacity);

// The interface font at `size` points (device-independent pixels) and `weight`.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
// The bubble's live text, the pill's one-line labels and the output badge.
QFont bubbleFont();
QFont labelFont();
QFont badgeFont();
// The label font, made smaller where this desktop's font is too wide for the loading lines
// to fit their frame whole (down to 9 points).
QFont loadingFont();

// Height of level bar `index` (0 to 8) at microphone level `level`; not clamped.
double barHeight(int index, float level);
// Height of loading bar `index` (0 to 5) at clock time `t` seconds: 5 to 18.
double loadingBarHeight(int index, double t);
// Start angle of the loading glow's ring, degrees clockwise: one turn every 4.5 s.
double glowAngle(double t);

struct LoadingLabel {
    QString text;
    double opacity = 0;
    friend bool operator==(const LoadingLabel&, const LoadingLabel&) = default;
};
// The label `elapsed` seconds after the model load began: "Preparando a voz…" fading in for
// the first 5 s, then the loading lines in turn, 3.6 s each, fading in and out.
LoadingLabel loadingLabel(double elapsed);

// "→ EN" style badge for the "output" setting; empty for "same".
QString badgeText(const QString& output);

// `text` as it fits in `maxLines` lines of `width`: whole, or with its beginning replaced by
// an ellipsis so the newest words stay visible. Line feeds break lines.
QString headTruncated(const QString& text, const QFont& font, double width, int maxLines);
// Lines `text` takes at `width` (at least 1).
int lineCount(const QString& text, const QFont& font, double width);
// Wraps `layout`'s text at `width`, lines stacked from y = 0; returns the height used.
double wrap(QTextLayout& layout, double width);

}  // namespace BarContent
