// libFuzzer target for the INI reader and writer: any bytes must parse without a crash, every
// value obeys the reading rules, an unchanged UTF-8 file is written back byte for byte, and a
// value that was accepted reads back after a write.
#include "IniFile.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

QString expectedReadBack(const QString &value)
{
    if (value.size() <= IniFile::kMaxValueLength)
        return value;
    qsizetype n = IniFile::kMaxValueLength;
    if (value[n - 1].isHighSurrogate())
        --n;
    return value.left(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    IniFile ini = IniFile::fromBytes(bytes);

    const QStringList sections = ini.sections();
    for (const QString &section : sections) {
        for (const QString &key : ini.keys(section)) {
            const QString value = ini.readString(section, key);
            check(value.size() <= IniFile::kMaxValueLength);
            check(!value.contains(QChar(0)) && !value.contains(u'\n') && !value.contains(u'\r'));
            check(ini.contains(section, key));
            (void)ini.readInteger(section, key, 0);
        }
    }

    if (ini.encoding() == IniFile::Encoding::Utf8 || ini.encoding() == IniFile::Encoding::Utf8Bom)
        check(ini.toBytes() == bytes);

    // Write a value built from the input into an existing section (or a new one) and read it back.
    const QString section = sections.isEmpty() ? QStringLiteral("Fuzz") : sections.back();
    const QStringList keys = ini.keys(section);
    const QString key = keys.isEmpty() ? QStringLiteral("k") : keys.front();
    const QString value = QString::fromUtf8(bytes.right(40));
    if (ini.setString(section, key, value)) {
        const IniFile back = IniFile::fromBytes(ini.toBytes());
        check(back.readString(section, key) == expectedReadBack(value));
        check(back.sections().size() == ini.sections().size());
    }
    return 0;
}
