/*
 * Finds the application in front on X11. It reads _NET_ACTIVE_WINDOW on its own XcbConnection and
 * takes that window's WM_CLASS. It then looks through the application folders for a desktop entry
 * whose StartupWMClass or file name matches, and returns that entry's localized Name. Impl holds
 * the connection, the last nonzero active window and a cache of found names keyed by instance and
 * class. Both public methods go through activeWindow, so either call can update lastActive.
 * activeTopLevel climbs from the active window up to the child of the root.
 */
#include "platform/desktop/Workspace.h"
#include "platform/desktop/XcbReply.h"

#include "platform/desktop/XcbConnection.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QStandardPaths>
#include <QTextStream>

#include <xcb/xcb.h>

namespace {

// The keys of a desktop entry's main group that matter here.
struct DesktopEntry {
    QHash<QString, QString> values;
};

// An unreadable file gives an empty entry. When a key repeats in the main group, its last value
// wins.
DesktopEntry readEntry(const QString& path) {
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    QTextStream in(&file);
    bool inMain = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // A negative index means the line has no '='. An index of 0 means the key is empty. Lines
        // of either kind, comments, and lines outside [Desktop Entry] are skipped.
        if (!inMain || equals <= 0 || line.startsWith(QLatin1Char('#')))
            continue;
        entry.values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entry;
}

// Name in the user's language: Name[pt_BR], then Name[pt], then Name.
QString localizedName(const DesktopEntry& entry) {
    const QString locale = QLocale::system().name();
    // "pt_BR" gives "pt". A locale without '_' gives itself, so the first two keys are the same.
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    for (const QString& key :
         {QStringLiteral("Name[%1]").arg(locale), QStringLiteral("Name[%1]").arg(language), QStringLiteral("Name")}) {
        const QString value = entry.values.value(key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// The Name of the desktop entry made for a window of this class, empty when none.
QString entryName(const QString& instance, const QString& windowClass) {
    // An empty first argument never matches, so an empty file base or StartupWMClass cannot match
    // an empty class.
    const auto same = [](const QString& a, const QString& b) {
        return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
    };
    QString byFileName;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
            // Drops ".desktop": "org.gnome.Terminal.desktop" becomes "org.gnome.Terminal", and its
            // last dotted section "Terminal" is also compared with the instance.
            const QString base = file.chopped(8);
            const bool named =
                same(base, windowClass) || same(base, instance) || same(base.section(QLatin1Char('.'), -1), instance);
            const DesktopEntry entry = readEntry(dir.filePath(file));
            const QString wmClass = entry.values.value(QStringLiteral("StartupWMClass"));
            // A StartupWMClass match returns at once. A file-name match is kept only if it is the
            // first one, and is used only when no file in any folder matches by StartupWMClass.
            if (same(wmClass, windowClass) || same(wmClass, instance))
                return localizedName(entry);
            if (named && byFileName.isEmpty())
                byFileName = localizedName(entry);
        }
    }
    return byFileName;
}

}  // namespace

struct X11Workspace::Impl {
    XcbConnection x;
    std::uint32_t lastActive = 0;
    QHash<QString, QString> names;  // by WM_CLASS

    // Reads one 32-bit value of _NET_ACTIVE_WINDOW on the root. A missing property, a short value
    // or 0 all lead to the fallback below.
    std::uint32_t activeWindow() {
        xcb_connection_t* c = x.get();
        auto property = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
        std::uint32_t window = 0;
        if (property && xcb_get_property_value_length(property.get()) >= 4)
            window = *static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
        if (window != 0) {
            lastActive = window;
            return window;
        }
        // Some window managers clear the property for a moment between two windows.
        if (lastActive != 0 &&
            !reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, lastActive), nullptr)))
            lastActive = 0;
        // lastActive is cleared when the attributes request fails, which happens when that window
        // no longer exists, and 0 is then returned.
        return lastActive;
    }

    std::optional<QString> name() {
        if (!x.isOpen())
            return std::nullopt;
        const std::uint32_t window = activeWindow();
        if (window == 0)
            return std::nullopt;
        const QList<QByteArray> parts = x.windowClass(window);
        if (parts.isEmpty())
            return std::nullopt;
        // WM_CLASS holds the instance, then the class. value() gives an empty string for a missing
        // part.
        const QString instance = QString::fromUtf8(parts.value(0));
        const QString windowClass = QString::fromUtf8(parts.value(1));
        // The newline keeps pairs apart: "a"+"bc" and "ab"+"c" give different keys.
        const QString key = instance + QLatin1Char('\n') + windowClass;
        // Found names are kept; a class without an entry is looked for again next time, in
        // case one gets installed.
        QString found = names.value(key);
        if (found.isEmpty()) {
            found = entryName(instance, windowClass);
            if (!found.isEmpty())
                names.insert(key, found);
        }
        if (!found.isEmpty())
            return found;
        // With no entry, the raw class is used, then the instance.
        if (!windowClass.isEmpty())
            return windowClass;
        if (!instance.isEmpty())
            return instance;
        return std::nullopt;
    }
};

X11Workspace::X11Workspace() : impl_(std::make_unique<Impl>()) {}

X11Workspace::~X11Workspace() = default;

std::optional<QString> X11Workspace::frontmostApplicationName() {
    return impl_->name();
}

std::optional<std::uint32_t> X11Workspace::activeTopLevel() {
    if (!impl_->x.isOpen())
        return std::nullopt;
    std::uint32_t window = impl_->activeWindow();
    xcb_connection_t* c = impl_->x.get();
    // Up the tree until the parent is the root; a window that went away meanwhile gives none.
    for (int depth = 0; window != 0 && depth < 32; ++depth) {
        auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return std::nullopt;
        // Under a reparenting window manager this returns the frame, not the client window.
        if (tree->parent == tree->root)
            return window;
        window = tree->parent;
    }
    return std::nullopt;
}
