#pragma once

#include "platform/store/DefaultsStore.h"

#include <QString>
#include <QStringList>

#include <vector>

// The six option submenus of the gear's menu: what each shows and which setting it writes.
namespace QuickMenuOptions {

struct Row {
    QString title;
    QString value;  // stored under the option's key when the row is chosen
};

struct Option {
    QString heading;   // the submenu's title
    QString key;       // the setting it writes
    QString fallback;  // the value when the setting is absent
    std::vector<Row> rows;
};

// In menu order; the client submenu lists "Nenhum" and then the stored client names.
std::vector<Option> options(const DefaultsStore& store);

// The names of the client vocabularies, by code point (capitals before small letters, no
// locale); none when "profiles" is absent or not a dictionary of texts.
QStringList clientNames(const DefaultsStore& store);

// Plain text order by Unicode code point, case-sensitive.
bool codePointLess(const QString& a, const QString& b);

}  // namespace QuickMenuOptions
