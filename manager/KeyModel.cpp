/*
 * Keeps the records in the tracker's order, so a position means the same key in Serials(), in the
 * sensor list and in the tree. Load starts from an empty model, which drops login states, sensor
 * flags and the current position.
 */
#include "KeyModel.h"

#include "common/tracker/KeyTracker.h"

#include <algorithm>
#include <cstring>

namespace manager {

void TKeyModel::Clear()
{
    records_.clear();
    current_ = 0;
    fingerCapable_ = false;
    fingerVein_ = false;
}

void TKeyModel::Load(const KeyTracker &tracker)
{
    Clear();
    for (const TrackedKey &key : tracker.Keys()) {
        TKeyRecord record;
        record.slot = key.slot;
        record.info = key.info;
        record.loginState = LoginPresent;
        records_.push_back(std::move(record));
    }
}

std::vector<QByteArray> TKeyModel::Serials() const
{
    std::vector<QByteArray> serials;
    for (const TKeyRecord &record : records_) {
        const TKeyInfo &info = record.info;
        serials.emplace_back(info.serialNumber,
                             static_cast<qsizetype>(strnlen(info.serialNumber, sizeof(info.serialNumber))));
    }
    return serials;
}

bool TKeyModel::AnyUninitialised() const
{
    // An empty model gives false.
    return std::any_of(records_.begin(), records_.end(),
                       [](const TKeyRecord &record) { return record.info.initialised == 0; });
}

void TKeyModel::SetKeySensors(const std::vector<FingerCapability> &sensors)
{
    bool anyFinger = false;
    bool firstVein = false;
    for (const FingerCapability &sensor : sensors) {
        // Only the first fingerprint sensor sets the type: for none, finger-vein, fingerprint the
        // model becomes finger-vein.
        if (sensor.fingerprint && !anyFinger)
            firstVein = sensor.fingerVein;
        anyFinger = anyFinger || sensor.fingerprint;
    }
    // Has to come before the loop, because it writes the model-wide flags into every record and
    // would overwrite each key's own. Records beyond the end of sensors keep the model-wide
    // values.
    SetFingerCapability(anyFinger, firstVein);
    for (size_t i = 0; i < sensors.size() && i < records_.size(); ++i) {
        records_[i].fingerCapable = sensors[i].fingerprint;
        records_[i].fingerVein = sensors[i].fingerVein;
    }
}

void TKeyModel::SetFingerCapability(bool fingerprint, bool fingerVein)
{
    fingerCapable_ = fingerprint;
    fingerVein_ = fingerVein;
    for (TKeyRecord &record : records_) {
        record.fingerCapable = fingerprint;
        record.fingerVein = fingerVein;
    }
}

} // namespace manager
