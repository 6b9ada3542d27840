// Shared libraries named by the configuration. A path must name a regular file before it is
// handed to the loader: the loader opens and reads whatever it is given, so a FIFO or a device
// would block the program for good. A bare file name is left to the system's library search.
#pragma once

#include <QString>

// Why path cannot be loaded as a library, found without loading it; empty when it may be tried.
// A path with a '/' must exist and be a regular file (links followed): "not found",
// "not a regular file (a FIFO)", "... (a folder)", "... (a device)", "... (a socket)".
// A bare file name gives empty (the system's search decides). An empty path gives "no file
// named".
QString LibraryFileProblem(const QString &path);

// One library, loaded once and kept until the process ends.
class TSharedLibrary
{
public:
    // Loads path (lazy binding, its symbols kept local) after checking it with
    // LibraryFileProblem. False with Error() saying why; a library already loaded stays.
    bool Load(const QString &path);
    bool IsLoaded() const { return handle_ != nullptr; }
    // The address of the exported symbol; nullptr when it is absent or nothing is loaded.
    void *Resolve(const char *symbol) const;
    // Why the last Load failed, empty after a success.
    const QString &Error() const { return error_; }

private:
    void *handle_ = nullptr;
    QString error_;
};

// Explains why a library did not serve: the file problem or the loader's message ("cannot be
// loaded: ..."), or, when it loads, whether it exports symbol. Loads the library briefly and
// unloads it again; meant for the error path only.
struct TLibraryProbe
{
    QString problem;            // empty when the library loads
    bool exportsSymbol = false; // only meaningful when problem is empty
};
TLibraryProbe ProbeLibrary(const QString &path, const char *symbol);
