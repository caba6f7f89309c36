/*
 * Checks a chosen model file, then links it at the target path. An unreadable file or a failed
 * trial load gets one refusal message. A target that already resolves to the same file is accepted
 * unchanged, and a file there that is not a link is refused. Otherwise the folders are created,
 * any old link is removed and a new link is made.
 */
#include "interface/LocalModelInstall.h"

#include "platform/base/SystemLog.h"
#include "platform/speech/LocalModelTrial.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LocalModelInstall {

Outcome install(const QString& chosen, const QString& target, const QString& shownTarget) {
    const QFileInfo source(chosen);
    const QString refused = QStringLiteral(
        "Este arquivo não serve como modelo local: o Zuvo não conseguiu carregá-lo. Escolha o arquivo "
        "GGUF de um modelo de instrução.");
    if (!source.isFile() || !source.isReadable())
        return {false, refused};
    // The trial's own error goes only to the system log; the user sees the general refusal.
    if (const Result<void> tried = LocalModelTrial::run(QFile::encodeName(source.absoluteFilePath())); !tried) {
        SystemLog::write(QStringLiteral("Zuvo: o modelo local %1 não pode ser usado: %2")
                             .arg(source.absoluteFilePath(), tried.error().description));
        return {false, refused};
    }
    const QFileInfo place(target);
    // Chosen where it already is (or through the link that is there): nothing to change.
    if (place.exists() && place.canonicalFilePath() == source.canonicalFilePath())
        return {true, QStringLiteral("Pronto: o Zuvo já usa este modelo, em %1.").arg(shownTarget)};
    // A dangling link reports exists() as false and so passes this test; the removal below takes
    // it away.
    if (place.exists() && !place.isSymLink())
        return {false, QStringLiteral("Já existe um arquivo em %1, e o Zuvo não o substitui. Tire-o de lá ou mude o "
                                      "nome dele e escolha o modelo de novo.")
                           .arg(shownTarget)};
    const QString cannot = QStringLiteral("Não consegui criar o link em %1. Veja se a pasta pode ser gravada.");
    if (!QDir().mkpath(place.absolutePath()))
        return {false, cannot.arg(shownTarget)};
    // A link there, to this file or to one that is gone: only the link itself goes.
    if (place.isSymLink() && !QFile::remove(target))
        return {false, cannot.arg(shownTarget)};
    // QFile::link fails when the name already exists, which is why any old link is removed first.
    if (!QFile::link(source.absoluteFilePath(), target))
        return {false, cannot.arg(shownTarget)};
    return {true, QStringLiteral("Pronto: %1 agora é um link para o arquivo escolhido (nada foi copiado). Deixe o "
                                 "arquivo onde está; se ele sair de lá, escolha-o de novo.")
                      .arg(shownTarget)};
}

}  // namespace LocalModelInstall
