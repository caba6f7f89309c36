#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The searchable list of past dictations, newest first, each with a button that copies its
// text. Holds a snapshot of the history given when the window opened; writes only the
// clipboard.
class HistoryView final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(QStringList items,
                         QString query = {},
                         std::optional<int> copied = std::nullopt,
                         QWidget* parent = nullptr);

    // The size the window opens at where the screen has room; the list scrolls inside.
    QSize sizeHint() const override;

    // (position in the full list, text) of the items the query keeps, in list order.
    std::vector<std::pair<int, QString>> filtered() const;
    // Containment that ignores case and accents (the cedilla included).
    static bool matches(const QString& text, const QString& query);

    std::optional<int> copied() const { return copied_; }
    QLineEdit* searchField() const { return search_; }
    // The copy buttons of the rows shown, top to bottom.
    QList<QPushButton*> copyButtons() const;
    // The text shown when no row is, or empty while rows are shown.
    QString emptyText() const;

private:
    void copy(int offset);
    void rebuild();

    QStringList items_;
    std::optional<int> copied_;
    QLineEdit* search_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rows_ = nullptr;
    QLabel* empty_ = nullptr;
};
