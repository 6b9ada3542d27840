/*
 * Reads an INI file into a list of lines, looks values up through an index over those lines, and
 * writes the list back with as little change as possible. parse() splits the bytes into lines, and
 * buildIndex() records which line holds each section and key. The read methods go through that
 * index and parse the line found again. setString() edits or inserts lines and then rebuilds the
 * index, since it holds line numbers. Nothing reaches the disk until save(), which writes
 * toBytes() to a temporary file and renames it over the old one.
 */
#include "IniFile.h"

#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Makes the lookup form of a section or key name, so that " Main " and "MAIN" both become "main".
// Index entries and queries must both pass through here, or they would not match.
QString fold(QStringView name)
{
    return trimBlanks(name).toString().toCaseFolded();
}

enum class Kind
{
    Other,
    Section,
    Key
};

// The views point into the text given to parseLine(), so they are valid only while that string
// lives unchanged; what has to last longer is copied with toString().
struct Parsed
{
    Kind kind = Kind::Other;
    QStringView name;
    QStringView value;
};

// The part of a line that counts: everything before a NUL character.
QStringView content(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? QStringView(text) : QStringView(text).left(nul);
}

// Sorts a line by its first character that is not blank. Blank lines, comments and lines without a
// usable key name stay Kind::Other: lookups pass over them, but they remain in the file.
Parsed parseLine(const QString &text)
{
    Parsed p;
    const QStringView line = trimBlanks(content(text));
    if (line.isEmpty() || line[0] == u';' || line[0] == u'#')
        return p;
    if (line[0] == u'[') {
        // The last ']' closes the name, so "[a]b]" names the section "a]b" and text after that
        // bracket is ignored. Without a ']' the rest of the line is the name.
        const qsizetype close = line.lastIndexOf(u']');
        p.kind = Kind::Section;
        p.name = trimBlanks(close < 0 ? line.mid(1) : line.mid(1, close - 1));
        return p;
    }
    const qsizetype eq = line.indexOf(u'=');
    // Covers both a line without '=' (-1) and one that starts with it (0). As the first '='
    // divides the line, "k = a=b" gives the key "k" and the value "a=b".
    if (eq <= 0)
        return p;
    p.name = trimBlanks(line.left(eq));
    if (p.name.isEmpty())
        return p;
    p.kind = Kind::Key;
    p.value = trimBlanks(line.mid(eq + 1));
    return p;
}

// Takes off one pair of matching outer quotes and then applies the length limit, so the quotes do
// not count towards it. A single quote character alone is kept, as a pair needs two.
QString unquoteAndCut(QStringView value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    if (value.size() > IniFile::kMaxValueLength) {
        qsizetype n = IniFile::kMaxValueLength;
        // The cut must not fall inside a surrogate pair; if it would, the whole character is
        // dropped and the result is one unit shorter than the limit.
        if (value[n - 1].isHighSurrogate())
            --n;
        value = value.left(n);
    }
    return value.toString();
}

bool hasLineBreakOrNul(const QString &s)
{
    for (QChar c : s) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return true;
    }
    return false;
}

bool validSectionName(const QString &s)
{
    return !trimBlanks(s).isEmpty() && !hasLineBreakOrNul(s) && !s.contains(u']');
}

// Refuses names that would not read back as the same key. For example, "a=b" with the value 1
// would be written as "a=b=1" and read as the key "a" with the value "b=1"; a leading '[', ';' or
// '#' would make the line a section or a comment.
bool validKeyName(const QString &s)
{
    const QStringView k = trimBlanks(s);
    return !k.isEmpty() && !hasLineBreakOrNul(s) && !k.contains(u'=') && k[0] != u'[' && k[0] != u';' &&
           k[0] != u'#';
}

// A value that reading would change (outer blanks, outer matching quotes) is written in quotes.
QString encodeValue(const QString &value)
{
    const bool blanks = !value.isEmpty() && (isBlank(value.front()) || isBlank(value.back()));
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                        value.back() == value.front();
    // Inner quotes need no escaping, because reading removes just the outer pair: the value "x"
    // with its quotes is written as ""x"" and comes back as "x", quotes included.
    if (blanks || quoted)
        return u'"' + value + u'"';
    return value;
}

// Decodes one line. A U+FEFF at the start of a line is text, not a byte-order mark (the file's
// mark was taken off before); QString::fromUtf8 would drop it and so rename a key on rewrite.
QString decodeUtf8(const QByteArray &bytes, bool *valid)
{
    // Stateless: a sequence cut off at the line's end is invalid too, not silently dropped.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        *valid = false;
    return text;
}

} // namespace

