// Paste and copy into real windows of the test X server.
#include "session/Paster.h"

#include "platform/base/Scheduler.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/XcbSelection.h"
#include "support/DesktopDriver.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

using namespace DesktopDriver;
using namespace std::chrono_literals;

namespace {

QImage smallImage() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    image.setPixel(1, 1, qRgb(250, 0, 0));
    return image;
}

std::optional<QString> clipboardText(QClipboard::Mode mode = QClipboard::Clipboard) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    if (data == nullptr || !data->hasText())
        return std::nullopt;
    return data->text();
}

// A program stopped (as a busy or swapping one is) until this ends or `resume` is called.
class Stopped {
public:
    explicit Stopped(const QString& windowId) : pid_(xdotool({QStringLiteral("getwindowpid"), windowId}).toInt()) {
        EXPECT_GT(pid_, 0);
        if (pid_ > 0)
            ::kill(pid_, SIGSTOP);
    }
    ~Stopped() { resume(); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    void resume() {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
        pid_ = 0;
    }

private:
    pid_t pid_;
};

// An xterm whose terminal hands cat each byte as it comes (no line editing), so what a paste
// typed shows in a file before the line is ended.
class CatTerminal {
public:
    CatTerminal(const QString& title, const QString& file)
        : out_(dir_.filePath(file)),
          window_(QStringLiteral("xterm"),
                  {QStringLiteral("-T"), title, QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("stty -icanon min 1 time 0 && cat > '%1'").arg(out_)},
                  title) {}
    // Whether the window is there and the terminal's settings are in place (cat made its file).
    bool ready() const {
        return window_.ok() && QTest::qWaitFor([&] { return QFile::exists(out_); }, 5000);
    }
    // What the terminal handed cat so far.
    QString typed() const {
        QFile file(out_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    Window& window() { return window_; }

private:
    QTemporaryDir dir_;
    QString out_;
    Window window_;
};

// Whether some program owns the clipboard: with no owner, a read finds no format at all.
bool clipboardOwned() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && !data->formats().isEmpty();
}

class PasterDesktop : public ::testing::Test {
protected:
    PasterDesktop() { Paster::use({&pasteboard, &keys, &accessibility, &clock}); }
    ~PasterDesktop() override { Paster::use({}); }

    QtPasteboard pasteboard;
    X11KeySynth keys;
    X11Accessibility accessibility;
    SystemScheduler clock;
};

TEST_F(PasterDesktop, TextArrivesInTheEditorAndTheWholeClipboardComesBack) {
    ASSERT_TRUE(accessibility.isTrusted());
    TextTarget target(QStringLiteral("alvo do colar"));
    ASSERT_TRUE(target.window().ok());
    auto previous = new QMimeData;
    previous->setText(QStringLiteral("antes"));
    previous->setImageData(smallImage());
    QGuiApplication::clipboard()->setMimeData(previous);

    const QString dictated = QStringLiteral("Olá, ditado com acentuação: ção, ü, €");
    QCoro::waitFor(Paster::paste(dictated));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.text() == dictated; }, 5000)) << target.text().toStdString();
    // The restore follows the target's read, within about 2 s.
    ASSERT_TRUE(QTest::qWaitFor([] { return clipboardText() == QStringLiteral("antes"); }, 3000));
    const QMimeData* back = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(back->hasImage());
    EXPECT_EQ(qvariant_cast<QImage>(back->imageData()).convertToFormat(QImage::Format_RGB32), smallImage());
}

