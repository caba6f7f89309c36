// One main for every test program: a Qt application exists for the whole run so that
// timers, signals, clipboard and widgets work inside the tests.
#include "platform/speech/LocalModelTrial.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A trial load of a local model file runs in a fresh copy of the test program.
    LocalModelTrial::runIfAsked(argc, argv);
    // Settings, caches and data of the program under test stay in a private place.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
