/*
 * Tests for the correction window that drive a CorrectionView through its editor, learn switch and
 * done button, then check what it shows and what it hands to its callback. The fixture opens each
 * view over an original text and records every callback call, in order, as a Handed entry. Edits
 * go through retype, which replaces the whole text, so each step is compared with the original
 * rather than with the step before. Expected pair lists are built from UTF-8 literals with pairs;
 * two tests also save screenshots of the shown window.
 */
#include "Screenshot.h"
#include "interface/CorrectionView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "support/ShownText.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Pairs = CorrectionView::Pairs;

// One call of the view's callback: the text and the pairs it was given.
struct Handed {
    QString text;
    Pairs pairs;
};

class CorrectionViewTest : public ::testing::Test {
protected:
    // The view is shown here because isVisible on its hint and switch stays false while their
    // window is hidden, which would make the visibility checks meaningless.
    std::unique_ptr<CorrectionView> open(const QString& original) {
        auto view = std::make_unique<CorrectionView>(
            original,
            [this](const QString& text, const Pairs& pairs) {
                handed.push_back({text, pairs});
            },
            original);
        view->show();
        return view;
    }

    // Selecting everything and inserting over it replaces the text at once, not key by key.
    static void retype(CorrectionView& view, const QString& text) {
        view.editor()->selectAll();
        view.editor()->insertPlainText(text);
    }

    std::vector<Handed> handed;
};

// Keeps the literals' order, since handed pairs are compared element by element.
Pairs pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
    Pairs out;
    for (const auto& [wrong, right] : list)
        out.emplace_back(QString::fromUtf8(wrong), QString::fromUtf8(right));
    return out;
}

}  // namespace

TEST_F(CorrectionViewTest, UnchangedTextShowsTheHintAndHandsOnNoPairs) {
    auto view = open(QStringLiteral("mande o relatório amanhã"));
    EXPECT_TRUE(view->hint()->isVisible());
    EXPECT_FALSE(view->learnToggle()->isVisible());
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    ASSERT_EQ(handed.size(), 1U);
    EXPECT_EQ(handed[0].text, QStringLiteral("mande o relatório amanhã"));
    EXPECT_TRUE(handed[0].pairs.empty());
}

TEST_F(CorrectionViewTest, TheLabelFollowsEveryEdit) {
    auto view = open(QStringLiteral("abre o gê tê eme agora"));
    struct Step {
        const char* text;
        const char* label;  // empty: the hint shows instead
    };
    // Each text is measured against the original, not the previous step: in the second step words
    // three and four both differ from "abre o gê tê eme agora", so two pairs show; the third step
    // has four words against six, so no pair is learned.
    const Step steps[] = {
        {"abre o GTM tê eme agora", "Aprender: gê → GTM"},
        {"abre o GTM TM eme agora", "Aprender: gê → GTM, tê → TM"},
        {"abre o GTM agora", ""},                              // a word fewer teaches nothing
        {"abre o GTM tê eme agora já", ""},                    // nor a word more
        {"Abre o gê tê eme agora.", "Aprender: abre → Abre"},  // end punctuation is not a word
        {"abre o AT&T tê eme agora", "Aprender: gê → AT&T"},   // shown as typed
    };
    for (const Step& step : steps) {
        retype(*view, QString::fromUtf8(step.text));
        const QString label = QString::fromUtf8(step.label);
        // The switch and the hint are never both visible: a label means the switch, an empty label
        // means the hint.
        EXPECT_EQ(view->learnToggle()->isVisible(), !label.isEmpty()) << step.text;
        EXPECT_EQ(view->hint()->isVisible(), label.isEmpty()) << step.text;
        if (!label.isEmpty()) {
            EXPECT_EQ(shownText(view->learnToggle()), label) << step.text;
        }
    }
}

TEST_F(CorrectionViewTest, HandsOnTheShownPairsOnlyWhileLearningIsOn) {
    auto view = open(QStringLiteral("o pixel da meta"));
    retype(*view, QStringLiteral("o pixel da Meta"));
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);

    // A click 8 pixels in from the left at mid height lands on the check indicator, turning
    // learning off before the second press of done.
    QTest::mouseClick(view->learnToggle(), Qt::LeftButton, {}, QPoint(8, view->learnToggle()->height() / 2));
    EXPECT_FALSE(view->learn());
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);

    ASSERT_EQ(handed.size(), 2U);
    EXPECT_EQ(handed[0].pairs, pairs({{"meta", "Meta"}}));
    EXPECT_EQ(handed[1].text, QStringLiteral("o pixel da Meta"));
    EXPECT_TRUE(handed[1].pairs.empty());

    // The switch keeps its position while it is hidden.
    retype(*view, QStringLiteral("o pixel da meta"));
    // Going back to the original hides the switch; redoing the edit shows it again, and it must
    // still be off.
    retype(*view, QStringLiteral("o pixel da Meta"));
    EXPECT_FALSE(view->learnToggle()->isChecked());
}

// Seven words change but only the first six become pairs, both in the label and in what done hands
// on.
TEST_F(CorrectionViewTest, AtMostSixPairsAreShownAndHandedOn) {
    auto view = open(QStringLiteral("um dois três quatro cinco seis sete"));
    retype(*view, QStringLiteral("1 2 3 4 5 6 7"));
    const Pairs six =
        pairs({{"um", "1"}, {"dois", "2"}, {"três", "3"}, {"quatro", "4"}, {"cinco", "5"}, {"seis", "6"}});
    EXPECT_EQ(view->learnToggle()->text(), CorrectionView::learnLabel(six));
    EXPECT_EQ(view->learnToggle()->text(),
              QStringLiteral("Aprender: um → 1, dois → 2, três → 3, quatro → 4, cinco → 5, seis → 6"));
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    ASSERT_EQ(handed.size(), 1U);
    EXPECT_EQ(handed[0].pairs, six);
}

