/*
 * Turns a key record into line-based text and back. Writing puts out the magic line, the fields in
 * a fixed order and last a SHA-256 line over all of it; reading checks size and checksum first,
 * then walks the lines, and at the end demands the required fields. Blanks separate the fields of
 * a line, so text is percent-encoded and binary data becomes hex before it is written. Both
 * directions must change together: the reader refuses a field name it does not know as well as a
 * required field that is absent.
 */
#include "KeyFile.h"

#include <openssl/evp.h>

#include <charconv>
#include <limits>
#include <map>

namespace simtoken {
namespace {

// The reader compares the whole first line with this text, so changing it makes existing key files
// unreadable.
constexpr std::string_view kMagic = "SIMTOKEN-KEY 1";
// These limits are applied while parsing, not while writing, so code that grows a record has to
// stay within them for the file to be read back.
constexpr std::size_t kMaxContainers = 64;
constexpr std::size_t kMaxPending = 64;
// Counted in decoded bytes: 65536 bytes are 131072 hex digits in the file.
constexpr std::size_t kMaxBlob = 64 * 1024;

// The result holds no blank and no newline, so a text value can neither split into two fields nor
// start a line of its own. "Demo Key" becomes "Demo%20Key". A real percent sign becomes "%25",
// which leaves a lone "%" free to mark the empty text.
std::string escape(std::string_view s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps UTF-8 bytes from 0x80 up positive; as negative values they would
    // pass for controls and index outside the digit table.
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out.empty() ? std::string("%") : out; // "%" alone stands for the empty text
}

// Takes both cases, because escape writes capitals and toHex writes small letters. -1 marks a
// character that is no hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reverses escape. On failure the output may already hold the part decoded so far, so callers must
// drop it.
bool unescape(std::string_view s, std::string &out)
{
    out.clear();
    if (s == "%")
        return true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it, while
        // "%41" has size 3 and passes.
        if (i + 2 >= s.size())
            return false;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits just used; the loop's own increment skips the percent sign.
        i += 2;
    }
    return true;
}

// An empty value still needs a visible field, or the number of fields on the line would be
// ambiguous. "-" is no hex digit, so it cannot be mistaken for data.
std::string blob(const Bytes &b)
{
    return b.empty() ? std::string("-") : toHex(b);
}

bool parseBlob(std::string_view s, Bytes &out)
{
    if (s == "-") {
        out.clear();
        return true;
    }
    // The length is tested before decoding, so an oversized field costs no allocation. An empty
    // field is refused here: "-" is the one spelling of an empty blob.
    return s.size() <= 2 * kMaxBlob && fromHex(s, out) && !out.empty();
}

// Accepts a value only if the entire field was consumed and it fits the type of the target. "12x"
// leaves a rest, and 300 does not fit an 8-bit field; both fail, as does a minus sign for an
// unsigned target.
template <typename T> bool parseNumber(std::string_view s, T &out)
{
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Cuts at each single blank, so two blanks in a row give an empty part, which the field parsers
// then refuse or the field count exposes. An empty line gives one empty part, so the first element
// can be used without a check. The parts point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view line)
{
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= line.size()) {
        std::size_t sp = line.find(' ', pos);
        if (sp == std::string_view::npos)
            sp = line.size();
        parts.push_back(line.substr(pos, sp - pos));
        pos = sp + 1;
    }
    return parts;
}

// Gives 64 small hex letters and digits. parseKey compares them as text, so a checksum line in
// capitals does not match.
std::string sha256Hex(std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        return {};
    return toHex(Bytes(md, md + len));
}

std::string pinLine(std::string_view name, const PinRecord &pin)
{
    return std::string(name) + " " + blob(pin.salt) + " " + blob(pin.hash) + " " +
           std::to_string(pin.maxRetries) + " " + std::to_string(pin.remaining) + "\n";
}

// Expects the line name plus the four values pinLine writes, in the same order. The limit of tries
// lies in 1..255 and the tries left may not exceed it; the hash is either absent or exactly 32
// bytes.
bool parsePin(const std::vector<std::string_view> &f, PinRecord &pin)
{
    return f.size() == 5 && parseBlob(f[1], pin.salt) && parseBlob(f[2], pin.hash) &&
           parseNumber(f[3], pin.maxRetries) && parseNumber(f[4], pin.remaining) && pin.maxRetries >= 1 &&
           pin.maxRetries <= 255 && pin.remaining <= pin.maxRetries &&
           (pin.hash.empty() || pin.hash.size() == 32);
}

} // namespace

