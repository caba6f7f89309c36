/*
 * Builds the fonts, text colours, footnote labels and application icon that the forms share.
 * font() starts from the system's general font, swaps in the first installed rounded family from a
 * fixed list when asked, then sets pixel size and weight; the named text styles are thin wrappers
 * over it. setTextColor writes one colour into several palette roles, footnoteLabel pairs it with
 * the footnote font, appIcon rasterises the bundled SVG, and literal escapes ampersands.
 */
#include "interface/Look.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QWidget>

namespace Look {

QFont font(int pixelSize, QFont::Weight weight, bool rounded) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (rounded) {
        // Rounded faces seen on Linux desktops; the system font when none is installed.
        for (const char* family : {"Nunito", "Varela Round", "M PLUS Rounded 1c"}) {
            if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
                f.setFamily(QString::fromLatin1(family));
                break;
            }
        }
    }
    // Size and weight are set after any family swap, so a rounded face still gets them;
    // setPixelSize replaces whatever point size the system font carried.
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont body() {
    return font(13);
}
QFont headline() {
    return font(13, QFont::Bold);
}
QFont title2() {
    return font(17);
}
QFont subheadline() {
    return font(11);
}
QFont footnote() {
    return font(10);
}
QFont caption() {
    return font(10);
}

QColor label() {
    return QColor(0x1d, 0x1d, 0x1f);
}
QColor secondary() {
    return QColor(60, 60, 67, 153);
}
QColor accent() {
    return QColor(0x00, 0x7a, 0xff);
}
QColor destructive() {
    return QColor(0xff, 0x3b, 0x30);
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // WindowText serves labels, Text serves editable text and ButtonText serves buttons and check
    // boxes, so one call colours any of the widgets the forms pass in.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* footnoteLabel(const QString& text, QWidget* parent) {
    auto* note = new QLabel(text, parent);
    note->setFont(footnote());
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    setTextColor(note, secondary());
    return note;
}

QPixmap appIcon(int size, qreal devicePixelRatio) {
    QSvgRenderer renderer(QStringLiteral(":/zuvo/icons/zuvo.svg"));
    // The pixmap is built in device pixels and then tagged with the ratio: size 56 at ratio 2.0
    // gives 112×112 pixels that lay out as 56×56.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QString literal(const QString& text) {
    // The argument is copied before replacing, so the caller's string is untouched; "R&D" becomes
    // "R&&D", which Qt shows as "R&D".
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace Look
