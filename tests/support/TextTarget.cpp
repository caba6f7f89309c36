// A small text editor that the desktop tests paste into and copy from. It writes its text to
// <out> after every change and notes in <out>.events when its window loses the keyboard.
// Usage: zuvo-text-target <title> <out> [<initial text, selected>]
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}

class Editor final : public QPlainTextEdit {
public:
    Editor(QString out) : out_(std::move(out)) {
        connect(this, &QPlainTextEdit::textChanged, this, [this] { write(out_, toPlainText().toUtf8()); });
    }

protected:
    void focusOutEvent(QFocusEvent* event) override {
        QFile log(out_ + QStringLiteral(".events"));
        if (log.open(QIODevice::Append))
            log.write("focus-out\n");
        QPlainTextEdit::focusOutEvent(event);
    }

private:
    QString out_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zuvo-text-target"));
    const QStringList args = QApplication::arguments();
    if (args.size() < 3)
        return 2;
    Editor editor(args.at(2));
    editor.setWindowTitle(args.at(1));
    if (args.size() > 3) {
        editor.setPlainText(args.at(3));
        editor.selectAll();
    }
    editor.resize(400, 200);
    editor.show();
    return app.exec();
}
