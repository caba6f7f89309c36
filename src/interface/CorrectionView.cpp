/*
 * Builds the body of a correction window: an editor preloaded with text, a switch to learn word
 * corrections, a hint, and a default button. Each edit calls refresh, which diffs original_
 * against the editor's text. When that gives pairs, the switch shows and lists them; otherwise the
 * hint shows in its place. learn_ follows the switch. The button, or one of the Return and Enter
 * shortcuts, calls finish, which hands the corrected text to onDone_, along with the pairs only
 * while learning is on.
 */
#include "interface/CorrectionView.h"

#include "interface/Look.h"
#include "interface/PlainTextEditor.h"
#include "text/Corrections.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The editor with a thin rounded outline drawn over its edge.
class OutlinedEditor final : public PlainTextEditor {
public:
    // No frame, so only the outline painted below marks the edge.
    explicit OutlinedEditor(QWidget* parent) : PlainTextEditor(parent) { setFrameShape(QFrame::NoFrame); }

protected:
    void paintEvent(QPaintEvent* event) override {
        PlainTextEditor::paintEvent(event);
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QColor stroke = Look::secondary();
        // The outline uses the secondary colour at 30% of its own alpha.
        stroke.setAlphaF(stroke.alphaF() * 0.3F);
        painter.setPen(QPen(stroke, 1));
        painter.setBrush(Qt::NoBrush);
        // Shifted half a pixel so the 1-pixel stroke falls on pixel centres, with a corner radius
        // of 6.
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// A switch whose label wraps onto further lines instead of being cut at the window's edge.
class WrappingToggle final : public QCheckBox {
public:
    explicit WrappingToggle(QWidget* parent) : QCheckBox(parent) {
        // Fixed vertical policy together with height-for-width makes the layout ask how tall the
        // switch must be at the width it gives.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The label area is given a height of 65536, so the bounding rectangle is limited only by
        // the wrapped text.
        const QRect label = labelRect(QRect(0, 0, width, 1 << 16));
        const int lines = fontMetrics().boundingRect(label, flags, text()).height();
        // Tall enough for the indicator or the wrapped text, whichever is taller, plus two pixels.
        return std::max(indicatorRect(QRect(0, 0, width, 0)).height(), lines) + 2;
    }
    QSize sizeHint() const override {
        // As wide as one line would be; the layout gives less and the label wraps.
        return {QCheckBox::sizeHint().width(), heightForWidth(QCheckBox::sizeHint().width())};
    }
    // At least 80 pixels wide, with the height the label needs at that width.
    QSize minimumSizeHint() const override { return {80, heightForWidth(80)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style draws only the indicator; the text is drawn separately, wrapped, below.
        option.text.clear();
        option.rect = indicatorRect(rect());
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(labelRect(rect()), flags, text());
    }
    // The whole widget, wrapped lines included, takes clicks.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    // Word wrap; "&&" (a typed "&") shows as one "&".
    static constexpr int flags = Qt::TextWordWrap | Qt::TextShowMnemonic | Qt::AlignLeft | Qt::AlignTop;

    QRect indicatorRect(const QRect& within) const {
        const int side = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
        const int height = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
        // Level with the first line of the label.
        const int top = within.top() + std::max(0, (fontMetrics().height() - height) / 2) + 1;
        return {within.left(), top, side, height};
    }
    QRect labelRect(const QRect& within) const {
        // The label starts past the indicator and the style's label spacing.
        const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
        return within.adjusted(indent, 1, 0, 0);
    }
};

}  // namespace

CorrectionView::CorrectionView(QString original, Done onDone, QString text, bool learn, QWidget* parent)
    : QWidget(parent), original_(std::move(original)), onDone_(std::move(onDone)), learn_(learn) {
    setFont(Look::body());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* heading = new QLabel(QStringLiteral("Corrija o texto como ele deveria ter saído:"), this);
    heading->setFont(Look::headline());
    column->addWidget(heading);

    editor_ = new OutlinedEditor(this);
    editor_->setFont(Look::font(13));
    editor_->setMinimumHeight(150);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setText(text);
    column->addWidget(editor_, 1);

    toggle_ = new WrappingToggle(this);
    toggle_->setChecked(learn_);
    column->addWidget(toggle_);
    hint_ = Look::footnoteLabel(
        QStringLiteral(
            "Troque a palavra errada pela certa (sem mudar o número de palavras) e o Zuvo aprende a correção."),
        this);
    column->addWidget(hint_);

    auto* row = new QHBoxLayout;
    row->addStretch();
    button_ = new QPushButton(QStringLiteral("Copiar texto corrigido"), this);
    button_->setDefault(true);
    row->addWidget(button_);
    column->addLayout(row);

    connect(editor_, &PlainTextEditor::edited, this, &CorrectionView::refresh);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { learn_ = on; });
    connect(button_, &QPushButton::clicked, this, &CorrectionView::finish);
    // The default button answers Return wherever the editor does not take the key itself,
    // and Ctrl+Return in the editor too, where Return starts a new line.
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Return), QKeyCombination(Qt::Key_Enter),
                                      Qt::ControlModifier | Qt::Key_Return, Qt::ControlModifier | Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // Window context lets the shortcuts fire while the editor has focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button_, &QPushButton::click);
    }
    // The starting text may already differ from original_, so the switch or hint is chosen once
    // here.
    refresh();
}

QSize CorrectionView::sizeHint() const {
    return {540, 330};
}

QString CorrectionView::text() const {
    return editor_->text();
}

CorrectionView::Pairs CorrectionView::pairs() const {
    return Corrections::diff(original_, text());
}

// For example, one pair ("tezte", "teste") gives "Aprender: tezte → teste", and several pairs are
// joined with commas.
QString CorrectionView::learnLabel(const Pairs& pairs) {
    QStringList written;
    for (const auto& [wrong, right] : pairs)
        written << wrong + QStringLiteral(" → ") + right;
    return QStringLiteral("Aprender: ") + written.join(QStringLiteral(", "));
}

void CorrectionView::refresh() {
    const Pairs current = pairs();
    // The switch and the hint take turns: exactly one of them is visible.
    toggle_->setVisible(!current.empty());
    hint_->setVisible(current.empty());
    if (!current.empty())
        toggle_->setText(Look::literal(learnLabel(current)));
}

void CorrectionView::finish() {
    const QString corrected = text();
    // The diff is computed again from the final text. It is empty when learning is off, so onDone_
    // then receives no pairs.
    const Pairs handed = learn_ ? Corrections::diff(original_, corrected) : Pairs{};
    // With no callback set, finishing does nothing.
    if (onDone_)
        onDone_(corrected, handed);
}
