// The maker's fingerprint functions of the SKF library over the simulated sensor: presentations
// written by `simtoken finger` are read from the key file, one per poll.
#include "SkfLibrary.h"

#include <cstring>

namespace simtoken::skf {
namespace {

// Fingers are numbered from 1 in the interface and stored at index finger - 1. Rejecting 0 also
// matters because enrollFinger uses 0 for "no enrolment", so a caller can never match that idle
// value.
bool validFinger(ULONG finger)
{
    return finger >= 1 && finger <= static_cast<ULONG>(kFingerCount);
}

// Whether a presentation can be read now, looked up without rewriting the file.
bool presentationWaiting(const KeyRecord &k, std::int64_t now)
{
    // Only the front of the queue counts: while it is not yet due, later presentations stay hidden
    // behind it, which keeps them in order.
    return !k.fingers.pending.empty() && k.fingers.pending.front().notBeforeMs <= now;
}

// When a sensor operation started now gives up waiting for a presentation.
std::chrono::steady_clock::time_point sensorDeadline()
{
    // The steady clock is used so that setting the system time neither shortens nor prolongs the
    // wait.
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(sensorTimeoutMs(kDefaultSensorTimeoutMs));
}

// Puts the record back to "no enrolment running". Captures collected so far are dropped, so the
// next attempt starts from zero after a new enrollFingerInit.
void endEnrolment(FingerRecord &f)
{
    f.enrollFinger = 0;
    f.enrollCaptures = 0;
}

} // namespace

// Common entry check of the finger calls that need no login. The handle comes first because the
// model can be tested only once the record has been read into ctx.
ULONG Library::resolveSensor_inlock(HAPPLICATION handle, ULONG userType, Context &ctx)
{
    if (ULONG rv = resolveApplication_inlock(handle, ctx); rv != SAR_OK)
        return rv;
    if (!hasSensor(ctx.record.model))
        return SAR_NOTSUPPORTYETERR;
    if (userType != USER_TYPE) // the simulated key keeps fingers for the user only
        return SAR_USER_TYPE_INVALID;
    return SAR_OK;
}

// Adds the finger range and a user login to the sensor checks, for the calls that enrol or delete.
// Verification goes through resolveSensor_inlock instead, since it has to work before anyone is
// logged in.
ULONG Library::resolveFinger_inlock(HAPPLICATION handle, ULONG userType, ULONG finger, Context &ctx)
{
    if (ULONG rv = resolveSensor_inlock(handle, userType, ctx); rv != SAR_OK)
        return rv;
    if (!validFinger(finger))
        return SAR_INVALIDPARAMERR;
    if (login(ctx) != Login::User)
        return SAR_USER_NOT_LOGGED_IN;
    return SAR_OK;
}

// Sets how many accepted captures complete an enrolment, from 1 to 10. It takes a device handle
// and asks for no login.
ULONG Library::setFingerMode(DEVHANDLE device, ULONG captures)
{
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveDevice_inlock(device, ctx); rv != SAR_OK)
        return rv;
    if (!hasSensor(ctx.record.model))
        return SAR_NOTSUPPORTYETERR;
    if (captures < 1 || captures > 10)
        return SAR_INVALIDPARAMERR;
    // An unchanged mode returns early and so spares a rewrite of the key file.
    if (ctx.record.fingers.captureMode == captures)
        return SAR_OK;
    return toSar(ctx.store.update(ctx.device->serial, [&](KeyRecord &k) {
        k.fingers.captureMode = captures;
        return Status::Ok;
    }));
}

// Starts an enrolment, replacing one that is still running, even for another finger. Progress
// lives in the key file, but the deadline lives in this process's card state.
ULONG Library::enrollFingerInit(HAPPLICATION application, ULONG userType, ULONG finger)
{
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveFinger_inlock(application, userType, finger, ctx); rv != SAR_OK)
        return rv;
    // A finger that is already enrolled is reported by the first capture call, as the sensor
    // would after reading it.
    const Status s = ctx.store.update(ctx.device->serial, [&](KeyRecord &k) {
        k.fingers.enrollFinger = static_cast<int>(finger);
        k.fingers.enrollCaptures = 0;
        return Status::Ok;
    });
    if (s != Status::Ok)
        return toSar(s);
    // Set only once the key file holds the new enrolment, so a failed update leaves the earlier
    // deadline alone.
    ctx.card->enrolDeadline = sensorDeadline();
    return SAR_OK;
}