// Accepts an optional sign, then decimal digits or hexadecimal ones after 0x, 0X or $. Empty text,
// a stray character or a number out of range returns false and leaves *value untouched, which
// readInteger() needs for its default.
bool ParseIniInteger(QStringView text, int *value)
{
    QStringView s = trimBlanks(text);
    bool negative = false;
    if (!s.isEmpty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        s = s.mid(1);
    }
    int base = 10;
    if (s.startsWith(u"0x") || s.startsWith(u"0X")) {
        base = 16;
        s = s.mid(2);
    } else if (s.startsWith(u'$')) {
        base = 16;
        s = s.mid(1);
    }
    if (s.isEmpty())
        return false;
    quint64 acc = 0;
    // Hexadecimal may fill all 32 bits, so $FFFFFFFF becomes -1. Decimal has to fit an int, where
    // the negative side reaches one further, to -2147483648.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    for (QChar c : s) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        else
            return false;
        // This cannot overflow: acc is at most 0xFFFFFFFF from the turn before, and 16 times that
        // plus 15 fits in 64 bits.
        acc = acc * base + digit;
        if (acc > limit)
            return false;
    }
    quint32 bits = static_cast<quint32>(acc);
    // Negates in unsigned arithmetic, which is defined for every value, including 2147483648. For
    // "-0x10", 16 becomes 0xFFFFFFF0, which is -16 as an int.
    if (negative)
        bits = 0u - bits;
    *value = static_cast<int>(bits);
    return true;
}

IniFile::IniFile(const QString &path) : m_path(path)
{
    // Only what the file holds is read (never a FIFO or device, which could block for good).
    std::string bytes;
    switch (files::ReadRegularFile(QFile::encodeName(path).toStdString(), kMaxFileSize, bytes)) {
    case files::FileFault::None:
        break;
    case files::FileFault::Missing:
        // Lookups on a missing file find nothing and give their defaults, and save() may still
        // create it.
        m_status = Status::Missing;
        return;
    default:
        // Also taken for a file that is too large or not a regular one. save() refuses in this
        // state, so content that could not be loaded is not replaced by an empty list plus one new
        // key.
        m_status = Status::Unreadable;
        return;
    }
    m_status = Status::Ok;
    parse(QByteArray::fromStdString(bytes));
}

IniFile IniFile::fromBytes(const QByteArray &bytes)
{
    IniFile ini;
    ini.m_status = Status::Ok;
    ini.parse(bytes);
    return ini;
}

// Fills m_lines and the index from the bytes. The byte-order mark selects the encoding and is
// removed here; toBytes() puts it back. Content that is not clean text only clears m_isText, and
// its lines are kept all the same.
void IniFile::parse(const QByteArray &bytes)
{
    m_lines.clear();
    m_isText = true;
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF")) {
        m_encoding = Encoding::Utf8Bom;
        body.remove(0, 3);
    } else if (body.startsWith("\xFF\xFE")) {
        m_encoding = Encoding::Utf16LE;
        body.remove(0, 2);
    } else if (body.startsWith("\xFE\xFF")) {
        m_encoding = Encoding::Utf16BE;
        body.remove(0, 2);
    } else {
        m_encoding = Encoding::Utf8;
    }

    if (m_encoding == Encoding::Utf8 || m_encoding == Encoding::Utf8Bom) {
        // Split the bytes first, so an invalid sequence spoils only its own line and unchanged
        // lines can be written back byte for byte.
        if (body.contains('\0'))
            m_isText = false;
        qsizetype start = 0;
        const qsizetype n = body.size();
        while (start < n) {
            qsizetype i = start;
            while (i < n && body[i] != '\n' && body[i] != '\r')
                ++i;
            Line line;
            line.raw = body.mid(start, i - start);
            line.text = decodeUtf8(line.raw, &m_isText);
            if (i < n) {
                // CR LF counts as one ending, while a lone CR or LF ends a line by itself. Each
                // line keeps its own ending, so a file with mixed endings is written back that
                // way. "a\r\nb" gives "a" with CR LF and "b" with an empty ending.
                if (body[i] == '\r' && i + 1 < n && body[i + 1] == '\n') {
                    line.eol = QStringLiteral("\r\n");
                    i += 2;
                } else {
                    line.eol = QChar::fromLatin1(body[i]);
                    ++i;
                }
            }
            m_lines.push_back(std::move(line));
            start = i;
        }
    } else {
        // The byte-order mark was taken off above; a second one is text and stays.
        QStringDecoder decoder(m_encoding == Encoding::Utf16LE ? QStringDecoder::Utf16LE
                                                               : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(body);
        if (decoder.hasError() || body.size() % 2 != 0 || !text.isValidUtf16() || text.contains(QChar(0)))
            m_isText = false;
        qsizetype start = 0;
        const qsizetype n = text.size();
        while (start < n) {
            qsizetype i = start;
            while (i < n && text[i] != u'\n' && text[i] != u'\r')
                ++i;
            Line line;
            line.text = text.mid(start, i - start);
            line.dirty = true; // always re-encoded
            if (i < n) {
                if (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
                    line.eol = QStringLiteral("\r\n");
                    i += 2;
                } else {
                    line.eol = text[i];
                    ++i;
                }
            }
            m_lines.push_back(std::move(line));
            start = i;
        }
    }
    buildIndex();
}

