/*
 * Turns start at login on and off by writing or removing a desktop entry file in the user's
 * autostart folder. When given empty strings, the constructor fills in the default folder and the
 * running executable's path. enable writes the entry through QSaveFile and disable deletes it.
 * isEnabled reads the entry back and treats one that the desktop has hidden or disabled as off.
 */
#include "platform/desktop/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace {

// The Exec value for one program path: quoted as one argument, with the characters that
// are special inside quotes escaped, '%' doubled (field codes), and then the backslashes
// of the whole value doubled once more, as the key-file format reads escapes too.
QString execValue(const QString& programPath) {
    // Example: /opt/a b/50%$x becomes "/opt/a b/50%%\$x" in the loop and "/opt/a b/50%%\\$x" after
    // the final doubling.
    QString quoted;
    quoted.reserve(programPath.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : programPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

// Every failure carries the same domain and code; only the message text tells them apart.
Error failure(const QString& what) {
    return Error{QStringLiteral("autostart"), 1, what};
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(QString autostartDir, QString programPath)
    : dir_(std::move(autostartDir)), program_(std::move(programPath)) {
    // Empty arguments select the defaults, so a caller can supply another folder or program path
    // instead.
    if (dir_.isEmpty())
        dir_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    if (program_.isEmpty())
        program_ = QCoreApplication::applicationFilePath();
}

QString AutostartLoginItem::entryPath() const {
    // A fixed file name, so enable overwrites and disable removes the same single entry.
    return dir_ + QStringLiteral("/zuvo.desktop");
}

QByteArray AutostartLoginItem::entryText(const QString& programPath) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Zuvo\n");
    text += QStringLiteral("Comment=Ditado por voz\n");
    text += QStringLiteral("Exec=") + execValue(programPath) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool AutostartLoginItem::isEnabled() const {
    // A missing or unreadable file counts as off.
    if (!QFileInfo(entryPath()).isFile())
        return false;
    // An entry switched off by the desktop's own settings does not start the program.
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inMainGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Trimmed so indented lines still match. The keys only count when written exactly, with no
        // spaces around '='.
        const QByteArray line = raw.trimmed();
        // Each group header resets the flag, so Hidden=true inside any other group is ignored.
        if (line.startsWith('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false"))
            return false;
    }
    return true;
}

Result<void> AutostartLoginItem::enable() {
    // Relative paths are refused before any folder or file is touched.
    if (!QFileInfo(program_).isAbsolute())
        return failure(QStringLiteral("o caminho do programa não é absoluto: ") + program_);
    if (!QDir().mkpath(dir_))
        return failure(QStringLiteral("não foi possível criar a pasta ") + dir_);
    // QSaveFile replaces the entry only on commit, so a failed write leaves any earlier entry as
    // it was. Rewriting also drops Hidden or disabled lines, so enabling undoes a switch-off made
    // in the desktop's settings.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return failure(file.errorString());
    file.write(entryText(program_));
    if (!file.commit())
        return failure(file.errorString());
    return {};
}

Result<void> AutostartLoginItem::disable() {
    QFile file(entryPath());
    // An entry that is already absent counts as success, so calling disable twice returns success
    // both times.
    if (!file.exists())
        return {};
    if (!file.remove())
        return failure(file.errorString());
    return {};
}