// One poll of a running enrolment: it returns without writing while nothing has happened, and
// otherwise consumes at most one presentation and advances or ends the enrolment.
ULONG Library::enrollFinger(HAPPLICATION application, ULONG userType, ULONG finger, ULONG *captures)
{
    if (!captures)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveFinger_inlock(application, userType, finger, ctx); rv != SAR_OK)
        return rv;
    const FingerRecord &seen = ctx.record.fingers;
    if (seen.enrollFinger != static_cast<int>(finger))
        return SAR_NOTINITIALIZEERR; // no enrolment of this finger was started
    *captures = seen.enrollCaptures;
    // Taken once and passed to takeSensorEvent too, so the look-ahead and the actual read judge
    // "due" by the same moment.
    const std::int64_t now = nowMs();
    const bool waiting = presentationWaiting(ctx.record, now);
    const bool timedOut = Clock::now() >= ctx.card->enrolDeadline;
    // Idle polls stop here without touching the key file. An already enrolled finger or an expired
    // deadline must go on, because both end the enrolment in the record.
    if (!waiting && !seen.isEnrolled(static_cast<int>(finger)) && !timedOut)
        return SAR_FINGER_IN_PROGRESS;

    ULONG result = SAR_FAIL;
    bool accepted = false;
    // The lambda returns Status::Ok even for a failed capture and carries the answer in result, so
    // s tells only whether the update itself worked.
    const Status s = ctx.store.update(ctx.device->serial, [&](KeyRecord &k) {
        FingerRecord &f = k.fingers;
        const int target = static_cast<int>(finger);
        if (f.enrollFinger != target) { // ended meanwhile by another caller
            result = SAR_NOTINITIALIZEERR;
            return Status::Ok;
        }
        // Tested before an event is taken, so the presentation stays in the queue for a later
        // operation.
        if (f.isEnrolled(target)) {
            result = SAR_FINGER_ALREADY_ENROLLED;
            endEnrolment(f);
            return Status::Ok;
        }
        const auto event = takeSensorEvent(k, now);
        if (!event) {
            result = timedOut ? SAR_TIMEOUTERR : SAR_FINGER_IN_PROGRESS;
            if (timedOut)
                endEnrolment(f);
            return Status::Ok;
        }
        if (event->kind == SensorKind::Fail) {
            result = SAR_FINGER_CAPTURE_FAILED;
        } else if (event->kind == SensorKind::AlreadyEnrolled) {
            result = SAR_FINGER_ALREADY_ENROLLED;
        } else if (event->kind == SensorKind::NotEnrolled) {
            result = SAR_FINGER_NOT_ENROLLED;
        } else if (event->kind == SensorKind::NotBound) {
            result = SAR_FINGER_NOT_BOUND;
        } else if (event->kind == SensorKind::Finger && f.isEnrolled(event->finger)) {
            result = SAR_FINGER_ALREADY_ENROLLED; // the sensor recognised an enrolled finger
        } else if (event->kind == SensorKind::Finger && event->finger != target) {
            result = SAR_FINGER_CAPTURE_FAILED; // captures of different fingers do not match
        } else {
            accepted = true;
            ++f.enrollCaptures;
            *captures = f.enrollCaptures;
            // With captureMode 3, the first two accepted captures return SAR_FINGER_IN_PROGRESS
            // with counts 1 and 2; the third reports 3, marks the finger enrolled and falls
            // through to endEnrolment.
            if (f.enrollCaptures < f.captureMode) {
                result = SAR_FINGER_IN_PROGRESS;
                return Status::Ok;
            }
            f.enrolled[target - 1] = true;
            result = SAR_OK;
        }
        // Reached by the completed enrolment and by every rejected event alike: one bad capture
        // ends the whole attempt.
        endEnrolment(f);
        return Status::Ok;
    });
    if (s != Status::Ok)
        return toSar(s);
    // Each accepted capture restarts the timeout, so the limit applies to the wait for one
    // presentation and not to the enrolment as a whole.
    if (accepted)
        ctx.card->enrolDeadline = sensorDeadline();
    return result;
}

// Arms a verification in the card state only; nothing is written to the key file. Locked or
// missing fingers are refused here, before the user is asked to touch the sensor.
ULONG Library::verifyFingerInit(HAPPLICATION application, ULONG userType)
{
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveSensor_inlock(application, userType, ctx); rv != SAR_OK)
        return rv;
    if (ctx.record.fingers.remaining == 0)
        return SAR_PIN_LOCKED;
    if (ctx.record.fingers.enrolledCount() == 0)
        return SAR_FINGER_NOT_ENROLLED;
    ctx.card->verifying = true;
    ctx.card->verifyDeadline = sensorDeadline();
    return SAR_OK;
}

