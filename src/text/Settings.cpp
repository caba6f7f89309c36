/*
 * Reads the application's preferences from a DefaultsStore and turns the stored texts into the
 * values the rest of the program uses. d() gives the store set by useStore, or an in-memory store
 * when none is set. registerDefaults fills in a value for each key the accessors read. Each
 * accessor reads its key on every call, with its own fallback, and the line-based texts (terms,
 * snippets, replacements) are parsed into lists or pairs. terms keeps its last result, with the
 * two texts it was built from, under a mutex.
 */
#include "text/Settings.h"

#include "text/Trim.h"

#include <QJsonObject>
#include <QMutex>
#include <QSet>

#include <optional>
#include <utility>

namespace Settings {
namespace {

// Null until useStore or d() sets it; useStore(nullptr) makes the next d() fall back to the
// in-memory store again.
DefaultsStore* current = nullptr;

// A missing key gives the fallback, which is empty unless one is passed.
QString text(const QString& key, const QString& fallback = {}) {
    return d().string(key).value_or(fallback);
}

struct ShortcutDefaults {
    int key;
    int mods;
    const char* label;
};

// The dictation shortcut's default by the legacy "combo" choice. Without one it is
// Shift + Super + D, which no common desktop, browser or shell binds; Alt + D, the
// address bar of the browsers and readline's delete-word, only when chosen.
ShortcutDefaults legacyShortcut(const QString& combo) {
    // Any combo not listed here, including defaultCombo, falls through to the last case.
    if (combo == QLatin1String("optSpace"))
        return {49, 2048, "Alt + Espaço"};
    if (combo == QLatin1String("ctrlOptD"))
        return {2, 6144, "Ctrl + Alt + D"};
    if (combo == QLatin1String("optD"))
        return {2, 2048, "Alt + D"};
    return {2, 768, "Shift + Super + D"};
}

// The "combo" that names the dictation shortcut's default when none is stored.
constexpr const char* defaultCombo = "cmdShiftD";

// Seeds the "dictionary" setting through registerDefaults, one term per line.
const QStringList defaultTerms = {
    QStringLiteral("CAPI"),       QStringLiteral("GTM"),         QStringLiteral("GA4"),   QStringLiteral("ROAS"),
    QStringLiteral("CAC"),        QStringLiteral("CPA"),         QStringLiteral("CTR"),   QStringLiteral("Meta Ads"),
    QStringLiteral("Google Ads"), QStringLiteral("server-side"), QStringLiteral("pixel"), QStringLiteral("lead"),
    QStringLiteral("funil"),
};

}  // namespace

DefaultsStore& d() {
    if (current == nullptr) {
        static DefaultsStore memoryOnly;
        current = &memoryOnly;
    }
    return *current;
}

void useStore(DefaultsStore* store) {
    current = store;
}

void registerDefaults() {
    // The stored "combo" is read before the defaults are registered, so the dictation shortcut's
    // default follows an earlier choice; with none stored, defaultCombo leads to the last case of
    // legacyShortcut.
    const ShortcutDefaults main = legacyShortcut(text(QStringLiteral("combo"), QString::fromLatin1(defaultCombo)));
    QJsonObject values;
    values.insert(QStringLiteral("mainKey"), main.key);
    values.insert(QStringLiteral("mainMods"), main.mods);
    values.insert(QStringLiteral("mainLabel"), QString::fromUtf8(main.label));
    // Ctrl + Super + D, free in the same places (Alt + Shift + D deletes a word in zsh and
    // reaches a page's access keys in Firefox).
    values.insert(QStringLiteral("cmdKey"), 2);
    values.insert(QStringLiteral("cmdMods"), 4352);
    values.insert(QStringLiteral("cmdLabel"), QStringLiteral("Ctrl + Super + D"));
    values.insert(QStringLiteral("recordingShortcut"), false);
    values.insert(QStringLiteral("followCursor"), true);
    values.insert(QStringLiteral("posCustom"), false);
    values.insert(QStringLiteral("language"), QStringLiteral("pt"));
    values.insert(QStringLiteral("model"), QStringLiteral("rapido"));
    values.insert(QStringLiteral("hotkey"), QStringLiteral("ropt"));
    values.insert(QStringLiteral("cleanup"), QStringLiteral("apple"));
    values.insert(QStringLiteral("dictionary"), defaultTerms.join(QLatin1Char('\n')));
    values.insert(QStringLiteral("replacements"), QString());
    values.insert(QStringLiteral("claudeModel"), QStringLiteral("claude-haiku-5-5"));
    values.insert(QStringLiteral("sounds"), true);
    values.insert(QStringLiteral("combo"), QString::fromLatin1(defaultCombo));
    values.insert(QStringLiteral("snippets"), QString());
    values.insert(QStringLiteral("activeProfile"), QString());
    values.insert(QStringLiteral("mode"), QStringLiteral("padrao"));
    values.insert(QStringLiteral("customMode"), QString());
    values.insert(QStringLiteral("output"), QStringLiteral("same"));
    d().registerDefaults(values);
}

QString cleanup() {
    // The fallback equals the registered default, so a read before registerDefaults gives the same
    // value.
    return text(QStringLiteral("cleanup"), QStringLiteral("apple"));
}

QString output() {
    return text(QStringLiteral("output"), QStringLiteral("same"));
}

QString modelName() {
    // "rapido" selects the first model name and every other value the second, while modelIsPrecise
    // is true only for "precisao"; a value that is neither gets the second name but is not
    // precise.
    return text(QStringLiteral("model"), QStringLiteral("rapido")) == QLatin1String("rapido")
               ? QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB")
               : QStringLiteral("openai_whisper-large-v3_947MB");
}

bool modelIsPrecise() {
    return text(QStringLiteral("model"), QStringLiteral("rapido")) == QLatin1String("precisao");
}

QStringList lineList(const QString& value) {
    QStringList out;
    // Both filters are needed: SkipEmptyParts drops empty lines, and the trim check drops lines
    // made only of spaces or tabs.
    for (const QString& piece : value.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = Trim::spacesAndTabs(piece);
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

QStringList terms() {
    const QString active = text(QStringLiteral("activeProfile"));
    const DefaultsStore::Dictionary profiles =
        d().dictionary(QStringLiteral("profiles")).value_or(DefaultsStore::Dictionary{});
    const QString client = active.isEmpty() ? QString() : profiles.value(active);
    const QString dictionary = text(QStringLiteral("dictionary"));

    // Built again only when one of the two texts changed: a dictionary can hold megabytes
    // and the terms are asked for at every pass.
    static QMutex mutex;
    static std::optional<std::pair<QString, QString>> source;
    static QStringList built;
    const QMutexLocker lock(&mutex);
    // When the client and dictionary texts equal the ones last seen, the list already built is
    // returned without splitting again.
    if (source && source->first == client && source->second == dictionary)
        return built;

    QStringList result = lineList(client);
    // Canonically equivalent spellings count as the same term.
    const QStringList entries = lineList(dictionary);
    QSet<QString> seen;
    seen.reserve(result.size() + entries.size());
    // Client terms go first and are all kept, even repeats among themselves. A dictionary entry
    // follows only when its NFC form is new, so "café" written with a combining accent is dropped
    // after a precomposed "café".
    for (const QString& term : std::as_const(result))
        seen.insert(term.normalized(QString::NormalizationForm_C));
    for (const QString& term : entries) {
        const qsizetype before = seen.size();
        seen.insert(term.normalized(QString::NormalizationForm_C));
        if (seen.size() != before)
            result.append(term);
    }
    // Source and result are updated together under the lock, so a later call never pairs a list
    // with texts it was not built from.
    source.emplace(client, dictionary);
    built = result;
    return result;
}

std::vector<Pair> snippetPairs() {
    std::vector<Pair> out;
    for (const QString& line : lineList(text(QStringLiteral("snippets")))) {
        // Splits at the first "=>", so "a => b => c" gives trigger "a" and expansion "b => c";
        // lines with no arrow or with an empty side are skipped.
        const qsizetype arrow = line.indexOf(QStringLiteral("=>"));
        if (arrow < 0)
            continue;
        QString trigger = Trim::spacesAndTabs(line.left(arrow));
        QString expansion = Trim::spacesAndTabs(line.mid(arrow + 2));
        if (!trigger.isEmpty() && !expansion.isEmpty())
            out.emplace_back(std::move(trigger), std::move(expansion));
    }
    return out;
}

std::vector<Pair> replacementPairs() {
    return replacementPairs(text(QStringLiteral("replacements")));
}

std::vector<Pair> replacementPairs(const QString& value) {
    std::vector<Pair> out;
    for (const QString& line : value.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line with more than one "=>" splits into more than two sides and is skipped whole; an
        // empty right side is kept as a pair.
        const QStringList sides = line.split(QStringLiteral("=>"));
        if (sides.size() != 2)
            continue;
        QString wrong = Trim::spacesAndTabs(sides.at(0));
        if (wrong.isEmpty())
            continue;
        out.emplace_back(std::move(wrong), Trim::spacesAndTabs(sides.at(1)));
    }
    return out;
}

QString modeRule() {
    const QString mode = text(QStringLiteral("mode"), QStringLiteral("padrao"));
    // Each named mode gives a fixed Portuguese instruction about tone and form; "cliente", for
    // example, asks for a professional, cordial and objective reply in short paragraphs.
    if (mode == QLatin1String("prompt"))
        return QStringLiteral(
            "O texto é um prompt para uma IA ou uma instrução para ferramenta técnica: preserve termos técnicos, "
            "nomes de arquivos, comandos e palavras em inglês exatamente como ditos; organize em frases claras e "
            "diretas; não formalize nem resuma.");
    if (mode == QLatin1String("cliente"))
        return QStringLiteral(
            "O texto é uma resposta para um cliente: tom profissional, cordial e objetivo, em parágrafos curtos, "
            "sem gírias.");
    if (mode == QLatin1String("conteudo"))
        return QStringLiteral(
            "O texto é rascunho de conteúdo para rede social: frases curtas, um parágrafo por ideia, linguagem "
            "falada e direta; não invente fatos nem acrescente hashtags.");
    if (mode == QLatin1String("custom")) {
        // A custom mode whose text is blank gives an empty rule, the same as the default mode.
        return Trim::whitespaceAndNewlines(text(QStringLiteral("customMode")));
    }
    // "padrao" and any unknown mode add no rule.
    return {};
}

void setHistory(const QStringList& entries) {
    // Keeps only the first historyLimit entries; a shorter list is stored whole.
    d().setStringList(QStringLiteral("history"), entries.mid(0, historyLimit));
}

}  // namespace Settings