void IniFile::buildIndex()
{
    m_sections.clear();
    m_sectionIndex.clear();
    int current = -1; // index into m_sections
    bool firstBlock = false;
    for (int i = 0; i < static_cast<int>(m_lines.size()); ++i) {
        const Parsed p = parseLine(m_lines[i].text);
        if (p.kind == Kind::Section) {
            const QString key = fold(p.name);
            auto it = m_sectionIndex.constFind(key);
            if (it == m_sectionIndex.constEnd()) {
                current = static_cast<int>(m_sections.size());
                m_sectionIndex.insert(key, current);
                // insertAfter starts at the header line, so a section without keys gets its first
                // key directly below it.
                m_sections.push_back(Section{p.name.toString(), i, i, {}, {}});
                firstBlock = true;
            } else {
                current = it.value();
                firstBlock = false;
            }
        } else if (p.kind == Kind::Key && current >= 0) {
            Section &s = m_sections[current];
            // Moves on only within the section's first block. New keys thus go below the last key
            // there, ahead of any comments or blank lines that follow it, and never into a
            // repeated block further down.
            if (firstBlock)
                s.insertAfter = i;
            const QString key = fold(p.name);
            if (!s.keyIndex.contains(key)) {
                s.keyIndex.insert(key, static_cast<int>(s.keys.size()));
                s.keys.push_back(KeyEntry{p.name.toString(), i});
            }
        }
    }
}

// Returns null when there is no such section. The pointer leads into m_sections and is good only
// until the next buildIndex(); the same holds for the result of findKey().
const IniFile::Section *IniFile::findSection(const QString &name) const
{
    auto it = m_sectionIndex.constFind(fold(name));
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[it.value()];
}

const IniFile::KeyEntry *IniFile::findKey(const QString &section, const QString &key) const
{
    const Section *s = findSection(section);
    if (!s)
        return nullptr;
    auto it = s->keyIndex.constFind(fold(key));
    return it == s->keyIndex.constEnd() ? nullptr : &s->keys[it.value()];
}

QStringList IniFile::sections() const
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(m_sections.size()));
    for (const Section &s : m_sections)
        names.append(s.name);
    return names;
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList names;
    if (const Section *s = findSection(section)) {
        for (const KeyEntry &k : s->keys)
            names.append(k.name);
    }
    return names;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    return findKey(section, key) != nullptr;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const KeyEntry *k = findKey(section, key);
    if (!k)
        return defaultValue;
    // The value is not stored in the index but taken from the line anew. A key that is present
    // with nothing after '=' gives an empty string, not the default.
    return unquoteAndCut(parseLine(m_lines[k->line].text).value);
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const KeyEntry *k = findKey(section, key);
    if (!k)
        return defaultValue;
    int value = defaultValue;
    // Going through readString() means that a quoted number such as "42" is accepted as well.
    return ParseIniInteger(readString(section, key), &value) ? value : defaultValue;
}

// New lines follow the first ending found in the file, so a CR LF file gets CR LF.
QString IniFile::defaultEol() const
{
    for (const Line &l : m_lines) {
        if (!l.eol.isEmpty())
            return l.eol;
    }
    return QStringLiteral("\n");
}

