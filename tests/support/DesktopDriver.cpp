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

Window::Window(const QString& program, const QStringList& args, const QString& title) {
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(program, args);
    if (!process_.waitForStarted(10000))
        return;
    // --sync waits for the window to be mapped; only this test's title matches.
    id_ = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)})
              .section(QLatin1Char('\n'), 0, 0);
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