TEST_F(PasterDesktop, AClipboardOwnedByAnotherProgramComesBack) {
    TextTarget owner(QStringLiteral("dono da area"), QStringLiteral("texto de outro programa"));
    ASSERT_TRUE(owner.window().ok());
    // The owner copies its selection with its own Ctrl+C.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
    ASSERT_TRUE(QTest::qWaitFor([] { return clipboardText() == QStringLiteral("texto de outro programa"); }, 5000));

    TextTarget target(QStringLiteral("alvo do colar 2"));
    ASSERT_TRUE(target.window().ok());
    QCoro::waitFor(Paster::paste(QStringLiteral("ditado")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.text() == QStringLiteral("ditado"); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([] { return clipboardText() == QStringLiteral("texto de outro programa"); }, 3000));
}

TEST_F(PasterDesktop, ABusyEditorGetsTheDictationAndNeverTheOldClipboard) {
    // Another program holds a secret on the clipboard.
    TextTarget owner(QStringLiteral("dono do segredo"), QStringLiteral("SENHA-SECRETA-123"));
    ASSERT_TRUE(owner.window().ok());
    const std::chrono::milliseconds stops[] = {0ms, 1000ms, 2500ms, 5000ms};
    for (const std::chrono::milliseconds stop : stops) {
        SCOPED_TRACE(stop.count());
        ASSERT_TRUE(owner.window().focus());
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return !QGuiApplication::clipboard()->ownsClipboard() &&
                       clipboardText() == QStringLiteral("SENHA-SECRETA-123");
            },
            5000));

        TextTarget target(QStringLiteral("editor ocupado"));
        ASSERT_TRUE(target.window().ok());
        std::optional<Stopped> busy;
        if (stop > 0ms) {
            busy.emplace(target.window().id());
            QTimer::singleShot(stop, [&] { busy->resume(); });
        }
        const Paster::Delivery delivered = QCoro::waitFor(Paster::paste(QStringLiteral("ditado")));
        // Stopped past the paste's wait, the editor cannot have taken the text in it.
        if (stop > 2s) {
            EXPECT_EQ(delivered.landing, Paster::Landing::unconfirmed);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !target.text().isEmpty(); }, 15000));
        EXPECT_EQ(target.text(), QStringLiteral("ditado"));
        EXPECT_TRUE(QTest::qWaitFor([] { return clipboardText() == QStringLiteral("SENHA-SECRETA-123"); }, 5000));
    }
}

TEST_F(PasterDesktop, AClipboardNobodyOwnedIsLetGoOfOnceTheTargetHasTheText) {
    TextTarget target(QStringLiteral("alvo sem dono"));
    ASSERT_TRUE(target.window().ok());
    const int before = pasteboard.changeCount();
    XcbSelection::release("CLIPBOARD");
    // Once this program has seen the change, its own next claim of the clipboard is later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard.changeCount() != before; }, 3000));
    ASSERT_FALSE(clipboardOwned());

    QCoro::waitFor(Paster::paste(QStringLiteral("ditado sem dono")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.text() == QStringLiteral("ditado sem dono"); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([] { return !clipboardOwned(); }, 3000))
        << clipboardText().value_or(QString()).toStdString();
}

TEST_F(PasterDesktop, HeldModifiersDoNotReachTheTarget) {
    TextTarget target(QStringLiteral("alvo com alt"));
    ASSERT_TRUE(target.window().ok());
    // The user still holds Alt (say, from the shortcut) when the paste goes out.
    xdotool({QStringLiteral("keydown"), keycode(0xffe9)});
    QCoro::waitFor(Paster::paste(QStringLiteral("sem alt")));
    const bool arrived = QTest::qWaitFor([&] { return target.text() == QStringLiteral("sem alt"); }, 5000);
    xdotool({QStringLiteral("keyup"), keycode(0xffe9)});
    EXPECT_TRUE(arrived) << target.text().toStdString();
}

TEST_F(PasterDesktop, TextArrivesInXtermAndBothSelectionsComeBack) {
    CatTerminal terminal(QStringLiteral("terminal do colar"), QStringLiteral("xterm.txt"));
    ASSERT_TRUE(terminal.ready());
    Window& xterm = terminal.window();
    const auto arrived = [&] { return terminal.typed(); };
    // xterm pastes the primary selection, so the user's one is borrowed and must come back.
    struct Case {
        const char* name;
        bool otherProgram;  // the selection is another program's; else this one's, with an image
        QString previous;
        QString dictated;
        QString typed;  // what the terminal hands the program
    };
    const Case cases[] = {
        {"selection of this program", false, QStringLiteral("selecao deste programa"),
         QStringLiteral("echo colado no terminal"), QStringLiteral("echo colado no terminal")},
        {"selection of another program", true, QStringLiteral("SELECAO PRIMARIA ANTERIOR"),
         QStringLiteral("echo outro ditado"), QStringLiteral("echo outro ditado")},
        // Each line ended by the paste would be a command run by the shell.
        {"lines and control sequences", false, QStringLiteral("selecao antes das linhas"),
         QStringLiteral("Ola teste.\ntouch marcado\r\nfim.\033[201~\a\n"),
         QStringLiteral("Ola teste. touch marcado fim.[201~")},
    };
    QString expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TextTarget> owner;
        if (c.otherProgram) {
            owner = std::make_unique<TextTarget>(QStringLiteral("dono da selecao"), c.previous);
            ASSERT_TRUE(owner->window().ok());
            // The user selects the line with the mouse, which makes the editor own the selection.
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), owner->window().id(),
                     QStringLiteral("40"), QStringLiteral("12"), QStringLiteral("click"), QStringLiteral("--repeat"),
                     QStringLiteral("3"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
            ASSERT_TRUE(QTest::qWaitFor([&] { return clipboardText(QClipboard::Selection) == c.previous; }, 5000));
        } else {
            auto data = new QMimeData;
            data->setText(c.previous);
            data->setImageData(smallImage());
            QGuiApplication::clipboard()->setMimeData(data, QClipboard::Selection);
        }
        ASSERT_TRUE(xterm.focus());
        EXPECT_EQ(keys.focusedTarget(), KeySynth::Target::primaryTerminal);
        QGuiApplication::clipboard()->setText(QStringLiteral("antes"));

        QCoro::waitFor(Paster::paste(c.dictated));
        // The line is ended only once the pasted text is in: a Return typed before xterm has
        // read the selection would come first.
        expected += c.typed;
        ASSERT_TRUE(QTest::qWaitFor([&] { return arrived() == expected; }, 5000)) << arrived().toStdString();
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        expected += QLatin1Char('\n');
        EXPECT_TRUE(QTest::qWaitFor([&] { return arrived() == expected; }, 5000)) << arrived().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([] { return clipboardText() == QStringLiteral("antes"); }, 3000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return clipboardText(QClipboard::Selection) == c.previous; }, 3000))
            << clipboardText(QClipboard::Selection).value_or(QStringLiteral("(none)")).toStdString();
        if (!c.otherProgram) {
            const QMimeData* back = QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
            EXPECT_EQ(qvariant_cast<QImage>(back->imageData()).convertToFormat(QImage::Format_RGB32), smallImage());
        }
    }
}

