#include "NssModuleDb.h"

#include "NssUserDb.h"
#include "RegularFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <prprf.h>
#include <secmod.h>
#include <secmodt.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <utilpars.h>
#include <utilparst.h>
}

namespace certstore {
namespace {

// Far larger than any module list a person or program writes.
constexpr std::size_t kMaxModuleListSize = 1 << 20;

// Reads the module list as it is. True with an empty text when there is none; false when the
// path holds something that is not a regular file of a sensible size (checked on the opened
// file, which is opened without waiting so that a FIFO cannot block).
bool readModuleList(const std::string &path, std::string &text)
{
    const files::FileFault fault = files::ReadRegularFile(path, kMaxModuleListSize, text);
    return fault == files::FileFault::None || fault == files::FileFault::Missing;
}

// The file's lines as NSS's module database reads them when it changes the file, each with its
// line ending.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

bool hasKey(const std::string &line, std::string_view key)
{
    if (line.size() < key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != key[i])
            return false;
    }
    return true;
}

std::string valueOf(const std::string &line, std::size_t keyLength)
{
    std::string value = line.substr(keyLength);
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// One block of lines, as NSS's change of the file sees them.
struct RawEntry
{
    std::vector<std::string> names;     // values of its name lines
    std::vector<std::string> libraries; // values of its library lines
    bool hit = false;                   // NSS's deletion of the entry asked for takes this block
};

} // namespace

bool NssModuleDb::prepareChange(const std::string &name, const std::string &library,
                                std::string *refusal) const
{
    auto refuse = [&](const std::string &why) {
        if (refusal)
            *refusal = listPath() + ": " + why;
        return false;
    };
    std::string text;
    if (!readModuleList(listPath(), text))
        return refuse("not a regular file NSS can change safely");
    std::vector<std::string> lines = linesOf(text);
    for (const std::string &line : lines) {
        // NSS reads a line of only CR LF as the end of an entry, but keeps it inside the entry when
        // it rewrites the file: the entries around it would go with the one deleted.
        if (line == "\r\n")
            return refuse(
                "has entries ended by CR LF lines, which NSS cannot rewrite without losing entries");
    }
    // The last entry needs its blank line: without it NSS drops it when it deletes any entry and
    // merges the next entry it adds into it.
    if (!lines.empty() && lines.back() != "\n") {
        const std::string ending = text.back() == '\n' ? "\n" : "\n\n";
        const int fd = ::open(listPath().c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        struct stat st
        {
        };
        const bool written = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                             ::write(fd, ending.data(), ending.size()) == static_cast<ssize_t>(ending.size());
        if (fd >= 0)
            ::close(fd);
        if (!written)
            return refuse("its last entry has no blank line after it, and it cannot be added");
        text += ending;
        lines = linesOf(text);
    }
    // The block NSS would take: the first with a name line starting with name or a library line
    // starting with library.
    RawEntry entry;
    for (const std::string &line : lines) {
        if (line == "\n") {
            if (entry.hit)
                break;
            entry = {};
            continue;
        }
        if (hasKey(line, "name=")) {
            entry.names.push_back(valueOf(line, 5));
            entry.hit = entry.hit || line.compare(5, name.size(), name) == 0;
        } else if (hasKey(line, "library=")) {
            entry.libraries.push_back(valueOf(line, 8));
            entry.hit = entry.hit || line.compare(8, library.size(), library) == 0;
        }
    }
    if (!entry.hit)
        return true; // nothing would be replaced or deleted
    const bool exactlyIt =
        entry.names == std::vector<std::string>{name} && entry.libraries == std::vector<std::string>{library};
    if (!exactlyIt)
        return refuse("NSS would change the entry \"" +
                      (entry.names.empty() ? std::string() : entry.names.front()) + "\" (library \"" +
                      (entry.libraries.empty() ? std::string() : entry.libraries.front()) +
                      "\") in place of \"" + name + "\"");
    return true;
}

namespace {

struct NssString
{
    char *p = nullptr;
    ~NssString()
    {
        if (p)
            PORT_Free(p);
    }
};

} // namespace

NssModuleDb::~NssModuleDb()
{
    if (db_)
        SECMOD_DestroyModule(db_);
}

bool NssModuleDb::open(const std::string &dir)
{
    if (!NssUserDb::FilesAreRegular(dir))
        return false;
    // A module-database-only entry of softoken for the folder: it reads and writes the folder's
    // module list without opening a token or loading any listed module.
    std::string spec = "name=\"TokenDesk module list\" parameters=\"configdir='sql:" + dir +
                       "' certPrefix='' keyPrefix='' secmod='secmod.db' flags=\" "
                       "NSS=\"flags=internal,moduleDBOnly\"";
    db_ = SECMOD_LoadModule(spec.data(), nullptr, PR_FALSE);
    dir_ = dir;
    return db_ && db_->loaded && db_->moduleDBFunc;
}

std::vector<ModuleEntry> NssModuleDb::modules() const
{
    std::vector<ModuleEntry> out;
    if (!db_)
        return out;
    char **specs = SECMOD_GetModuleSpecList(db_);
    for (char **spec = specs; spec && *spec; ++spec) {
        NssString library, name, parameters, nss;
        if (NSSUTIL_ArgParseModuleSpec(*spec, &library.p, &name.p, &parameters.p, &nss.p) != SECSuccess)
            continue;
        ModuleEntry entry{name.p ? name.p : "", library.p ? library.p : "", *spec, {}};
        NssString slotParams;
        slotParams.p = nss.p ? NSSUTIL_ArgGetParamValue("slotParams", nss.p) : nullptr;
        int count = 0;
        if (NSSUTILPreSlotInfoStr *slots = NSSUTIL_ArgParseSlotInfo(nullptr, slotParams.p, &count)) {
            for (int i = 0; i < count; ++i) {
                if (slots[i].defaultFlags & SECMOD_FRIENDLY_FLAG)
                    entry.publicCertSlots.push_back(slots[i].slotID);
            }
            PORT_Free(slots);
        }
        out.push_back(std::move(entry));
    }
    if (specs)
        SECMOD_FreeModuleSpecList(db_, specs);
    return out;
}

bool NssModuleDb::add(const std::string &name, const std::string &library,
                      const std::vector<uint64_t> &publicCertSlots, std::string *refusal)
{
    if (!db_ || !IsSafeModuleText(name) || !IsSafeModuleText(library))
        return false;
    // NSS deletes the entry it finds for the name or library first, then appends the new one.
    if (!prepareChange(name, library, refusal))
        return false;
    // Per-slot settings: "slotParams={0x1=[slotFlags=PublicCerts] ...}".
    std::string nss;
    for (const uint64_t slot : publicCertSlots) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(slot));
        nss += (nss.empty() ? "" : " ") + std::string(id) + "=[slotFlags=PublicCerts]";
    }
    if (!nss.empty())
        nss = "slotParams={" + nss + "}";
    // NSSUTIL_MkModuleSpec quotes and escapes the texts.
    char *spec = NSSUTIL_MkModuleSpec(const_cast<char *>(library.c_str()), const_cast<char *>(name.c_str()),
                                      nullptr, nss.empty() ? nullptr : nss.data());
    if (!spec)
        return false;
    const auto func = reinterpret_cast<SECMODModuleDBFunc>(db_->moduleDBFunc);
    char **result = func(SECMOD_MODULE_DB_FUNCTION_ADD, db_->libraryParams, spec);
    PR_smprintf_free(spec);
    return result != nullptr;
}

bool NssModuleDb::remove(const ModuleEntry &entry, std::string *refusal)
{
    if (!db_ || entry.spec.empty())
        return false;
    if (!prepareChange(entry.name, entry.library, refusal))
        return false;
    std::string spec = entry.spec;
    const auto func = reinterpret_cast<SECMODModuleDBFunc>(db_->moduleDBFunc);
    char **result = func(SECMOD_MODULE_DB_FUNCTION_DEL, db_->libraryParams, spec.data());
    return result != nullptr;
}

bool IsSafeModuleText(const std::string &text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace certstore