TEST_F(CorrectionViewTest, ALongLearnLineWrapsInsideTheWindow) {
    auto view =
        open(QStringLiteral("primeirapalavra segundapalavra terceirapalavra quartapalavra quintapalavra "
                            "sextapalavra"));
    retype(*view, QStringLiteral("PrimeiraPalavra SegundaPalavra TerceiraPalavra QuartaPalavra QuintaPalavra "
                                 "SextaPalavra"));
    view->show();
    QCheckBox* toggle = view->learnToggle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(toggle->isVisible());
    ASSERT_TRUE(toggle->text().endsWith(QStringLiteral("sextapalavra → SextaPalavra")));
    // Wider than the window on one line: shown on as many lines as it needs, within the
    // window's margins, with the button still below it.
    const QFontMetrics metrics(toggle->font());
    // Makes sure the text really cannot fit on one line, so the wrapping checks below test
    // something.
    ASSERT_GT(metrics.horizontalAdvance(toggle->text()), view->width());
    EXPECT_LE(toggle->geometry().right(), view->width() - 16);
    // The text area of a check box starts after the indicator and its spacing; measuring with that
    // width and a height of 1 << 16 gives the wrapped text's full height.
    const int indent = toggle->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                       toggle->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, toggle->width() - indent, 1 << 16), Qt::TextWordWrap, toggle->text());
    // Wrapped text of at least two lines, and the switch tall enough to hold all of it.
    EXPECT_GE(needed.height(), 2 * metrics.lineSpacing());
    EXPECT_GE(toggle->height(), needed.height());
    EXPECT_LE(view->doneButton()->geometry().bottom(), view->height());
    EXPECT_GE(view->doneButton()->geometry().top(), toggle->geometry().bottom());
    EXPECT_GE(view->editor()->height(), 150);
    saveScreenshot(*view, QStringLiteral("correction-long-learning"));

    // A click anywhere on the label flips it, as on a one-line switch.
    const bool before = toggle->isChecked();
    // Four pixels above the switch's bottom edge lies the wrapped text's last line, far from the
    // indicator, so this checks that the whole label flips the switch.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->width() / 2, toggle->height() - 4));
    EXPECT_NE(toggle->isChecked(), before);
}

// Clearing the editor hands on an empty string with no pairs, not the original text.
TEST_F(CorrectionViewTest, AnEmptiedTextIsHandedOnAsEmpty) {
    auto view = open(QStringLiteral("texto qualquer"));
    view->editor()->clear();
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    ASSERT_EQ(handed.size(), 1U);
    EXPECT_EQ(handed[0].text, QString());
    EXPECT_TRUE(handed[0].pairs.empty());
}

TEST_F(CorrectionViewTest, ReturnInTheEditorTypesANewLineAndElsewherePressesTheButton) {
    auto view = open(QStringLiteral("linha"));
    // Key events reach the focused widget only once the window is active.
    QApplication::setActiveWindow(view.get());
    view->editor()->setFocus();
    view->editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(view->editor(), Qt::Key_Return);
    EXPECT_EQ(view->text(), QStringLiteral("linha\n"));
    EXPECT_TRUE(handed.empty());

    // Once focus leaves the editor, Return presses the done button.
    view->learnToggle()->setFocus();
    QTest::keyClick(view->learnToggle(), Qt::Key_Return);
    ASSERT_EQ(handed.size(), 1U);
    EXPECT_EQ(handed[0].text, QStringLiteral("linha\n"));
}

TEST_F(CorrectionViewTest, InTheEditorCtrlReturnPressesTheButtonAndTabMovesOn) {
    auto view = open(QStringLiteral("linha"));
    QApplication::setActiveWindow(view.get());
    view->editor()->setFocus();
    view->editor()->moveCursor(QTextCursor::End);
    // Tab and Backtab move focus out of the editor without inserting a tab, so the text stays
    // "linha".
    QTest::keyClick(view->editor(), Qt::Key_Tab);
    EXPECT_FALSE(view->editor()->hasFocus());
    EXPECT_EQ(view->text(), QStringLiteral("linha"));
    view->editor()->setFocus();
    QTest::keyClick(view->editor(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(view->editor()->hasFocus());
    EXPECT_TRUE(handed.empty());

    // Ctrl+Return and Ctrl+Enter each press done once, giving two calls with the text unchanged.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        view->editor()->setFocus();
        QTest::keyClick(view->editor(), key, Qt::ControlModifier);
    }
    ASSERT_EQ(handed.size(), 2U);
    EXPECT_EQ(handed[0].text, QStringLiteral("linha"));
    EXPECT_EQ(view->text(), QStringLiteral("linha"));
}

TEST_F(CorrectionViewTest, Screenshots) {
    auto hint = open(QStringLiteral("Oi Marina, o relatório do GA quatro fica pronto amanhã."));
    saveScreenshot(*hint, QStringLiteral("correction"));
    auto learning = open(QStringLiteral("Oi Marina, o relatório do GA quatro fica pronto amanhã."));
    // Two retypes leave GA → GA4 and quatro → 4 as pairs, so the screenshot shows a two-pair
    // label.
    retype(*learning, QStringLiteral("Oi Marina, o relatório do GA4 quatro fica pronto amanhã."));
    retype(*learning, QStringLiteral("Oi Marina, o relatório do GA4 4 fica pronto amanhã."));
    saveScreenshot(*learning, QStringLiteral("correction-learning"));
}
