// What the program tells the user about pasting by itself, on the display it runs on: the
// test desktop has XTEST; accessibility_no_xtest_test runs the same cases on one without.
#include "platform/desktop/Accessibility.h"
#include "support/DesktopDriver.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Asked of the X server itself, not of the code under test.
bool serverHasXTest() {
    return DesktopDriver::run(QStringLiteral("xdpyinfo"), {QStringLiteral("-queryExtensions")})
        .contains(QLatin1String("XTEST"));
}

QList<QMessageBox*> shownBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible())
            boxes << box;
    }
    return boxes;
}

}  // namespace

TEST(AccessibilityDesktop, AskingAlwaysAnswersWithWhatThisDisplayAllows) {
    const bool xtest = serverHasXTest();
    X11Accessibility accessibility;
    EXPECT_EQ(accessibility.isTrusted(), xtest);

    accessibility.prompt();
    ASSERT_TRUE(QTest::qWaitFor([] { return !shownBoxes().isEmpty(); }, 5000)) << "nothing was shown";
    QMessageBox* box = shownBoxes().first();
    if (xtest) {
        EXPECT_EQ(box->text(), QStringLiteral("O Zuvo já cola sozinho: esta sessão X11 tem a extensão XTEST."));
    } else {
        EXPECT_EQ(box->text(), accessibility.missing());
        EXPECT_TRUE(box->text().contains(QLatin1String("XTEST"))) << box->text().toStdString();
    }
    EXPECT_FALSE(box->isModal());

    // Asked again while it shows: the same message, not a second one.
    accessibility.prompt();
    EXPECT_EQ(shownBoxes(), QList<QMessageBox*>{box});
    box->close();
}
