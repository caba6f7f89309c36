// A small text editor that the desktop tests paste into and copy from. It writes its text to
// <out> after every change and notes in <out>.events when its editor loses the keyboard and
// when a menu item runs.
// Usage: zuvo-text-target [--menu-bar] <title> <out> [<initial text, selected>]
// With --menu-bar the editor sits under a menu bar that a lone press and release of Alt
// gives the keyboard to, as in Qt and KDE programs whose style navigates menus by Alt.
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QSaveFile>

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}

void note(const QString& out, const QByteArray& line) {
    QFile log(out + QStringLiteral(".events"));
    if (log.open(QIODevice::Append))
        log.write(line + '\n');
}

class Editor final : public QPlainTextEdit {
public:
    Editor(QString out) : out_(std::move(out)) {
        connect(this, &QPlainTextEdit::textChanged, this, [this] { write(out_, toPlainText().toUtf8()); });
    }

protected:
    void focusOutEvent(QFocusEvent* event) override {
        note(out_, "focus-out");
        QPlainTextEdit::focusOutEvent(event);
    }

private:
    QString out_;
};

class AltNavigatesMenus final : public QProxyStyle {
public:
    int styleHint(StyleHint hint,
                  const QStyleOption* option,
                  const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

void addMenus(QMainWindow& window, const QString& out) {
    const auto item = [&](QMenu* menu, const QString& text, const QKeySequence& keys) {
        QAction* action = menu->addAction(text);
        action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, &window, [out, text] { note(out, "menu " + text.toUtf8()); });
    };
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&Arquivo"));
    item(file, QStringLiteral("&Novo"), QKeySequence::New);
    item(file, QStringLiteral("Salvar &como"), QKeySequence::SaveAs);
    QMenu* tabs = window.menuBar()->addMenu(QStringLiteral("A&bas"));
    item(tabs, QStringLiteral("&Dividir"), QKeySequence());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zuvo-text-target"));
    QStringList args = QApplication::arguments();
    const bool menuBar = args.size() > 1 && args.at(1) == QLatin1String("--menu-bar");
    if (menuBar) {
        args.removeAt(1);
        QApplication::setStyle(new AltNavigatesMenus);
    }
    if (args.size() < 3)
        return 2;
    auto* editor = new Editor(args.at(2));
    if (args.size() > 3) {
        editor->setPlainText(args.at(3));
        editor->selectAll();
    }
    QMainWindow window;
    window.setCentralWidget(editor);
    window.setWindowTitle(args.at(1));
    if (menuBar)
        addMenus(window, args.at(2));
    window.resize(400, 200);
    window.show();
    editor->setFocus();
    return app.exec();
}
