// Holds the user PIN of the last login for the fingerprint functions' SKF PIN check. The bytes
// live in one buffer that is overwritten before it is released or replaced, so no copy of the
// PIN is left behind in freed memory.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstring>
#include <string.h>
#include <vector>

namespace manager {

class SecurePin
{
public:
    SecurePin() = default;
    SecurePin(const SecurePin &) = delete;
    SecurePin &operator=(const SecurePin &) = delete;
    ~SecurePin() { Wipe(); }

    void Set(const QString &pin)
    {
        Wipe();
        QByteArray utf8 = pin.toUtf8();
        bytes_.assign(utf8.constBegin(), utf8.constEnd());
        bytes_.push_back('\0');
        explicit_bzero(utf8.data(), static_cast<size_t>(utf8.size()));
    }
    void Wipe()
    {
        if (!bytes_.empty())
            explicit_bzero(bytes_.data(), bytes_.size());
        bytes_.clear();
        bytes_.shrink_to_fit();
    }
    bool IsEmpty() const { return bytes_.empty(); }
    // Zero-terminated UTF-8 text of the PIN; valid until the next Set or Wipe.
    const char *Data() const { return bytes_.empty() ? "" : bytes_.data(); }
    // Raw storage, for tests that check the wipe.
    const std::vector<char> &Storage() const { return bytes_; }

private:
    std::vector<char> bytes_;
};

// A PIN taken from an edit, overwritten when it goes out of scope.
class PinText
{
public:
    explicit PinText(const QString &text) : text_(text) {}
    ~PinText()
    {
        if (!text_.isEmpty())
            explicit_bzero(text_.data(), static_cast<size_t>(text_.size()) * sizeof(QChar));
    }
    PinText(const PinText &) = delete;
    PinText &operator=(const PinText &) = delete;
    const QString &text() const { return text_; }

private:
    QString text_;
};

} // namespace manager
