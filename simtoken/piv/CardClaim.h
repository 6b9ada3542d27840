// Which keys are in a card reader: the process serving a key as a card holds an exclusive lock
// on <store>/cards/<SERIAL>.card for as long as it runs and keeps its reader and process id
// there. A key is in a reader exactly while that lock is held, so a card process that died
// leaves no key stuck "in a reader".
#pragma once

#include "store/KeyStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace simtoken::piv {

struct CardPlacement
{
    int reader = 0;
    int port = 0;
    long pid = 0; // 0 while the serving process has not written it yet
};

// Where a key is served as a card now; nullopt when it is in no reader.
std::optional<CardPlacement> cardPlacement(const KeyStore &store, std::string_view serial);
std::filesystem::path cardClaimPath(const KeyStore &store, std::string_view serial);

class CardClaim
{
public:
    CardClaim() = default;
    CardClaim(const CardClaim &) = delete;
    CardClaim &operator=(const CardClaim &) = delete;
    ~CardClaim() { release(); }

    // Claims the key for this process: Busy (with `current` filled) when another process serves
    // it, IoError when the folder or file cannot be made.
    Status take(const KeyStore &store, std::string_view serial, CardPlacement *current = nullptr);
    // Writes where the card is served.
    bool record(const CardPlacement &placement);
    // Ends the claim: the file goes, the lock with it.
    void release();
    // Closes this process' handle only; a child process that inherited it keeps the claim.
    void handOver();

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

} // namespace simtoken::piv