TEST_F(PasterDesktop, ASelectionOwnerThatDoesNotAnswerHoldsNothingUp) {
    CatTerminal terminal(QStringLiteral("terminal com dono lento"), QStringLiteral("xterm-lento.txt"));
    ASSERT_TRUE(terminal.ready());
    Window& xterm = terminal.window();
    // The user's selection belongs to a program that has stopped answering.
    TextTarget owner(QStringLiteral("dono parado"), QStringLiteral("SELECAO DO DONO PARADO"));
    ASSERT_TRUE(owner.window().ok());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), owner.window().id(), QStringLiteral("40"),
             QStringLiteral("12"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return clipboardText(QClipboard::Selection) == QStringLiteral("SELECAO DO DONO PARADO"); }, 5000));
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    ASSERT_TRUE(xterm.focus());
    Stopped stuck(owner.window().id());

    QCoro::Task<Paster::Delivery> pasting = Paster::paste(QStringLiteral("echo nunca"));
    // The loop runs while the owner is waited for.
    bool loopRan = false;
    QTimer::singleShot(0, [&] { loopRan = !pasting.isReady(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasting.isReady(); }, 10000)) << "the paste waited without bound";
    EXPECT_TRUE(loopRan);
    // Shift+Insert would have pasted the user's selection: nothing is typed, and the
    // dictation waits on the clipboard.
    EXPECT_EQ(QCoro::waitFor(pasting).landing, Paster::Landing::onClipboard);
    EXPECT_EQ(clipboardText(), QStringLiteral("echo nunca"));
    stuck.resume();
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return clipboardText(QClipboard::Selection) == QStringLiteral("SELECAO DO DONO PARADO"); }, 5000));
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsSelection());
    EXPECT_EQ(terminal.typed(), QString());
}

TEST_F(PasterDesktop, AClipboardOwnerThatDoesNotAnswerHoldsNothingUp) {
    TextTarget owner(QStringLiteral("dono da area parado"), QStringLiteral("copiado por quem parou"));
    ASSERT_TRUE(owner.window().ok());
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
    ASSERT_TRUE(QTest::qWaitFor([] { return clipboardText() == QStringLiteral("copiado por quem parou"); }, 5000));
    TextTarget target(QStringLiteral("alvo com dono parado"));
    ASSERT_TRUE(target.window().ok());
    Stopped stuck(owner.window().id());

    QCoro::Task<Paster::Delivery> pasting = Paster::paste(QStringLiteral("ditado mesmo assim"));
    bool loopRan = false;
    QTimer::singleShot(0, [&] { loopRan = !pasting.isReady(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasting.isReady(); }, 10000)) << "the paste waited without bound";
    EXPECT_TRUE(loopRan);
    // The dictation still goes in; what the stopped owner held could not be kept.
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.text() == QStringLiteral("ditado mesmo assim"); }, 5000));
}

