#include "platform/desktop/Pasteboard.h"

#include "platform/desktop/XcbSelection.h"

#include <QClipboard>
#include <QFuture>
#include <QGuiApplication>
#include <QMimeData>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

namespace {

// Text we offer on a selection; notes when some program reads it, which is how a paste
// tells that the target has taken the text.
class OfferedText final : public QMimeData {
public:
    OfferedText(const QString& text, std::function<void()> fetched) : fetched_(std::move(fetched)) { setText(text); }

    // The text, read by this program itself: not a read by the target.
    QString offered() const { return QMimeData::retrieveData(QStringLiteral("text/plain"), QMetaType()).toString(); }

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

// Reads of other programs' selections wait on those programs: they get threads of their
// own, so that no other background work can hold them past their bound.
QThreadPool& readers() {
    static QThreadPool pool;
    return pool;
}

// This program's own content, copied without asking the X server.
std::unique_ptr<QMimeData> copyOwn(const QMimeData* data) {
    if (data == nullptr || data->formats().isEmpty())
        return nullptr;
    auto copy = std::make_unique<QMimeData>();
    if (const auto* offered = dynamic_cast<const OfferedText*>(data)) {
        copy->setText(offered->offered());
        return copy;
    }
    for (const QString& format : data->formats()) {
        // An image put there by this program lives as an object, not as bytes.
        if (format == QLatin1String(qtImage))
            copy->setImageData(data->imageData());
        else
            copy->setData(format, data->data(format));
    }
    return copy;
}

// Another program's content, as Qt offers it again: the text under the text format (which
// serves every text target), the rest under the owner's own target names.
std::unique_ptr<QMimeData> fromSnapshot(const XcbSelection::Snapshot& snapshot) {
    if (snapshot.formats.isEmpty())
        return nullptr;
    auto data = std::make_unique<QMimeData>();
    for (const XcbSelection::Format& format : snapshot.formats) {
        if (format.target == "UTF8_STRING")
            data->setText(QString::fromUtf8(format.data));
        else if (format.target == "STRING")
            data->setText(QString::fromLatin1(format.data));
        else
            data->setData(QString::fromLatin1(format.target), format.data);
    }
    return data;
}

}  // namespace

struct QtPasteboard::Impl {
    QClipboard::Mode mode = QClipboard::Clipboard;
    int count = 0;
    QMetaObject::Connection watch;
    std::unique_ptr<QtPasteboard> primary;

    const char* name() const { return mode == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY"; }
    bool ours() const {
        QClipboard* clipboard = QGuiApplication::clipboard();
        return mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    }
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

QCoro::Task<Pasteboard::Contents> QtPasteboard::contents(std::chrono::milliseconds bound) {
    if (impl_->ours()) {
        std::unique_ptr<QMimeData> copy = copyOwn(QGuiApplication::clipboard()->mimeData(impl_->mode));
        co_return Contents{Contents::State::held, std::move(copy)};
    }
    const char* name = impl_->name();
    QFuture<XcbSelection::Snapshot> reading = QtConcurrent::run(
        &readers(), [name, bound] { return XcbSelection::read(name, XcbSelection::Which::everything, bound); });
    const XcbSelection::Snapshot snapshot = co_await reading;
    switch (snapshot.state) {
        case XcbSelection::Snapshot::State::empty:
            co_return Contents{Contents::State::empty, nullptr};
        case XcbSelection::Snapshot::State::held:
            co_return Contents{Contents::State::held, fromSnapshot(snapshot)};
        case XcbSelection::Snapshot::State::unreadable:
            break;
    }
    co_return Contents{};
}

QCoro::Task<std::optional<QString>> QtPasteboard::text(std::chrono::milliseconds bound) {
    if (impl_->ours()) {
        const std::unique_ptr<QMimeData> copy = copyOwn(QGuiApplication::clipboard()->mimeData(impl_->mode));
        if (!copy || !copy->hasText())
            co_return std::nullopt;
        co_return copy->text();
    }
    const char* name = impl_->name();
    QFuture<XcbSelection::Snapshot> reading = QtConcurrent::run(
        &readers(), [name, bound] { return XcbSelection::read(name, XcbSelection::Which::text, bound); });
    const XcbSelection::Snapshot snapshot = co_await reading;
    const std::unique_ptr<QMimeData> data = fromSnapshot(snapshot);
    if (!data || !data->hasText())
        co_return std::nullopt;
    co_return data->text();
}

void QtPasteboard::setText(const QString& text, std::function<void()> fetched) {
    QGuiApplication::clipboard()->setMimeData(new OfferedText(text, std::move(fetched)), impl_->mode);
}

void QtPasteboard::setContents(std::unique_ptr<QMimeData> contents) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (contents)
        clipboard->setMimeData(contents.release(), impl_->mode);
    else if (impl_->ours())
        clipboard->clear(impl_->mode);
    else
        XcbSelection::release(impl_->name());  // Qt only lets go of what it owns
}

Pasteboard* QtPasteboard::primarySelection() {
    return impl_->primary.get();
}
