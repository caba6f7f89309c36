/*
 * Keeps a process-wide list of live watchers, which each constructor adds to and each destructor
 * removes from, and wraps one sending of keys in calls to every watcher listed when it starts.
 */
#include "platform/desktop/SyntheticKeyWatcher.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<SyntheticKeyWatcher*>& watchers() {
    static std::vector<SyntheticKeyWatcher*> live;
    return live;
}

}  // namespace

SyntheticKeyWatcher::SyntheticKeyWatcher() {
    watchers().push_back(this);
}

SyntheticKeyWatcher::~SyntheticKeyWatcher() {
    std::erase(watchers(), this);
}

void SyntheticKeyWatcher::around(const std::vector<std::uint8_t>& keycodes, const std::function<void()>& send) {
    // A copy: a watcher made or destroyed meanwhile changes nothing for this sending.
    const std::vector<SyntheticKeyWatcher*> now = watchers();
    for (SyntheticKeyWatcher* watcher : now)
        watcher->beforeSyntheticKeys(keycodes);
    send();
    // Watchers hear the end in reverse order. One destroyed during the sending is skipped, because
    // it is no longer in the list.
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
        if (std::find(watchers().begin(), watchers().end(), *it) != watchers().end())
            (*it)->afterSyntheticKeys();
    }
}
