// INI files read and written with the rules of the Windows profile functions, which every
// configuration file of the programs follows.
//
// Reading rules:
// - Section and key names are compared case-insensitively; blanks (spaces, tabs) around names
//   and values are ignored. A value enclosed in a matching pair of double or single quotes loses
//   the quotes, so a value can keep leading or trailing blanks ("PKI   ").
// - A missing file, section or key gives the caller's default; that is not an error.
// - A value is at most 2047 UTF-16 code units: longer values are cut there (never in the middle
//   of a surrogate pair), as the Windows functions cut them to their 2048-character buffer.
// - The first occurrence of a key in a section wins; a section that appears twice is one section
//   whose keys are merged (again the first occurrence of a key wins).
// - Lines starting with ';' or '#' are comments. A line "[name" without ']' opens the section
//   "name". A line without '=' and a line with an empty key name are not keys; they are kept
//   untouched when the file is written. Lines before the first section belong to no section.
// - Encoding: UTF-8 with or without a byte-order mark; UTF-16LE (and UTF-16BE) with a byte-order
//   mark. Invalid UTF-8 bytes read as U+FFFD; the rest of the line is still read.
// - A NUL character ends the line's content: what follows it on that line is ignored, so no
//   value ever contains NUL.
// - Integers: optional sign, then decimal digits, or hexadecimal digits after "0x", "0X" or "$".
//   Decimal values must fit 32 bits signed; hexadecimal values up to FFFFFFFF wrap to a signed
//   32-bit value ($FFFFFFFF is -1). Anything else (a word, "12abc", an empty value) gives the
//   default.
// - A file that exists but cannot be read (no permission, a folder, a FIFO or device, larger than
//   16 MiB) reads as empty; status() tells it apart from a missing file, and such a file is never
//   overwritten. Reading never blocks on a FIFO or device, and takes memory for what the file
//   holds, not for the limit.
//
// Writing keeps every other line of the file byte for byte (comments, blank lines, other keys,
// invalid bytes, the byte-order mark, the encoding and the line ends). A changed key is rewritten
// in place; a new key goes after the last key of its section; a new section goes at the end.
// save() writes a temporary file in the same folder and renames it over the old one, so a crash
// never leaves a half-written file; a path that is a symbolic link (or anything but a regular
// file) is never written, so no write goes through a link to another file. Names or values that would change
// the file's structure (line breaks, NUL, '=' in a key, ']' in a section name, empty names) are refused.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

class IniFile
{
public:
    enum class Status
    {
        Ok,
        Missing,
        Unreadable
    };
    enum class Encoding
    {
        Utf8,
        Utf8Bom,
        Utf16LE,
        Utf16BE
    };

    static constexpr int kMaxValueLength = 2047;
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

    IniFile() = default;
    // Reads the file at path; see status() for whether it was there.
    explicit IniFile(const QString &path);
    // Parses bytes as the content of a file (no path: save() fails, toBytes() works).
    static IniFile fromBytes(const QByteArray &bytes);

    Status status() const { return m_status; }
    const QString &path() const { return m_path; }
    Encoding encoding() const { return m_encoding; }
    // False when the bytes are not text in their encoding: an invalid UTF-8 or UTF-16 sequence,
    // or a NUL character (both are read past as described above).
    bool isText() const { return m_isText; }

    // Section names in file order, each once, spelled as at their first occurrence.
    QStringList sections() const;
    // Key names of a section in file order, each once.
    QStringList keys(const QString &section) const;
    bool contains(const QString &section, const QString &key) const;

    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    int readInteger(const QString &section, const QString &key, int defaultValue) const;

    // Change the content in memory; false when a name or the value is refused (see above).
    bool setString(const QString &section, const QString &key, const QString &value);
    bool setInteger(const QString &section, const QString &key, int value);

    // The content as it would be written.
    QByteArray toBytes() const;
    // Writes atomically to path(): a new file in the same folder (created exclusively, never
    // through a link), then renamed over path(); an existing file keeps its permissions. False
    // when there is no path, the file was unreadable when read (it is left alone), path() is a
    // symbolic link or no regular file, or the write or rename failed.
    bool save();

private:
    struct Line
    {
        QByteArray raw; // original bytes (UTF-8 files) without the line end
        QString text;   // decoded line
        QString eol;    // "\r\n", "\n", "\r" or empty for the last line
        bool dirty = false;
    };
    struct KeyEntry
    {
        QString name;
        int line;
    };
    struct Section
    {
        QString name;
        int header;                   // line of the first header
        int insertAfter;              // last key line of the first block, or its header
        QHash<QString, int> keyIndex; // folded key name -> index into keys
        std::vector<KeyEntry> keys;
    };

    void parse(const QByteArray &bytes);
    void buildIndex();
    const Section *findSection(const QString &name) const;
    const KeyEntry *findKey(const QString &section, const QString &key) const;
    void insertLine(int at, const QString &text);
    QString defaultEol() const;

    QString m_path;
    bool m_isText = true;
    Status m_status = Status::Missing;
    Encoding m_encoding = Encoding::Utf8;
    std::vector<Line> m_lines;
    std::vector<Section> m_sections;
    QHash<QString, int> m_sectionIndex; // folded name -> index into m_sections
};

// Parses an integer by the rules above; false (and *value untouched) when it is not one.
bool ParseIniInteger(QStringView text, int *value);

// One-shot helpers in the style of the Windows profile functions.
QString IniReadString(const QString &path, const QString &section, const QString &key,
                      const QString &defaultValue = {});
int IniReadInteger(const QString &path, const QString &section, const QString &key, int defaultValue);
bool IniWriteString(const QString &path, const QString &section, const QString &key, const QString &value);