std::string toHex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Clears the output first and fills it pair by pair, so after a failure it may hold the bytes
// before the bad digit. An odd number of digits is refused before anything is decoded; an empty
// input succeeds with an empty result.
bool fromHex(std::string_view hex, Bytes &out)
{
    out.clear();
    if (hex.size() % 2)
        return false;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

// The same record must always give the same text: KeyStore::update compares this output with the
// file it read to decide whether anything changed. Field order and number format are therefore
// part of the behaviour, not just of the looks.
std::string serializeKey(const KeyRecord &k)
{
    std::string s;
    s += kMagic;
    s += "\n";
    auto num = [&](std::string_view name, std::uint64_t v) {
        s += name;
        s += " ";
        s += std::to_string(v);
        s += "\n";
    };
    auto text = [&](std::string_view name, std::string_view v) {
        s += name;
        s += " ";
        s += escape(v);
        s += "\n";
    };
    text("serial", k.serial);
    text("label", k.label);
    text("manufacturer", k.manufacturer);
    text("model-text", k.modelText);
    text("model", modelName(k.model));
    num("vendor-id", k.vendorId);
    num("product-id", k.productId);
    num("pin-length", k.minPinLength);
    // num has already ended the line, so its newline is taken off to add the second value: with
    // limits 6 and 16, "pin-length 6" is extended to "pin-length 6 16".
    s.pop_back();
    s += " " + std::to_string(k.maxPinLength) + "\n";
    num("so-pin-length", k.minSoPinLength);
    s.pop_back();
    s += " " + std::to_string(k.maxSoPinLength) + "\n";
    s += pinLine("user-pin", k.userPin);
    s += pinLine("so-pin", k.soPin);
    num("default-pin", k.defaultPin ? 1 : 0);
    num("initialised", k.initialised ? 1 : 0);
    num("total-storage", k.totalStorage);
    num("hardware-version", k.hardwareVersion);
    num("firmware-version", k.firmwareVersion);
    num("generation", k.generation);
    // One digit per finger in array order, so the reader can restore each flag from its position.
    std::string fingers;
    for (bool e : k.fingers.enrolled)
        fingers += e ? '1' : '0';
    text("fingers", fingers);
    s += "finger-retries " + std::to_string(k.fingers.maxRetries) + " " +
         std::to_string(k.fingers.remaining) + "\n";
    num("capture-mode", k.fingers.captureMode);
    s += "enrolment " + std::to_string(k.fingers.enrollFinger) + " " +
         std::to_string(k.fingers.enrollCaptures) + "\n";
    s += "unblock " + blob(k.unblock.key) + " " + blob(k.unblock.request) + " " +
         std::to_string(k.unblock.maxRetries) + " " + std::to_string(k.unblock.remaining) + "\n";
    // Each container line is followed at once by its pairs, which carry the container's position
    // counted from 0: pairs of the third container start with "pair 2".
    for (std::size_t i = 0; i < k.containers.size(); ++i) {
        const Container &c = k.containers[i];
        text("container", c.name);
        for (const KeyPair &p : c.pairs) {
            s += "pair " + std::to_string(i) + " " + std::to_string(p.spec) + " " +
                 std::to_string(static_cast<int>(p.alg)) + " " + blob(p.id) + " " + blob(p.privateKey) + " " +
                 blob(p.publicKey) + " " + blob(p.certificate) + "\n";
        }
    }
    for (const SensorEvent &e : k.fingers.pending) {
        s += "sensor " + std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.finger) + " " +
             std::to_string(e.notBeforeMs) + "\n";
    }
    // The digest is computed before the line is appended, so it covers everything up to and
    // including the newline before "end".
    s += "end " + sha256Hex(s) + "\n";
    return s;
}

