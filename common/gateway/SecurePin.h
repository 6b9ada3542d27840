// The one wiping PIN buffer of the programs: a PIN held as UTF-8 bytes in one buffer of its own
// that is overwritten when it is wiped, replaced by a longer PIN or released, so no copy of the
// PIN is left behind in freed memory. The PIN edits hand out their text in one; the gateway
// passes its bytes to the token library as they are (the library's 8-bit text is UTF-8 here).
// A PIN is held only for the step that uses it and is wiped when that step ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <span>
#include <string.h>

class SecurePin
{
public:
    SecurePin() = default;
    explicit SecurePin(QStringView pin) { Set(pin); }
    SecurePin(const SecurePin &) = delete;
    SecurePin &operator=(const SecurePin &) = delete;
    ~SecurePin()
    {
        Wipe();
        delete[] buffer_;
    }

    void Set(QStringView pin)
    {
        QByteArray bytes = pin.toUtf8();
        SetBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
        if (!bytes.isEmpty())
            explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    // Takes the bytes of another buffer (a dialog handing its PINs out), without a text copy
    // between.
    void Assign(const SecurePin &other)
    {
        if (&other != this)
            SetBytes(other.Data(), other.Size());
    }

    // Overwrites every byte of the buffer; the buffer itself stays until the PIN is released.
    void Wipe()
    {
        if (buffer_)
            explicit_bzero(buffer_, capacity_);
        size_ = 0;
    }
    bool IsEmpty() const { return size_ == 0; }
    // Zero-terminated text of the PIN; valid until the next Set, Assign or Wipe.
    const char *Data() const { return buffer_ ? buffer_ : ""; }
    // Length in bytes, without the terminating zero.
    size_t Size() const { return size_; }
    // The PIN as text again, for code that shows or compares it (tests, the fake gateway).
    QString Text() const { return QString::fromUtf8(Data(), static_cast<qsizetype>(Size())); }
    bool operator==(const SecurePin &other) const
    {
        return Size() == other.Size() && !memcmp(Data(), other.Data(), Size());
    }

    // The whole buffer as it lies in memory, for tests that read it after a wipe.
    std::span<const char> StorageForTest() const { return {buffer_, buffer_ ? capacity_ : 0}; }

private:
    void SetBytes(const char *bytes, size_t size)
    {
        Wipe();
        if (size + 1 > capacity_) {
            delete[] buffer_; // wiped above
            capacity_ = size + 1;
            buffer_ = new char[capacity_]();
        }
        if (size)
            memcpy(buffer_, bytes, size);
        buffer_[size] = '\0';
        size_ = size;
    }

    char *buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t size_ = 0;
};
