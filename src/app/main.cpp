#include "platform/DefaultsStore.h"
#include "platform/LibsecretStore.h"
#include "text/Keychain.h"
#include "text/Settings.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zuvo"));
    QApplication::setQuitOnLastWindowClosed(false);

    DefaultsStore store(DefaultsStore::defaultFilePath());
    Settings::useStore(&store);
    Settings::registerDefaults();
    LibsecretStore secrets;
    Keychain::useStore(&secrets);

    std::puts("Zuvo: a interface ainda não foi construída.");
    return 0;
}
