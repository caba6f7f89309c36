/*
 * Shows the history as a search field above either a centred message or a scroll area of rows,
 * each row a clamped text with a copy button. Every edit of the field calls rebuild, which filters
 * the full list through matches and replaces all the rows. filtered keeps each item's position in
 * the full list. The buttons carry that position and copied_ records it, so the "Copiado" mark
 * survives a new search. A copy goes to the clipboard through Paster and relabels the buttons
 * without rebuilding.
 */
#include "interface/HistoryView.h"

#include "interface/Look.h"
#include "platform/desktop/Pasteboard.h"
#include "session/Paster.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariant>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

// Case-folded, accents kept: capitals find lower case, an unaccented word does not find an
// accented one.
icu::UnicodeString folded(const QString& text) {
    // NFC comes first, so a letter typed as a base plus a separate accent compares equal to its
    // composed form. foldCase then maps capitals to lower case and keeps the accents: "CANÇÃO"
    // finds "canção", but "cao" does not.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    icu::UnicodeString u(reinterpret_cast<const UChar*>(composed.utf16()), static_cast<int32_t>(composed.size()));
    return u.foldCase();
}

// A row's text: at most four lines at the row's width, the fourth cut with an ellipsis.
class ClampedText final : public QWidget {
public:
    static constexpr int maxLines = 4;

    ClampedText(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        setFont(Look::font(13));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The line count is held between one and four, then multiplied by the line spacing. Six
        // wrapped lines give four, so a row stops growing, and a short or empty text still gets
        // one full line.
        return std::max(1, std::min(maxLines, static_cast<int>(lines(width).size()))) * fontMetrics().lineSpacing();
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override { return {50, fontMetrics().lineSpacing()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Look::label());
        const QFontMetrics metrics = fontMetrics();
        const std::vector<std::pair<int, int>> wrapped = lines(width());
        int y = metrics.ascent();
        for (std::size_t i = 0; i < wrapped.size() && i < maxLines; ++i) {
            QString line = text_.mid(wrapped[i].first, wrapped[i].second);
            // On the fourth line of a longer text, the whole rest of the text, with its whitespace
            // and line breaks collapsed, is elided to the width. The appended " …" keeps the mark
            // even when that rest happens to fit.
            if (i + 1 == maxLines && wrapped.size() > maxLines)
                line = metrics.elidedText(text_.mid(wrapped[i].first).simplified() + QStringLiteral(" …"),
                                          Qt::ElideRight, width());
            painter.drawText(0, y, line);
            y += metrics.lineSpacing();
        }
    }

private:
    // (start, length) of each wrapped line.
    std::vector<std::pair<int, int>> lines(int width) const {
        QTextLayout layout(text_, font());
        QTextOption option;
        // Breaks inside a word only when that word alone is wider than the row, so no line
        // overflows the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        std::vector<std::pair<int, int>> out;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            out.emplace_back(line.textStart(), line.textLength());
        }
        layout.endLayout();
        return out;
    }

    QString text_;
};

}  // namespace

HistoryView::HistoryView(QStringList items, QString query, std::optional<int> copied, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), copied_(copied) {
    setFont(Look::body());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Buscar nos ditados"));
    search_->setClearButtonEnabled(false);
    // The text is set before the connect below, so the initial query causes no extra rebuild; the
    // explicit call after the connect builds the first list.
    search_->setText(query);
    column->addWidget(search_);

    empty_ = new QLabel(this);
    empty_->setAlignment(Qt::AlignCenter);
    Look::setTextColor(empty_, Look::secondary());
    // The message and the scroll area both take the spare height, and rebuild shows exactly one of
    // them.
    column->addWidget(empty_, 1);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_, 1);

    connect(search_, &QLineEdit::textChanged, this, &HistoryView::rebuild);
    rebuild();
}

QSize HistoryView::sizeHint() const {
    return {540, 480};
}

bool HistoryView::matches(const QString& text, const QString& query) {
    if (query.isEmpty())
        return true;
    const icu::UnicodeString haystack = folded(text);
    const icu::UnicodeString needle = folded(query);
    // A match that ends inside a character (a base letter followed by its combining mark)
    // does not count: "e" does not find "é" written with a separate accent.
    for (int32_t at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        const int32_t end = at + needle.length();
        // The match counts when it reaches the end of the text or the next code point is not a
        // combining mark. Otherwise the search resumes one unit further on.
        if (end >= haystack.length() || !(U_GET_GC_MASK(haystack.char32At(end)) & U_GC_M_MASK))
            return true;
    }
    return false;
}

std::vector<std::pair<int, QString>> HistoryView::filtered() const {
    std::vector<std::pair<int, QString>> out;
    const QString query = search_->text();
    for (int i = 0; i < items_.size(); ++i) {
        if (matches(items_.at(i), query))
            out.emplace_back(i, items_.at(i));
    }
    return out;
}

QList<QPushButton*> HistoryView::copyButtons() const {
    // rows_ is null only before the first rebuild. The search goes down through each row widget to
    // the buttons inside.
    return rows_ != nullptr ? rows_->findChildren<QPushButton*>() : QList<QPushButton*>{};
}

QString HistoryView::emptyText() const {
    // isVisibleTo this view, not isVisible, so the answer holds even while the window itself is
    // hidden.
    return empty_->isVisibleTo(this) ? empty_->text() : QString();
}

void HistoryView::copy(int offset) {
    Paster::copy(items_.at(offset));
    // The position in the full list, which rebuild also stores on each button, so the mark follows
    // the item through later searches.
    copied_ = offset;
    // Relabel in place: the pressed button is still delivering its click.
    for (QPushButton* button : copyButtons()) {
        const bool marked = button->property("offset").toInt() == offset;
        button->setText(marked ? QStringLiteral("Copiado") : QStringLiteral("Copiar"));
    }
}

void HistoryView::rebuild() {
    const auto rows = filtered();
    empty_->setVisible(rows.empty());
    scroll_->setVisible(!rows.empty());
    // An empty history and a query with no match get different messages.
    empty_->setText(items_.isEmpty() ? QStringLiteral("Nenhum ditado ainda.") : QStringLiteral("Nada encontrado."));

    // A fresh widget with no parent; setWidget below takes ownership of it.
    rows_ = new QWidget;
    auto* list = new QVBoxLayout(rows_);
    list->setContentsMargins(8, 0, 8, 0);
    list->setSpacing(0);
    for (const auto& [offset, text] : rows) {
        auto* row = new QWidget(rows_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        line->addWidget(new ClampedText(text, row), 1, Qt::AlignTop);
        auto* button = new QPushButton(copied_ == offset ? QStringLiteral("Copiado") : QStringLiteral("Copiar"), row);
        const int at = offset;
        // The loop in copy reads this property to find the pressed row's button without
        // rebuilding.
        button->setProperty("offset", at);
        connect(button, &QPushButton::clicked, this, [this, at] { copy(at); });
        line->addWidget(button, 0, Qt::AlignTop);
        list->addWidget(row);
    }
    // Keeps a short list at the top of the scroll area instead of spreading it down the height.
    list->addStretch();
    scroll_->setWidget(rows_);  // deletes the previous rows
}