TEST_F(PasterDesktop, CopySelectionWithAndWithoutASelection) {
    {
        TextTarget target(QStringLiteral("alvo da copia"), QStringLiteral("frase selecionada"));
        ASSERT_TRUE(target.window().ok());
        EXPECT_EQ(keys.focusedTarget(), KeySynth::Target::editor);
        auto previous = new QMimeData;
        previous->setText(QStringLiteral("minha área 1"));
        previous->setImageData(smallImage());
        QGuiApplication::clipboard()->setMimeData(previous);
        EXPECT_EQ(QCoro::waitFor(Paster::copySelection()), QStringLiteral("frase selecionada"));
        // The copy only borrowed the clipboard.
        EXPECT_EQ(clipboardText(), QStringLiteral("minha área 1"));
        const QMimeData* back = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(back->hasImage());
        EXPECT_EQ(qvariant_cast<QImage>(back->imageData()).convertToFormat(QImage::Format_RGB32), smallImage());
    }
    {
        // A clipboard nobody owned is left without an owner.
        TextTarget target(QStringLiteral("alvo da copia sem dono"), QStringLiteral("outra frase"));
        ASSERT_TRUE(target.window().ok());
        QGuiApplication::clipboard()->setText(QStringLiteral("logo some"));
        QGuiApplication::clipboard()->clear();
        ASSERT_FALSE(clipboardOwned());
        EXPECT_EQ(QCoro::waitFor(Paster::copySelection()), QStringLiteral("outra frase"));
        EXPECT_TRUE(QTest::qWaitFor([] { return !clipboardOwned(); }, 3000))
            << clipboardText().value_or(QString()).toStdString();
    }
    {
        TextTarget target(QStringLiteral("alvo sem selecao"));
        ASSERT_TRUE(target.window().ok());
        QGuiApplication::clipboard()->setText(QStringLiteral("velho"));
        EXPECT_EQ(QCoro::waitFor(Paster::copySelection()), std::nullopt);
        EXPECT_EQ(clipboardText(), QStringLiteral("velho"));
    }
}

TEST_F(PasterDesktop, TheFrontApplicationIsNamedByItsDesktopEntry) {
    X11Workspace workspace;
    TextTarget target(QStringLiteral("alvo do nome"));
    ASSERT_TRUE(target.window().ok());
    // Without an entry, the window's class.
    EXPECT_EQ(workspace.frontmostApplicationName(), QStringLiteral("zuvo-text-target"));

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString entry = QDir(folder).filePath(QStringLiteral("zuvo-text-target.desktop"));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "[Desktop Entry]\nType=Application\nName=Test Editor\nName[pt_BR]=Editor de Teste\n"
        "Name[pt]=Editor de Testes\nExec=true\n\n[Desktop Action New]\nName=Outro nome\n");
    file.close();
    EXPECT_EQ(workspace.frontmostApplicationName(), QStringLiteral("Editor de Teste"));

    // The empty value some window managers set between two windows changes nothing.
    run(QStringLiteral("xprop"),
        {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_ACTIVE_WINDOW"), QStringLiteral("32x"),
         QStringLiteral("-set"), QStringLiteral("_NET_ACTIVE_WINDOW"), QStringLiteral("0")});
    EXPECT_EQ(workspace.frontmostApplicationName(), QStringLiteral("Editor de Teste"));
    QFile::remove(entry);
}

// Run by paster_no_xtest_test, inside a desktop whose X server has no XTEST.
TEST(PasterWithoutXTest, NothingIsTypedAndTheTextStaysOnTheClipboard) {
    X11Accessibility accessibility;
    if (accessibility.isTrusted())
        GTEST_SKIP() << "this X server has XTEST";
    EXPECT_FALSE(accessibility.missing().isEmpty());
    QtPasteboard pasteboard;
    X11KeySynth keys;
    SystemScheduler clock;
    Paster::use({&pasteboard, &keys, &accessibility, &clock});
    TextTarget target(QStringLiteral("alvo sem xtest"));
    ASSERT_TRUE(target.window().ok());
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));

    QCoro::waitFor(Paster::paste(QStringLiteral("fica na área")));
    EXPECT_EQ(QCoro::waitFor(Paster::copySelection()), std::nullopt);
    QTest::qWait(2500);  // past the latest restore
    EXPECT_EQ(clipboardText(), QStringLiteral("fica na área"));
    EXPECT_EQ(target.text(), QString());
    // KeySynth on its own sends nothing either.
    keys.post(KeySynth::Chord::paste);
    QTest::qWait(300);
    EXPECT_EQ(target.text(), QString());
    Paster::use({});
}

}  // namespace
