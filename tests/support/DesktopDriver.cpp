#include "support/DesktopDriver.h"

#include "platform/desktop/XcbConnection.h"
#include "platform/desktop/XcbKeys.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace DesktopDriver {

QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    // The loop keeps turning meanwhile, as the program's would: a key grabbed while xdotool
    // runs is answered at once, not after it exits.
    const bool finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000);
    EXPECT_TRUE(finished) << program.toStdString() << " " << args.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << args.join(QLatin1Char(' ')).toStdString()
                                     << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& args, const QProcessEnvironment& env) {
    return run(QStringLiteral("xdotool"), args, env);
}

QString keycode(std::uint32_t keysym) {
    XcbConnection x;
    XcbKeys keys(x.get());
    const auto codes = keys.keycodes(keysym);
    EXPECT_FALSE(codes.empty()) << "no key for keysym " << keysym;
    // The key with the keysym on its face before one that gives it with a modifier (on a
    // Brazilian keyboard "]" is a key of its own and also AltGr with 9).
    for (const std::uint8_t code : codes) {
        if (keys.keysym(code) == keysym)
            return QString::number(code);
    }
    return codes.empty() ? QString() : QString::number(codes.front());
}

namespace {

// Standard output of a program that may fail; empty then.
QString outputOf(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The window manager's client window of process `pid` titled `title`, as xdotool numbers
// windows; empty when there is none (yet). Only the managed clients are looked at, one by
// one: walking the whole window tree (as xdotool's search does) fails on any window that
// goes away meanwhile, such as the frame of a window closed just before.
QString managedWindow(const QString& title, qint64 pid) {
    const QString clients = outputOf(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-notype"),
                                                               QStringLiteral("_NET_CLIENT_LIST")});
    const QString wanted = QStringLiteral("_NET_WM_PID = %1\nWM_NAME = \"%2\"\n").arg(pid).arg(title);
    for (const QString& id : clients.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // A window that is already gone gives an error, hence no output.
        const QString properties =
            outputOf(QStringLiteral("xprop"), {QStringLiteral("-id"), id.trimmed(), QStringLiteral("-notype"),
                                               QStringLiteral("_NET_WM_PID"), QStringLiteral("WM_NAME")});
        bool ok = false;
        const qulonglong number = id.trimmed().toULongLong(&ok, 16);
        if (ok && properties == wanted)
            return QString::number(number);
    }
    return {};
}

}  // namespace

Window::Window(const QString& program, const QStringList& args, const QString& title) {
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(program, args);
    if (!process_.waitForStarted(10000))
        return;
    // Once the window manager lists the window, it has been mapped.
    (void)QTest::qWaitFor(
        [&] {
            id_ = managedWindow(title, process_.processId());
            return !id_.isEmpty();
        },
        20000);
    EXPECT_FALSE(id_.isEmpty()) << "no window " << title.toStdString();
    if (!id_.isEmpty())
        focus();
}

Window::~Window() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool Window::focus() {
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id_});
    return QTest::qWaitFor([this] { return hasFocus(); }, 5000);
}

bool Window::hasFocus() const {
    QProcess process;
    process.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed() == id_;
}

TextTarget::TextTarget(const QString& title, const QString& selected, Chrome chrome) {
    out_ = QDir::temp().filePath(QStringLiteral("zuvo-target-%1.txt").arg(QUuid::createUuid().toString(QUuid::Id128)));
    QStringList args{title, out_};
    if (chrome == Chrome::menuBar)
        args.prepend(QStringLiteral("--menu-bar"));
    if (!selected.isEmpty())
        args << selected;
    window_ = std::make_unique<Window>(QStringLiteral(ZUVO_TEXT_TARGET), args, title);
}

TextTarget::~TextTarget() {
    window_.reset();
    QFile::remove(out_);
    QFile::remove(out_ + QStringLiteral(".events"));
}

QString TextTarget::text() const {
    QFile file(out_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString TextTarget::events() const {
    QFile file(out_ + QStringLiteral(".events"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

KeyboardLayout::KeyboardLayout(const QString& model, const QString& layout) {
    // "rules:", "model:", "layout:", "variant:" and "options:" lines, as setxkbmap takes them.
    const QStringList query = run(QStringLiteral("setxkbmap"), {QStringLiteral("-query")}).split(QLatin1Char('\n'));
    for (const QString& line : query) {
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
        const QString value = line.section(QLatin1Char(':'), 1).trimmed();
        if (name == QLatin1String("model") || name == QLatin1String("layout") || name == QLatin1String("variant"))
            previous_ << QLatin1Char('-') + name << value;
    }
    run(QStringLiteral("setxkbmap"), {QStringLiteral("-model"), model, QStringLiteral("-layout"), layout});
}

KeyboardLayout::~KeyboardLayout() {
    if (!previous_.isEmpty())
        run(QStringLiteral("setxkbmap"), previous_);
}

}  // namespace DesktopDriver
