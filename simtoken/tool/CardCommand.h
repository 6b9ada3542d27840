// `simtoken card ...`: puts a key into a virtual card reader (vsmartcard-vpcd) as a PIV card,
// takes it out, and shows which containers the card carries in which PIV slot.
#pragma once

#include "store/KeyStore.h"

#include <string>
#include <vector>

namespace simtoken {

// Runs `card ARGS`; returns the exit status (0 done, 1 failed, 2 bad usage) with `error` set
// for 1 and 2.
int runCardCommand(const KeyStore &store, const std::vector<std::string> &args, std::string &error);

// The reader a key is in as a card; -1 when it is in none.
int cardReaderOf(const KeyStore &store, const std::string &serial);

} // namespace simtoken