// Checks run from cheap to costly: size, last line, checksum, then the fields. The first line that
// fails ends the parse, and the record may then be half filled.
bool parseKey(std::string_view text, KeyRecord &k, bool verifyChecksum)
{
    if (text.size() > kMaxKeyFileSize)
        return false;
    // The last line must be the checksum line; everything before it is the body.
    if (text.empty() || text.back() != '\n')
        return false;
    // Searching from the back finds the last checksum line. The match starts at the newline that
    // ends the body, which is why the body below takes one character more.
    std::size_t endPos = text.rfind("\nend ", text.size() - 1);
    if (endPos == std::string_view::npos)
        return false;
    std::string_view body = text.substr(0, endPos + 1);
    // Skips the five characters of the match and leaves out the final newline. With the match at
    // 100 and a text of 170 characters, 170 - 100 - 6 gives the 64 digits from position 105.
    std::string_view sum = text.substr(endPos + 5, text.size() - endPos - 6);
    if (verifyChecksum && sum != sha256Hex(body))
        return false;

    k = KeyRecord{};
    k.manufacturer.clear();
    std::map<std::string, int> seen;
    bool first = true;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        // A newline is always found, because the body ends with one.
        std::string_view line = body.substr(pos, nl - pos);
        pos = nl + 1;
        if (first) {
            if (line != kMagic)
                return false;
            first = false;
            continue;
        }
        auto f = split(line);
        std::string key(f[0]);
        // Stays false for a name that no branch below handles, so an unknown field makes the key
        // unusable instead of being dropped at the next write.
        bool ok = false;
        // The count is raised for the check at the end too, which looks for exactly one of each
        // required field.
        if (key != "container" && key != "pair" && key != "sensor" && seen[key]++ > 0)
            return false; // every other field appears once
        auto one = [&](std::string &out) { return f.size() == 2 && unescape(f[1], out); };
        auto number = [&](auto &out) { return f.size() == 2 && parseNumber(f[1], out); };
        std::string tmp;
        if (key == "serial") {
            // The serial number becomes part of file names, so it has to meet the same rule as in
            // KeyStore.
            ok = one(k.serial) && validSerial(k.serial);
        } else if (key == "label") {
            ok = one(k.label) && k.label.size() <= kMaxLabelBytes;
        } else if (key == "manufacturer") {
            ok = one(k.manufacturer) && k.manufacturer.size() <= 32;
        } else if (key == "model-text") {
            ok = one(k.modelText) && k.modelText.size() <= 16;
        } else if (key == "model") {
            auto m = one(tmp) ? modelFromName(tmp) : std::nullopt;
            ok = m.has_value();
            if (ok)
                k.model = *m;
        } else if (key == "vendor-id") {
            ok = number(k.vendorId);
        } else if (key == "product-id") {
            ok = number(k.productId);
        } else if (key == "pin-length" || key == "so-pin-length") {
            auto &mn = key == "pin-length" ? k.minPinLength : k.minSoPinLength;
            auto &mx = key == "pin-length" ? k.maxPinLength : k.maxSoPinLength;
            // Both limits must be in 1..64 with the minimum not above the maximum; equal limits
            // fix the length.
            ok = f.size() == 3 && parseNumber(f[1], mn) && parseNumber(f[2], mx) && mn >= 1 && mn <= mx &&
                 mx <= 64;
        } else if (key == "user-pin") {
            ok = parsePin(f, k.userPin);
        } else if (key == "so-pin") {
            ok = parsePin(f, k.soPin);
        } else if (key == "default-pin" || key == "initialised") {
            int v = 0;
            ok = number(v) && (v == 0 || v == 1);
            (key == "default-pin" ? k.defaultPin : k.initialised) = v == 1;
        } else if (key == "total-storage") {
            ok = number(k.totalStorage);
        } else if (key == "hardware-version") {
            ok = number(k.hardwareVersion);
        } else if (key == "firmware-version") {
            ok = number(k.firmwareVersion);
        } else if (key == "generation") {
            ok = number(k.generation);
        } else if (key == "fingers") {
            ok = one(tmp) && tmp.size() == kFingerCount && tmp.find_first_not_of("01") == std::string::npos;
            // The loop runs only after the length was checked, so the index stays inside the text.
            for (int i = 0; ok && i < kFingerCount; ++i)
                k.fingers.enrolled[i] = tmp[i] == '1';
        } else if (key == "finger-retries") {
            ok = f.size() == 3 && parseNumber(f[1], k.fingers.maxRetries) &&
                 parseNumber(f[2], k.fingers.remaining) && k.fingers.maxRetries >= 1 &&
                 k.fingers.maxRetries <= 255 && k.fingers.remaining <= k.fingers.maxRetries;
        } else if (key == "capture-mode") {
            ok = number(k.fingers.captureMode) && k.fingers.captureMode >= 1 && k.fingers.captureMode <= 10;
        } else if (key == "enrolment") {
            ok = f.size() == 3 && parseNumber(f[1], k.fingers.enrollFinger) &&
                 parseNumber(f[2], k.fingers.enrollCaptures) && k.fingers.enrollFinger >= 0 &&
                 k.fingers.enrollFinger <= kFingerCount && k.fingers.enrollCaptures <= 10;
        } else if (key == "unblock") {
            auto &u = k.unblock;
            // The key needs at least 16 bytes; makeKeyRecord supplies 32. The request is either
            // absent or of its one fixed size.
            ok = f.size() == 5 && parseBlob(f[1], u.key) && parseBlob(f[2], u.request) &&
                 parseNumber(f[3], u.maxRetries) && parseNumber(f[4], u.remaining) && u.maxRetries >= 1 &&
                 u.maxRetries <= 255 && u.remaining <= u.maxRetries && u.key.size() >= 16 &&
                 (u.request.empty() || u.request.size() == kUnblockRequestSize);
        } else if (key == "container") {
            Container c;
            // Names are unique within a key, since KeyRecord::container looks containers up by
            // name and returns the first match.
            ok = one(c.name) && validContainerName(c.name) && k.containers.size() < kMaxContainers &&
                 k.container(c.name) == nullptr;
            if (ok)
                k.containers.push_back(std::move(c));
        } else if (key == "pair") {
            std::size_t index = 0;
            int alg = -1;
            KeyPair p;
            ok = f.size() == 8 && parseNumber(f[1], index) && index + 1 == k.containers.size() &&
                 parseNumber(f[2], p.spec) && (p.spec == 1 || p.spec == 2) && parseNumber(f[3], alg) &&
                 (alg == 0 || alg == 3) && parseBlob(f[4], p.id) && parseBlob(f[5], p.privateKey) &&
                 parseBlob(f[6], p.publicKey) && parseBlob(f[7], p.certificate) && !p.id.empty() &&
                 p.id.size() <= 64 && (!p.publicKey.empty() || !p.certificate.empty()) &&
                 (p.privateKey.empty() || !p.publicKey.empty());
            // The number was limited to 0 or 3 above, so the cast gives no other value. A
            // container takes one pair per spec, because Container::pair finds a pair by that
            // number alone.
            if (ok) {
                p.alg = static_cast<KeyAlg>(alg);
                ok = k.containers.back().pair(p.spec) == nullptr;
            }
            if (ok)
                k.containers.back().pairs.push_back(std::move(p));
        } else if (key == "sensor") {
            SensorEvent e;
            int kind = -1;
            ok = f.size() == 4 && parseNumber(f[1], kind) && kind >= 0 && kind <= kLastSensorKind &&
                 parseNumber(f[2], e.finger) && e.finger >= 0 && e.finger <= kFingerCount &&
                 parseNumber(f[3], e.notBeforeMs) && k.fingers.pending.size() < kMaxPending;
            e.kind = static_cast<SensorKind>(kind);
            if (ok)
                k.fingers.pending.push_back(e);
        }
        if (!ok)
            return false;
    }
    // Every single-valued field is required.
    for (const char *required :
         {"serial",           "label",       "manufacturer", "model-text",     "model",
          "vendor-id",        "product-id",  "pin-length",   "so-pin-length",  "user-pin",
          "so-pin",           "default-pin", "initialised",  "total-storage",  "hardware-version",
          "firmware-version", "generation",  "fingers",      "finger-retries", "capture-mode",
          "enrolment",        "unblock"}) {
        // Repeats were refused in the loop, so this catches a field that is absent. A new
        // single-valued field has to be added to the writer, to the branches above and to this
        // list.
        if (seen[required] != 1)
            return false;
    }
    return !first;
}

} // namespace simtoken
