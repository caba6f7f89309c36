/*
 * Tests the history list widget: the static `matches` search rule, the empty-state text, filtering
 * through the search field, and the copy buttons that put a row's text on the clipboard and mark
 * it "Copiado". The helpers read what the view shows: the button labels in order, and `filtered()`
 * as pairs of (index in the whole history, text). Each test builds a view from a list of texts,
 * shows it, drives the search field or clicks a button, then checks those readings. The last test
 * only saves screenshots of an empty view and a filled one.
 */
#include "Screenshot.h"
#include "interface/HistoryView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Labels come back in the order of `copyButtons()`, so a test can tell which visible row carries
// the copied mark.
QStringList buttonTitles(const HistoryView& view) {
    QStringList titles;
    for (const QPushButton* button : view.copyButtons())
        titles << button->text();
    return titles;
}

// Clearing first makes the field hold exactly the query instead of appending to the previous one.
void search(HistoryView& view, const QString& query) {
    view.searchField()->clear();
    view.searchField()->insert(query);
}

// Keeps only the first member of each filtered pair, the position in the full history. For example
// {0, 2} means rows 1 and 3 of the history survived the query.
std::vector<int> offsets(const HistoryView& view) {
    std::vector<int> out;
    for (const auto& [offset, text] : view.filtered())
        out.push_back(offset);
    return out;
}

}  // namespace

// The cases pin the rule down. Case folds fully: "ß" matches "SS". Accents are never stripped:
// "reuniao" misses "reunião". A decomposed "e" plus U+0301 still equals a composed "É" in the
// query. Spaces are compared literally, and an empty text matches nothing.
TEST(HistoryView, SearchIgnoresCaseButNotAccents) {
    struct Case {
        const char* text;
        const char* query;
        bool found;
    };
    const Case cases[] = {
        {"Reunião com a equipe amanhã", "REUNIÃO", true},
        {"REUNIÃO com a equipe", "reunião", true},
        {"Reunião com a equipe", "reuniao", false},
        {"café da manhã", "cafe", false},
        {"cafe\u0301 da manha\u0303", "cafe", false},  // accents written as separate marks
        {"cafe\u0301 da manhã", "CAFÉ", true},         // same word, composed in the query only
        {"relatório", "relato", false},
        {"a  b", "  ", true},
        {"a b", "  ", false},
        {"Straße", "STRASSE", true},
        {"", "x", false},
    };
    for (const Case& c : cases) {
        // The streamed text and query name the failing row, since every case shares one assertion.
        EXPECT_EQ(HistoryView::matches(QString::fromUtf8(c.text), QString::fromUtf8(c.query)), c.found)
            << c.text << " / " << c.query;
    }
}

// With no history at all, the view keeps the "no dictations yet" text even while a query is typed,
// instead of switching to "Nada encontrado.".
TEST(HistoryView, EmptyHistorySaysSoEvenWhileSearching) {
    HistoryView view({});
    view.show();
    EXPECT_EQ(view.emptyText(), QStringLiteral("Nenhum ditado ainda."));
    search(view, QStringLiteral("x"));
    EXPECT_EQ(view.emptyText(), QStringLiteral("Nenhum ditado ainda."));
    EXPECT_TRUE(view.copyButtons().isEmpty());
}

// "relatório" keeps rows 0 and 2 whatever their case. "xyz" leaves no buttons and the "nothing
// found" text. Clearing the field alone brings back all three buttons and an empty message.
TEST(HistoryView, QueryFiltersAndClearingShowsEverythingAgain) {
    HistoryView view({QStringLiteral("Mande o relatório"), QStringLiteral("Oi, tudo bem?"),
                      QStringLiteral("O RELATÓRIO está pronto")});
    view.show();
    EXPECT_EQ(offsets(view), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(view.emptyText().isEmpty());

    search(view, QStringLiteral("relatório"));
    EXPECT_EQ(offsets(view), (std::vector<int>{0, 2}));
    EXPECT_EQ(view.copyButtons().size(), 2);

    search(view, QStringLiteral("xyz"));
    EXPECT_EQ(view.emptyText(), QStringLiteral("Nada encontrado."));
    EXPECT_TRUE(view.copyButtons().isEmpty());

    view.searchField()->clear();
    EXPECT_EQ(view.copyButtons().size(), 3);
    EXPECT_TRUE(view.emptyText().isEmpty());
}

// The long text is 30 repeats plus "Fim.", so it is far longer than a row shows.
TEST(HistoryView, CopiedMarkFollowsTheItemThroughFilterChanges) {
    const QString longText = QStringLiteral("Este ditado é bem comprido. ").repeated(30) + QStringLiteral("Fim.");
    HistoryView view(
        {QStringLiteral("primeiro teste"), QStringLiteral("segundo"), longText, QStringLiteral("quarto teste")});
    view.show();
    // "teste" leaves only history items 0 and 3 visible, so the visible index and the history
    // index differ.
    search(view, QStringLiteral("teste"));
    ASSERT_EQ(buttonTitles(view), (QStringList{QStringLiteral("Copiar"), QStringLiteral("Copiar")}));

    // The second row of the filtered list is item 3 of the whole history.
    QTest::mouseClick(view.copyButtons().at(1), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("quarto teste"));
    // `copied()` reports the history index 3, not the filtered position 1, which is why the mark
    // stays on that item when the filter changes.
    EXPECT_EQ(view.copied(), 3);
    EXPECT_EQ(buttonTitles(view), (QStringList{QStringLiteral("Copiar"), QStringLiteral("Copiado")}));

    view.searchField()->clear();
    EXPECT_EQ(buttonTitles(view), (QStringList{QStringLiteral("Copiar"), QStringLiteral("Copiar"),
                                               QStringLiteral("Copiar"), QStringLiteral("Copiado")}));

    // A long row shows four lines at most but copies its whole text; the mark moves.
    QTest::mouseClick(view.copyButtons().at(2), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), longText);
    EXPECT_EQ(buttonTitles(view), (QStringList{QStringLiteral("Copiar"), QStringLiteral("Copiar"),
                                               QStringLiteral("Copiado"), QStringLiteral("Copiar")}));
}

// Only writes images for visual inspection; no assertion checks their content.
TEST(HistoryView, Screenshots) {
    HistoryView empty({});
    empty.show();
    saveScreenshot(empty, QStringLiteral("history-empty"));

    HistoryView view({QStringLiteral("Oi Marina, consegue revisar o relatório do GA4 até amanhã de manhã?"),
                      QStringLiteral("Vamos subir a campanha de Meta Ads na segunda. ").repeated(8),
                      QStringLiteral("Liga para o cliente da Zunk às três."),
                      QStringLiteral("Anotar: conferir o pixel e o server-side.")},
                     {}, 1);
    view.show();
    saveScreenshot(view, QStringLiteral("history"));
}
