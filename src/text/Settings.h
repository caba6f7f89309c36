#pragma once

#include "platform/store/DefaultsStore.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The program's settings vocabulary over one shared DefaultsStore. Every getter reads the
// store when called, so a change takes effect at the next use; what is derived from a large
// text is kept only for as long as that text stays the same.
namespace Settings {

using Pair = std::pair<QString, QString>;

// The shared store. The composition root (or a test) points it at a store with useStore();
// until then a memory-only store serves.
DefaultsStore& d();
void useStore(DefaultsStore* store);

// Registers the launch defaults (the dictation shortcut's from the legacy "combo" rule).
void registerDefaults();

// The "cleanup" setting ("apple" when unset) and the "output" setting ("same" when unset).
QString cleanup();
QString output();

// Speech-model variant for the "model" setting.
QString modelName();
bool modelIsPrecise();

// The active client's vocabulary, then the general dictionary's entries not yet present.
// Safe from any thread.
QStringList terms();
// (trigger, expansion) from "snippets"; (wrong, right) from "replacements".
std::vector<Pair> snippetPairs();
std::vector<Pair> replacementPairs();
// The pairs of a "replacements" text.
std::vector<Pair> replacementPairs(const QString& text);
// The writing-mode instruction for "mode", or empty.
QString modeRule();
// Stores the history, newest first, keeping at most the first 50 entries.
void setHistory(const QStringList& entries);
constexpr int historyLimit = 50;

// One entry per line: split at line feeds, trimmed of spaces and tabs, empty entries dropped.
QStringList lineList(const QString& text);

}  // namespace Settings
