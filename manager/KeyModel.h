// The key model: one record per key the key tracker listed at its last search, owned by the
// window and read by every page. Records are addressed by their position in the model (the
// tree's key nodes carry it); each record keeps the key slot index that token library calls
// name, and what the manager adds to a key: login state, PIN state, SKF application,
// fingerprint capability, certificate entries.
#pragma once

#include "common/gateway/TokenGateway.h"

#include <QByteArray>
#include <vector>

class KeyTracker;

namespace manager {

inline constexpr int kMaxKeys = 32;

enum LoginState : int
{
    LoginNone = 0,
    LoginPresent = 1,
    LoginUser = 2
};

// One certificate of a key as the certificate page lists it.
struct TCertEntry
{
    int container = 0;        // position in the key's container list
    QByteArray containerName; // 8-bit name, as the library gave it
    int32_t keySpec = 0;      // KeySpecExchange or KeySpecSignature
};

// The sensor of a key.
struct FingerCapability
{
    bool fingerprint = false;
    bool fingerVein = false;
};

struct TKeyRecord
{
    int32_t slot = 0; // key slot index of the last search
    TKeyInfo info;
    int loginState = LoginNone;
    TKeyPinState userPin;           // user PIN state as last read
    void *skfApplication = nullptr; // the key's SKF application, once selected
    bool fingerCapable = false;
    bool fingerVein = false;
    std::vector<TCertEntry> certificates; // of the last certificate tree
};

class TKeyModel
{
public:
    // Empties the model and takes the tracker's table: every key listed gets a record (its login
    // state 1).
    void Load(const KeyTracker &tracker);
    void Clear();

    int Count() const { return static_cast<int>(records_.size()); }
    bool Valid(int key) const { return key >= 0 && key < Count(); }
    TKeyRecord &At(int key) { return records_[static_cast<size_t>(key)]; }
    const TKeyRecord &At(int key) const { return records_[static_cast<size_t>(key)]; }

    // The key the tree dispatch chose (a record position; the shell may set positions that
    // name no record, e.g. a tree root's index).
    int CurrentIndex() const { return current_; }
    void SetCurrent(int key) { current_ = key; }
    TKeyRecord *Current() { return Valid(current_) ? &At(current_) : nullptr; }
    const TKeyRecord *Current() const { return Valid(current_) ? &At(current_) : nullptr; }
    // A tree node that names no key makes its own position the current key (the system root is
    // root 1); the search's error node stands for no key, one past the records.
    void SetCurrentToNode(int nodeIndex) { current_ = nodeIndex; }
    void SetCurrentToNone() { current_ = Count(); }

    // A listed key whose record was read says it is not initialised (an unread key is none).
    bool AnyUninitialised() const;
    // The listed keys' serial numbers, in model order (each key's SKF device is found by it).
    std::vector<QByteArray> Serials() const;
    // Each key's own sensor, in model order. The model's flags follow: any key with a
    // fingerprint sensor makes the model fingerprint capable, and the first such key decides
    // whether the sensor is a finger-vein one (the wording and pictures follow it).
    void SetKeySensors(const std::vector<FingerCapability> &sensors);
    // Fingerprint capability, the same for every listed key.
    void SetFingerCapability(bool fingerprint, bool fingerVein);
    bool FingerCapable() const { return fingerCapable_; }
    bool FingerVein() const { return fingerVein_; }

private:
    std::vector<TKeyRecord> records_;
    int current_ = 0;
    bool fingerCapable_ = false;
    bool fingerVein_ = false;
};

} // namespace manager
