/*
 * Keeps one replaceable text per key, starting from texts compiled into the program. The included
 * key names and built-in texts are checked against the key count at compile time, so lookups index
 * them directly by key. Readers and writers share one table created on first use: SetText
 * overwrites a slot, and ResetTexts puts the built-in texts back.
 */
#include "InterfaceTexts.h"

#include <QHash>
#include <array>
#include <string_view>

namespace {

constexpr const char *kNames[] = {
#include "TextKeyNames.inc"
};

struct BuiltIn
{
    TextKey key;
    const char *text; // UTF-8
};

constexpr BuiltIn kBuiltIn[] = {
#include "BuiltInTexts.inc"
};

static_assert(std::size(kNames) == kTextCount, "one name per key");
static_assert(std::size(kBuiltIn) == kTextCount, "one built-in text per key");

// The built-in rows name their key; a row out of place would silently give a key
// another key's text, so the order is checked when compiling.
constexpr bool BuiltInRowsInKeyOrder()
{
    for (int i = 0; i < kTextCount; ++i) {
        if (static_cast<int>(kBuiltIn[i].key) != i || kBuiltIn[i].text == nullptr ||
            kBuiltIn[i].text[0] == '\0')
            return false;
    }
    return true;
}
static_assert(BuiltInRowsInKeyOrder(), "built-in texts must follow the key order and be non-empty");

// Guards the array accesses, since a cast can give a key outside the enumeration.
constexpr bool IsValid(TextKey key)
{
    const int index = static_cast<int>(key);
    return index >= 0 && index < kTextCount;
}

using Table = std::array<QString, kTextCount>;

Table MakeBuiltInTable()
{
    Table table;
    for (int i = 0; i < kTextCount; ++i)
        table[i] = QString::fromUtf8(kBuiltIn[i].text);
    return table;
}

// Created on first use, so that texts can be read from other static initialisers too.
Table &Texts()
{
    static Table table = MakeBuiltInTable();
    return table;
}

const QHash<QString, int> &NameIndex()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        h.reserve(kTextCount);
        for (int i = 0; i < kTextCount; ++i)
            h.insert(QString::fromLatin1(kNames[i]), i);
        return h;
    }();
    return index;
}

} // namespace

const char *TextKeyName(TextKey key)
{
    return IsValid(key) ? kNames[static_cast<int>(key)] : "";
}

// Leaves *key untouched for an unknown name; a null key just asks whether the name exists.
bool TextKeyFromName(const QString &name, TextKey *key)
{
    const auto it = NameIndex().constFind(name);
    if (it == NameIndex().constEnd())
        return false;
    if (key)
        *key = static_cast<TextKey>(it.value());
    return true;
}

// The reference points into the shared table, so a later SetText or ResetTexts changes what its
// holder reads.
const QString &Tx(TextKey key)
{
    static const QString empty;
    return IsValid(key) ? Texts()[static_cast<int>(key)] : empty;
}

void SetText(TextKey key, const QString &text)
{
    if (IsValid(key))
        Texts()[static_cast<int>(key)] = text;
}

QString BuiltInText(TextKey key)
{
    return IsValid(key) ? QString::fromUtf8(kBuiltIn[static_cast<int>(key)].text) : QString();
}

void ResetTexts()
{
    Texts() = MakeBuiltInTable();
}

QString FormatCount(const QString &text, int value)
{
    QString out = text;
    // Replaces the first %d only: "%d of %d" with 3 becomes "3 of %d".
    const qsizetype at = out.indexOf(QLatin1String("%d"));
    if (at >= 0)
        out.replace(at, 2, QString::number(value));
    return out;
}