// Shifts the lines from position at onwards, which leaves the index out of date; the caller has to
// run buildIndex() when its insertions are done.
void IniFile::insertLine(int at, const QString &text)
{
    const QString eol = defaultEol();
    // The line before the new one must end, or both would run together.
    if (at > 0 && m_lines[at - 1].eol.isEmpty()) {
        // The line is not marked dirty: its ending is written separately from raw, so its own
        // bytes still go out unchanged.
        m_lines[at - 1].eol = eol;
    }
    Line line;
    line.text = text;
    line.eol = eol;
    line.dirty = true;
    m_lines.insert(m_lines.begin() + at, std::move(line));
}

bool IniFile::setString(const QString &section, const QString &key, const QString &value)
{
    // All checks come before the first change, so a refused call leaves the lines as they were.
    if (!validSectionName(section) || !validKeyName(key) || hasLineBreakOrNul(value))
        return false;
    const QString written = encodeValue(value);
    if (const KeyEntry *k = findKey(section, key)) {
        Line &line = m_lines[k->line];
        // Keeps the spelling of the key found in the file, but not the blanks around it: setting
        // "NAME" to 2 turns " Name = 1" into "Name=2".
        line.text = k->name + u'=' + written;
        line.dirty = true;
    } else if (const Section *s = findSection(section)) {
        insertLine(s->insertAfter + 1, trimBlanks(key).toString() + u'=' + written);
    } else {
        const int end = static_cast<int>(m_lines.size());
        insertLine(end, u'[' + trimBlanks(section).toString() + u']');
        insertLine(end + 1, trimBlanks(key).toString() + u'=' + written);
    }
    buildIndex();
    return true;
}

bool IniFile::setInteger(const QString &section, const QString &key, int value)
{
    return setString(section, key, QString::number(value));
}

QByteArray IniFile::toBytes() const
{
    QByteArray out;
    switch (m_encoding) {
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        if (m_encoding == Encoding::Utf8Bom)
            out = "\xEF\xBB\xBF";
        for (const Line &l : m_lines) {
            // An untouched line goes out as the bytes that were read, so even an invalid UTF-8
            // sequence in it survives a save.
            out += l.dirty ? l.text.toUtf8() : l.raw;
            out += l.eol.toLatin1();
        }
        break;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        const bool le = m_encoding == Encoding::Utf16LE;
        out = le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        // The encoder writes no byte-order mark by default, so the one added above is the only
        // one.
        QStringEncoder encoder(le ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
        QString all;
        for (const Line &l : m_lines)
            all += l.text + l.eol;
        out += QByteArray(encoder.encode(all));
        break;
    }
    }
    return out;
}

// Replaces the file in one step: the new content is completed under a temporary name and then
// renamed, so a reader finds either the old file or the whole new one. A failure before the rename
// leaves the old file as it was.
bool IniFile::save()
{
    if (m_path.isEmpty() || m_status == Status::Unreadable)
        return false;
    const QByteArray path = QFile::encodeName(m_path);
    struct stat old
    {
    };
    const bool exists = ::lstat(path.constData(), &old) == 0;
    // Goes on only for a regular file or a missing one. As lstat() does not follow links, a
    // symbolic link at the path is refused rather than replaced.
    if (exists ? !S_ISREG(old.st_mode) : errno != ENOENT)
        return false;
    const QFileInfo info(m_path);
    // The temporary file lies in the target's own folder, because rename() cannot move a file to
    // another file system.
    const QByteArray stem =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.'));
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        // O_EXCL makes sure that the file is new; a name already taken leads to another random
        // one, and any other error ends the save. Mode 0666 is reduced by the umask, which decides
        // the rights of a file that did not exist before.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    const QByteArray bytes = toBytes();
    bool ok = true;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            ok = false;
    }
    // An existing file keeps its permission bits, which the new inode would otherwise lose.
    if (ok && exists)
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    // The data must be on disk before the rename, or a power failure could leave the final name on
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    // rename() replaces the directory entry itself; it never follows a link put there meanwhile.
    if (!ok || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    m_status = Status::Ok;
    return true;
}

QString IniReadString(const QString &path, const QString &section, const QString &key,
                      const QString &defaultValue)
{
    // Each of these helpers loads and parses the file again; for several values, one IniFile
    // object does that work once.
    return IniFile(path).readString(section, key, defaultValue);
}

int IniReadInteger(const QString &path, const QString &section, const QString &key, int defaultValue)
{
    return IniFile(path).readInteger(section, key, defaultValue);
}

bool IniWriteString(const QString &path, const QString &section, const QString &key, const QString &value)
{
    IniFile ini(path);
    // When setString() refuses the names or the value, save() is not called and the file stays
    // untouched.
    return ini.setString(section, key, value) && ini.save();
}
