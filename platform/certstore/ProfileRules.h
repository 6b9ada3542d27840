// The rules every kind of application profile (a browser's or a mail program's, each with an NSS
// database of its own) follows before this product writes to it:
// - which folder a profile list may send writes to (CheckProfileFolder),
// - which waiting work, read back from the registration record, may be carried out
//   (PendingWorkRefusal),
// - when a profile counts as gone, so that nothing is created in it (ProfileHasOwnFiles).
// They do not know where a kind keeps its profile lists; each kind's scan applies them.
#pragma once

#include "RegistrationRecord.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace certstore {

struct ProfileFolder
{
    std::string realDir; // the folder with every component resolved; empty when refused
    std::string refusal; // why it cannot be used, for the log; empty when it can
    dev_t device = 0;    // of the real folder, to notice one folder listed by two paths
    ino_t inode = 0;
};

// The path with every component resolved (realpath); empty when it cannot be.
std::string RealPath(const std::string &path);

// Judges a folder that a profile list names (an absolute path). The name must lead to a folder
// (not itself a symbolic link, a FIFO or a file), and every component is resolved (realpath)
// before deciding, so a link on the way cannot lead the writes elsewhere. The real folder is used
// when it lies inside the real home or configuration folder and can be read and written. A real
// folder elsewhere (a profile the user keeps on another disk) is used when it is the user's own:
// owned by the user, writable by nobody else, and every folder above it owned by the user or root
// and writable by nobody else unless sticky (as /tmp), so that nobody else can swap it for another.
// For root every folder is its own, so root's profiles are used only inside its home.
// Paths with quotes, backslashes or control characters are refused: they would end up in an NSS
// parameter string.
ProfileFolder CheckProfileFolder(const std::string &listed);

// What waiting work read from the registration record may do. A PENDING line is a request any
// program of the user could have written; it is carried out only when it names a profile that a
// current profile list names (`profiles`, real folders as CheckProfileFolder gives them), takes
// the user's own database as its source, and binds the configured provider with its module
// library (or with none).
struct PendingWorkRules
{
    std::vector<std::string> profiles;
    std::string userDatabase;
    std::string provider;
    std::string library;
};

// Why the waiting line must not be carried out (for the log); empty when it may.
std::string PendingWorkRefusal(const PendingProfile &pending, const PendingWorkRules &rules);

// Whether a profile folder still holds every file its program keeps in a profile it has opened.
// A folder without them is being removed, or was never such a profile: nothing may be created in
// it, and work waiting for it is dropped.
bool ProfileHasOwnFiles(const std::string &dir, const std::vector<std::string> &ownFiles);

// What Firefox (and every Mozilla program) leaves in a profile it has opened: its lock file and
// its NSS database with the module list.
const std::vector<std::string> &MozillaProfileFiles();

} // namespace certstore
