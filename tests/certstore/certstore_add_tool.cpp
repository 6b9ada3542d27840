// Adds certificate files to the user's store, as a separate process: used to check that two
// processes registering at the same time leave a consistent database and record.
// Usage: certstore_add_tool DB RECORD_DIR PROVIDER FILE...   (each file: MY, key spec 2)
#include "UserCertStore.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DB RECORD_DIR PROVIDER FILE...\n", argv[0]);
        return 2;
    }
    certstore::UserCertStore store({argv[1], argv[2]});
    int failures = 0;
    for (int i = 4; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), {});
        const int32_t rc = store.add(certstore::StoreName::My, der.data(), der.size(), {argv[i], argv[3], 2});
        if (rc != 0) {
            std::fprintf(stderr, "%s: 0x%08X\n", argv[i], static_cast<unsigned>(rc));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
