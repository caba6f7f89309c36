/*
 * Describes the gear menu's option submenus as data: each Option names a setting key, the value
 * used when it is absent, and rows pairing a title with the value they store. options() builds a
 * fixed list and appends one row per stored client name to its last entry, the client submenu.
 * clientNames reads the keys of "profiles" and sorts them with codePointLess, which compares whole
 * Unicode code points rather than UTF-16 units.
 */
#include "interface/QuickMenuOptions.h"

#include <QStringView>

#include <algorithm>

namespace QuickMenuOptions {

bool codePointLess(const QString& a, const QString& b) {
    // QString's own order compares UTF-16 units, which puts characters beyond the basic
    // plane (surrogates, 0xD800...) before U+E000 to U+FFFF.
    auto i = a.cbegin();
    auto j = b.cbegin();
    // Reads one code point and advances past it: a high surrogate followed by a low one joins into
    // one value above 0xFFFF, and an unpaired surrogate is compared as its own unit.
    const auto next = [](QString::const_iterator& at, QString::const_iterator end) -> char32_t {
        const QChar c = *at++;
        if (c.isHighSurrogate() && at != end && at->isLowSurrogate())
            return QChar::surrogateToUcs4(c, *at++);
        return c.unicode();
    };
    // U+E000 against U+1F600: UTF-16 order sees 0xD83D and puts U+1F600 first, while here 0xE000 <
    // 0x1F600 puts it after.
    while (i != a.cend() && j != b.cend()) {
        const char32_t x = next(i, a.cend());
        const char32_t y = next(j, b.cend());
        if (x != y)
            return x < y;
    }
    // After a common prefix the shorter string is less, so "Ab" < "Abc"; equal strings give false,
    // the strict ordering std::sort needs.
    return i == a.cend() && j != b.cend();
}

QStringList clientNames(const DefaultsStore& store) {
    QStringList names;
    // An absent "profiles" leaves the list empty, so the client submenu keeps only its "Nenhum"
    // row.
    if (const auto profiles = store.dictionary(QStringLiteral("profiles")))
        names = profiles->keys();
    std::sort(names.begin(), names.end(), codePointLess);
    return names;
}

std::vector<Option> options(const DefaultsStore& store) {
    // The keys and values here match those the settings form's pickers write; a value added in one
    // place and not the other would match no row in the other list.
    std::vector<Option> list{
        {QStringLiteral("Idioma"),
         QStringLiteral("language"),
         QStringLiteral("pt"),
         {{QStringLiteral("Português"), QStringLiteral("pt")},
          {QStringLiteral("Inglês"), QStringLiteral("en")},
          {QStringLiteral("Detectar automaticamente"), QStringLiteral("auto")}}},
        {QStringLiteral("Modelo"),
         QStringLiteral("model"),
         QStringLiteral("rapido"),
         {{QStringLiteral("Mais rápido (turbo)"), QStringLiteral("rapido")},
          {QStringLiteral("Máxima precisão"), QStringLiteral("precisao")}}},
        {QStringLiteral("Limpeza do texto"),
         QStringLiteral("cleanup"),
         QStringLiteral("apple"),
         {{QStringLiteral("IA local"), QStringLiteral("apple")},
          {QStringLiteral("Claude pela API"), QStringLiteral("claude")},
          {QStringLiteral("Só regras simples"), QStringLiteral("regras")},
          {QStringLiteral("Nada (texto cru)"), QStringLiteral("nenhuma")}}},
        {QStringLiteral("Escrever em"),
         QStringLiteral("output"),
         QStringLiteral("same"),
         {{QStringLiteral("O idioma falado"), QStringLiteral("same")},
          {QStringLiteral("Inglês"), QStringLiteral("en")},
          {QStringLiteral("Espanhol"), QStringLiteral("es")}}},
        {QStringLiteral("Modo de escrita"),
         QStringLiteral("mode"),
         QStringLiteral("padrao"),
         {{QStringLiteral("Padrão (ajusta ao aplicativo)"), QStringLiteral("padrao")},
          {QStringLiteral("Prompt para IA"), QStringLiteral("prompt")},
          {QStringLiteral("Resposta para cliente"), QStringLiteral("cliente")},
          {QStringLiteral("Rascunho de conteúdo"), QStringLiteral("conteudo")},
          {QStringLiteral("Personalizado"), QStringLiteral("custom")}}},
        {QStringLiteral("Cliente (dicionário)"),
         QStringLiteral("activeProfile"),
         QString(),
         {{QStringLiteral("Nenhum"), QString()}}},
    };
    // Relies on the client option being the last entry; each name is both the row's title and the
    // value stored under "activeProfile".
    for (const QString& name : clientNames(store))
        list.back().rows.push_back({name, name});
    return list;
}

}  // namespace QuickMenuOptions
