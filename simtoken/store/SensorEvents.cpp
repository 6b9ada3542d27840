/*
 * Moves presentations through a queue in the key record: present appends one with its due time,
 * take removes the front one once due, and judge turns it into a result and adjusts the finger
 * retry counter. take does not judge; its caller passes the event on.
 */
#include "SensorEvents.h"

namespace simtoken {

std::optional<SensorEvent> SensorEvents::takeFrom(KeyRecord &key, std::int64_t now)
{
    auto &q = key.fingers.pending;
    // The front alone decides: if it is due at 5000 and the next at 1000, nothing is handed out at
    // 2000, which keeps the order of presentation.
    if (q.empty() || q.front().notBeforeMs > now)
        return std::nullopt;
    SensorEvent e = q.front();
    q.erase(q.begin());
    return e;
}

PinResult SensorEvents::judge(KeyRecord &key, const SensorEvent &event, int *finger)
{
    FingerRecord &f = key.fingers;
    if (finger)
        *finger = event.kind == SensorKind::Finger ? event.finger : 0;
    // Comes before the switch, so a locked sensor reports PinLocked for each kind of event, and
    // the decrement below cannot go under zero.
    if (f.remaining == 0)
        return {Status::PinLocked, 0};
    switch (event.kind) {
    case SensorKind::Fail:
        return {Status::CaptureFailed, f.remaining};
    case SensorKind::AlreadyEnrolled:
        return {Status::AlreadyEnrolled, f.remaining};
    case SensorKind::NotEnrolled:
        return {Status::NotEnrolled, f.remaining};
    case SensorKind::NotBound:
        return {Status::NotBound, f.remaining};
    case SensorKind::Finger:
    case SensorKind::Unknown:
        break;
    }
    // A match refills the counter. An unknown or unenrolled finger costs a try, unlike the sensor
    // conditions returned above.
    if (event.kind == SensorKind::Finger && f.isEnrolled(event.finger)) {
        f.remaining = f.maxRetries;
        return {Status::Ok, f.remaining};
    }
    --f.remaining;
    return {f.remaining == 0 ? Status::PinLocked : Status::PinIncorrect, f.remaining};
}

Status SensorEvents::present(std::string_view serial, SensorKind kind, int finger, std::int64_t delayMs) const
{
    if ((kind == SensorKind::Finger && (finger < 1 || finger > kFingerCount)) || delayMs < 0)
        return Status::BadArgument;
    return store_.update(serial, [&](KeyRecord &k) {
        if (!hasSensor(k.model))
            return Status::BadArgument;
        if (k.fingers.pending.size() >= 64)
            return Status::BadArgument;
        k.fingers.pending.push_back({kind, kind == SensorKind::Finger ? finger : 0, nowMs() + delayMs});
        return Status::Ok;
    });
}

Status SensorEvents::take(std::string_view serial, SensorEvent &out) const
{
    // Look first under the shared lock, so that polling does not rewrite the file.
    KeyRecord peek;
    if (Status s = store_.read(serial, peek); s != Status::Ok)
        return s;
    std::int64_t now = nowMs();
    if (peek.fingers.pending.empty() || peek.fingers.pending.front().notBeforeMs > now)
        return Status::Pending;
    bool found = false;
    Status s = store_.update(serial, [&](KeyRecord &k) {
        // Another process may have taken the event between the two locks, so the queue is checked
        // again here.
        auto e = takeFrom(k, now);
        if (!e)
            return Status::Pending;
        out = *e;
        found = true;
        return Status::Ok;
    });
    if (s != Status::Ok)
        return s;
    return found ? Status::Ok : Status::Pending;
}

} // namespace simtoken
