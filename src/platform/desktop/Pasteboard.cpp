#include "platform/desktop/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// Text we offer on a selection; notes when some program reads it, which is how a paste
// tells that the target has taken the text.
class OfferedText final : public QMimeData {
public:
    OfferedText(const QString& text, std::function<void()> fetched) : fetched_(std::move(fetched)) { setText(text); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (fetched_) {
            // Run it from the loop: the read is in the middle of answering the other program.
            QMetaObject::invokeMethod(qApp, std::exchange(fetched_, {}), Qt::QueuedConnection);
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    mutable std::function<void()> fetched_;
};

constexpr auto qtImage = "application/x-qt-image";

}  // namespace

struct QtPasteboard::Impl {
    QClipboard::Mode mode = QClipboard::Clipboard;
    int count = 0;
    QMetaObject::Connection watch;
    std::unique_ptr<QtPasteboard> primary;
};

QtPasteboard::QtPasteboard(Selection selection) : impl_(std::make_unique<Impl>()) {
    impl_->mode = selection == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
    QClipboard* clipboard = QGuiApplication::clipboard();
    impl_->watch =
        QObject::connect(clipboard, &QClipboard::changed, clipboard, [impl = impl_.get()](QClipboard::Mode mode) {
            if (mode == impl->mode)
                ++impl->count;
        });
    if (impl_->mode == QClipboard::Clipboard && clipboard->supportsSelection())
        impl_->primary = std::make_unique<QtPasteboard>(Selection::primary);
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(impl_->watch);
}

int QtPasteboard::changeCount() const {
    return impl_->count;
}

std::optional<QString> QtPasteboard::text() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(impl_->mode);
    if (data == nullptr || !data->hasText())
        return std::nullopt;
    return data->text();
}

std::unique_ptr<QMimeData> QtPasteboard::contents() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(impl_->mode);
    if (data == nullptr)
        return nullptr;
    const QStringList formats = data->formats();
    if (formats.isEmpty())
        return nullptr;
    auto copy = std::make_unique<QMimeData>();
    for (const QString& format : formats) {
        // An image put there by this program lives as an object, not as bytes.
        if (format == QLatin1String(qtImage))
            copy->setImageData(data->imageData());
        else
            copy->setData(format, data->data(format));
    }
    return copy;
}

void QtPasteboard::setText(const QString& text, std::function<void()> fetched) {
    QGuiApplication::clipboard()->setMimeData(new OfferedText(text, std::move(fetched)), impl_->mode);
}

void QtPasteboard::setContents(std::unique_ptr<QMimeData> contents) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!contents)
        clipboard->clear(impl_->mode);
    else
        clipboard->setMimeData(contents.release(), impl_->mode);
}

Pasteboard* QtPasteboard::primarySelection() {
    return impl_->primary.get();
}
