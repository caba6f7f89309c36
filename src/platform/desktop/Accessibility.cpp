#include "platform/desktop/Accessibility.h"

#include "platform/desktop/XcbConnection.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

enum class Lack { nothing, wayland, display, xtest };

bool waylandSession() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

struct X11Accessibility::Impl {
    Lack lack = Lack::nothing;
    QPointer<QMessageBox> dialog;
};

X11Accessibility::X11Accessibility() : impl_(std::make_unique<Impl>()) {
    // An extension does not come or go while the server runs: one look is enough.
    if (waylandSession()) {
        impl_->lack = Lack::wayland;
        return;
    }
    XcbConnection x{false};  // one question, no events to read
    if (!x.isOpen()) {
        impl_->lack = Lack::display;
        return;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x.get(), &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0)
        impl_->lack = Lack::xtest;
}

X11Accessibility::~X11Accessibility() {
    delete impl_->dialog.data();
}

bool X11Accessibility::isTrusted() const {
    return impl_->lack == Lack::nothing;
}

QString X11Accessibility::missing() const {
    switch (impl_->lack) {
        case Lack::nothing:
            return {};
        case Lack::wayland:
            return QStringLiteral(
                "O Zuvo cola o texto com teclas simuladas, e numa sessão Wayland elas não chegam aos outros "
                "programas. Entre numa sessão X11 para colar sozinho; até lá o texto fica na área de "
                "transferência, é só colar com Ctrl+V.");
        case Lack::display:
            return QStringLiteral(
                "O Zuvo não encontrou uma tela X11 (a variável DISPLAY). Sem ela não dá para colar sozinho: o "
                "texto fica na área de transferência, é só colar com Ctrl+V.");
        case Lack::xtest:
            return QStringLiteral(
                "O servidor X não tem a extensão XTEST, que o Zuvo usa para colar o texto sozinho. Até ela "
                "estar ativa, o texto fica na área de transferência: é só colar com Ctrl+V.");
    }
    return {};
}

void X11Accessibility::prompt() {
    if (impl_->dialog) {
        impl_->dialog->raise();
        impl_->dialog->activateWindow();
        return;
    }
    const QString answer =
        isTrusted() ? QStringLiteral("O Zuvo já cola sozinho: esta sessão X11 tem a extensão XTEST.") : missing();
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Zuvo"), answer, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // It answers a click in a menu: above the program's other windows (the welcome card
    // stays on top), where the user looks.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    impl_->dialog = box;
    box->show();
    box->activateWindow();
}
