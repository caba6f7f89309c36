#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

// The shared look of the windows: text styles in logical pixels (one point of the layout is
// one pixel), the label colours and the application icon.
namespace Look {

// The system font at `pixelSize`. `rounded` asks for a rounded face where one is installed.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal, bool rounded = false);

// Text styles of the forms.
QFont body();         // 13
QFont headline();     // 13, bold
QFont title2();       // 17
QFont subheadline();  // 11
QFont footnote();     // 10
QFont caption();      // 10

QColor label();
QColor secondary();
QColor accent();
QColor destructive();

// A word-wrapped line in the footnote style and the secondary colour.
QLabel* footnoteLabel(const QString& text, QWidget* parent = nullptr);
// Sets the text colour of a widget through its palette.
void setTextColor(QWidget* widget, const QColor& color);

// User text for a button, check box or menu label, shown as typed: Qt reads a single "&"
// there as the marker of a keyboard mnemonic, so each one is doubled.
QString literal(const QString& text);

// The program's icon at `size` × `size` logical pixels, drawn from its SVG.
QPixmap appIcon(int size, qreal devicePixelRatio = 1.0);

}  // namespace Look