// One poll of an armed verification. A judged presentation disarms it whatever the outcome, so
// each further try needs verifyFingerInit again.
ULONG Library::testFinger(HAPPLICATION application, ULONG userType, ULONG *finger)
{
    if (!finger)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveSensor_inlock(application, userType, ctx); rv != SAR_OK)
        return rv;
    *finger = 0;
    Card &card = *ctx.card;
    if (!card.verifying)
        return SAR_NOTINITIALIZEERR;
    const std::int64_t now = nowMs();
    // The queue is looked at before the deadline, so a presentation that is already waiting is
    // still judged by a poll that comes late.
    if (!presentationWaiting(ctx.record, now)) {
        if (Clock::now() < card.verifyDeadline)
            return SAR_FINGER_IN_PROGRESS;
        card.verifying = false;
        return SAR_TIMEOUTERR;
    }
    PinResult r{Status::Pending, 0};
    int presented = 0;
    std::uint32_t before = 0;
    const Status s = ctx.store.update(ctx.device->serial, [&](KeyRecord &k) {
        const auto event = takeSensorEvent(k, now);
        if (!event)
            return Status::Pending; // taken by another process meanwhile
        // Read ahead of judgeFingerInRecord, so that the switch below knows the retries as they
        // were before this comparison.
        before = k.fingers.remaining;
        r = judgeFingerInRecord(k, *event, &presented);
        return Status::Ok;
    });
    // Leaves verifying set, unlike the paths below, so the caller can simply keep polling.
    if (s == Status::Pending)
        return SAR_FINGER_IN_PROGRESS;
    card.verifying = false;
    if (s != Status::Ok)
        return toSar(s);
    switch (r.status) {
    case Status::Ok:
        *finger = static_cast<ULONG>(presented);
        return SAR_OK;
    case Status::CaptureFailed:
    case Status::PinIncorrect:
        return SAR_FINGER_CAPTURE_FAILED;
    case Status::PinLocked:
        // The comparison that used up the last retry failed like any other; later ones are locked.
        return before > 0 ? SAR_FINGER_CAPTURE_FAILED : SAR_PIN_LOCKED;
    default:
        return toSar(r.status);
    }
}

// Needs a user login; a finger that is not enrolled gives SAR_FINGER_NOT_ENROLLED.
ULONG Library::deleteFinger(HAPPLICATION application, ULONG userType, ULONG finger)
{
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveFinger_inlock(application, userType, finger, ctx); rv != SAR_OK)
        return rv;
    return toSar(ctx.store.update(ctx.device->serial, [&](KeyRecord &k) {
        const int f = static_cast<int>(finger);
        if (!k.fingers.isEnrolled(f))
            return Status::NotEnrolled;
        k.fingers.enrolled[f - 1] = false;
        // An enrolment running for the same finger is ended along with it, so its earlier captures
        // cannot count towards enrolling it again.
        if (k.fingers.enrollFinger == f)
            endEnrolment(k.fingers);
        return Status::Ok;
    }));
}

ULONG Library::getFingerInfo(HAPPLICATION application, ULONG userType, ULONG *maxRetries, ULONG *enrolled,
                             ULONG *captures, ULONG *remaining, BYTE *list, ULONG *listLength)
{
    if (!maxRetries || !enrolled || !captures || !remaining || !listLength)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveSensor_inlock(application, userType, ctx); rv != SAR_OK)
        return rv;
    // The list takes one byte per finger, with finger n at index n - 1: fingers 1 and 3 enrolled
    // give 1, 0, 1 and zeros after that. The size query and the short-buffer answer set listLength
    // alone.
    constexpr ULONG needed = kFingerCount;
    if (!list) {
        *listLength = needed;
        return SAR_OK;
    }
    if (*listLength < needed) {
        *listLength = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    const FingerRecord &f = ctx.record.fingers;
    for (int i = 0; i < kFingerCount; ++i)
        list[i] = f.enrolled[i] ? 1 : 0;
    *listLength = needed;
    *maxRetries = f.maxRetries;
    *enrolled = static_cast<ULONG>(f.enrolledCount());
    *captures = f.captureMode;
    *remaining = f.remaining;
    return SAR_OK;
}

// Restores the full number of finger retries after a login as user. Enrolled fingers are kept.
ULONG Library::unblockFinger(HAPPLICATION application, ULONG userType)
{
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveSensor_inlock(application, userType, ctx); rv != SAR_OK)
        return rv;
    if (login(ctx) != Login::User)
        return SAR_USER_NOT_LOGGED_IN;
    // The PIN lock is tested inside the update because the login was established earlier, while
    // the record seen here is the one about to be changed.
    return toSar(ctx.store.update(ctx.device->serial, [&](KeyRecord &k) {
        if (k.userPin.locked())
            return Status::PinLocked; // locked meanwhile, e.g. through the PKCS#11 module
        k.fingers.remaining = k.fingers.maxRetries;
        return Status::Ok;
    }));
}

} // namespace simtoken::skf
