// The one wiping PIN buffer of the programs: a PIN held as bytes in one buffer that is
// overwritten before it is released or replaced, so no copy of the PIN is left behind in freed
// memory. The manager keeps the PIN of the last login in one; the pages and the gateway hold
// the PINs of one operation in one each.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <string.h>
#include <vector>

class SecurePin
{
public:
    // UTF-8 for the programs' own use and the SKF library; the local 8-bit encoding for the token
    // library's C interface.
    enum class Encoding
    {
        Utf8,
        Local8Bit
    };

    SecurePin() = default;
    explicit SecurePin(const QString &pin, Encoding encoding = Encoding::Utf8) { Set(pin, encoding); }
    SecurePin(const SecurePin &) = delete;
    SecurePin &operator=(const SecurePin &) = delete;
    ~SecurePin() { Wipe(); }

    void Set(const QString &pin, Encoding encoding = Encoding::Utf8)
    {
        Wipe();
        QByteArray bytes = encoding == Encoding::Utf8 ? pin.toUtf8() : pin.toLocal8Bit();
        bytes_.assign(bytes.constBegin(), bytes.constEnd());
        bytes_.push_back('\0');
        if (!bytes.isEmpty())
            explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    void Wipe()
    {
        if (!bytes_.empty())
            explicit_bzero(bytes_.data(), bytes_.size());
        bytes_.clear();
        bytes_.shrink_to_fit();
    }
    bool IsEmpty() const { return bytes_.empty(); }
    // Zero-terminated text of the PIN; valid until the next Set or Wipe.
    const char *Data() const { return bytes_.empty() ? "" : bytes_.data(); }
    // Length in bytes, without the terminating zero.
    size_t Size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }
    // The PIN as text again (UTF-8 held), for calls that take text.
    QString Text() const { return QString::fromUtf8(Data(), static_cast<qsizetype>(Size())); }
    bool operator==(const SecurePin &other) const
    {
        return Size() == other.Size() && !memcmp(Data(), other.Data(), Size());
    }
    // Raw storage, for tests that check the wipe.
    const std::vector<char> &Storage() const { return bytes_; }

private:
    std::vector<char> bytes_;
};
