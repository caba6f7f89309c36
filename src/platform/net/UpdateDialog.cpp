/*
 * Implements UpdatePrompt with parentless message boxes that delete themselves when closed:
 * makeBox builds a plain-text box with no buttons, and present shows it and brings it forward.
 * Only offerDownload waits for the user; the other methods return once the box is shown, leaving
 * any button handling to a signal connection owned by the box.
 */
#include "platform/net/UpdatePrompt.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

namespace {

const QString title = QStringLiteral("Atualização do Zuvo");

QMessageBox* makeBox(QMessageBox::Icon icon, const QString& text) {
    // Created with NoButton; each caller adds its own buttons.
    auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton);
    // The box frees itself when closed, so no caller keeps or deletes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);  // feed texts are never read as markup
    return box;
}

void present(QMessageBox* box) {
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace

// The box is held in a QPointer because it deletes itself on close; the result is true only if the
// box still exists and the clicked button is the accept button, so any other way of closing it
// counts as a refusal.
QCoro::Task<bool> UpdateDialog::offerDownload(const AppcastItem& item, const QString& installed) {
    QPointer<QMessageBox> box =
        makeBox(QMessageBox::Question, QStringLiteral("O Zuvo %1 está disponível (você tem o %2). Quer baixar agora?")
                                           .arg(item.versionText, installed));
    QPushButton* download = box->addButton(QStringLiteral("Baixar"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Agora não"), QMessageBox::RejectRole);
    box->setDefaultButton(download);
    present(box);
    // Waits for finished, which the box emits however it is closed.
    co_await qCoro(box.data(), &QMessageBox::finished);
    co_return box && box->clickedButton() == download;
}

void UpdateDialog::offerDownloaded(const AppcastItem& item, const QString& filePath) {
    QMessageBox* box = makeBox(QMessageBox::Information,
                               QStringLiteral("O Zuvo %1 foi baixado e a assinatura confere. O arquivo está em:\n%2")
                                   .arg(item.versionText, filePath));
    QPushButton* open = box->addButton(QStringLiteral("Abrir pasta"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Fechar"), QMessageBox::RejectRole);
    const QString folder = QFileInfo(filePath).absolutePath();
    // The lambda copies the button pointer and the folder, and the box is the connection's
    // context, so the connection dies with the box.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [open, folder](QAbstractButton* clicked) {
        // Only the folder is opened: the user decides what to run.
        if (clicked == open)
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    present(box);
}

void UpdateDialog::showUpToDate(const QString& installed) {
    QMessageBox* box = makeBox(QMessageBox::Information,
                               QStringLiteral("Você já tem a versão mais nova do Zuvo (%1).").arg(installed));
    // A standard Ok button is the only way out besides closing the window.
    box->addButton(QMessageBox::Ok);
    present(box);
}

void UpdateDialog::showFailure(const QString& text) {
    QMessageBox* box = makeBox(QMessageBox::Warning, text);
    box->addButton(QMessageBox::Ok);
    present(box);
}
