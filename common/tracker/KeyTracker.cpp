/*
 * Device and card events adjust the expected counts and start a repeating timer, whose ticks
 * search until the results reach those counts or the tries run out. Search replaces the table and
 * last_ before it emits anything, so handlers see the new state. gone_ carries departures from one
 * search to the next until ForgetGone, while announced_ and announcedSerials_ remember the last
 * SearchDone, so that a card event for a known key can be dropped. Events have no effect before
 * SetReady(true).
 */
#include "common/tracker/KeyTracker.h"

#include "TUSB.h"
#include "common/config/OpLog.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/ui/WaitWithMessages.h"

#include <QScopeGuard>
#include <QTimer>
#include <cstring>

QByteArray TrackedKey::Serial() const
{
    // The length is capped at the field's size, so a serial that fills the array without a
    // terminating zero is not read past its end.
    return QByteArray(info.serialNumber,
                      static_cast<qsizetype>(strnlen(info.serialNumber, sizeof(info.serialNumber))));
}

KeyTracker::KeyTracker(TokenGatewayApi &gateway, const QString &pidText, KeyTrackerSettings settings,
                       QObject *parent)
    : QObject(parent), gateway_(gateway), settings_(settings)
{
    ParsePidList(pidText, pids_);
    searchTimer_ = new QTimer(this);
    searchTimer_->setObjectName(QStringLiteral("TFindUSBKey"));
    searchTimer_->setInterval(settings_.searchInterval);
    connect(searchTimer_, &QTimer::timeout, this, &KeyTracker::SearchTick);
}

KeyTracker::~KeyTracker() = default;

void KeyTracker::Listen(std::unique_ptr<TUSB> notifier)
{
    notifier_ = notifier ? std::move(notifier) : std::make_unique<TUSB>();
    connect(notifier_.get(), &TUSB::DeviceArrival, this, &KeyTracker::DeviceArrived);
    connect(notifier_.get(), &TUSB::DeviceRemoval, this, &KeyTracker::DeviceRemoved);
    connect(notifier_.get(), &TUSB::CardArrival, this, &KeyTracker::CardArrived);
    connect(notifier_.get(), &TUSB::CardRemoval, this, &KeyTracker::CardRemoved);
    connect(notifier_.get(), &TUSB::SourceNote, this, [](const QString &text) { WriteOpLog(text); });
}

void KeyTracker::StopListening()
{
    notifier_.reset();
}

bool KeyTracker::Listed(int pid) const
{
    // The sign is tested first because the cast would turn -1 into 4294967295.
    return pid >= 0 && PidListContains(pids_, static_cast<uint32_t>(pid));
}

void KeyTracker::DeviceArrived(int pid)
{
    if (!ready_ || !Listed(pid))
        return;
    // Removing a key that was never counted, such as one plugged in before SetReady, leaves -1;
    // lifted to 0 first, the next arrival gives 1 instead of 0.
    if (expected_ < 0)
        expected_ = 0;
    ++expected_;
    episodeUsb_ = true;
    StartArrivalSearch(pid);
}

void KeyTracker::DeviceRemoved(int pid)
{
    if (!ready_ || !Listed(pid))
        return;
    --expected_;
    // Forgetting the announcement lets the same key, plugged in again, reach SearchDone although
    // its serial is still in announcedSerials_.
    announced_ = false;
    emit Removal(pid);
}

void KeyTracker::CardArrived(const QString &reader)
{
    Q_UNUSED(reader);
    if (!ready_)
        return;
    ++cardExpected_;
    episodeCard_ = true;
    StartArrivalSearch(0);
}

void KeyTracker::CardRemoved(const QString &reader)
{
    Q_UNUSED(reader);
    if (!ready_)
        return;
    if (cardExpected_ > 0)
        --cardExpected_;
    announced_ = false;
    emit Removal(0);
}

void KeyTracker::StartArrivalSearch(int pid)
{
    attempts_ = settings_.arrivalAttempts;
    emit Arrival(pid);
    WaitWithMessages(settings_.arrivalWait);
    // Tested after the wait, since another arrival handled meanwhile may have started the timer,
    // and starting it again would restart its interval.
    if (!searchTimer_->isActive())
        searchTimer_->start();
}

KeySearchResult KeyTracker::Search()
{
    if (searching_) {
        KeySearchResult running = last_;
        running.rtn = kSearchRunning;
        return running;
    }
    searching_ = true;
    // The flag stays set while the signals below are emitted, so a handler that calls Search gets
    // kSearchRunning.
    const auto done = qScopeGuard([this] { searching_ = false; });

    KeySearchResult result;
    std::vector<TrackedKey> keys;
    int32_t found = 0;
    const int32_t rtn = gateway_.FindKeys(found);
    // FindKeys reports the last connect's result while still counting every key found: a key
    // that fails to connect must not make the healthy ones count as absent.
    if (rtn != 0 && found <= 0) {
        result.rtn = rtn;
    } else {
        result.found = found;
        int slot = 0;
        // One key that does not answer (pulled out, damaged) must not hide the others: each key
        // is read on its own and only the keys that answer are listed.
        for (; slot < found && static_cast<int>(keys.size()) < settings_.tableLimit; ++slot) {
            TrackedKey key;
            key.slot = slot;
            const int32_t read = gateway_.token_get_info_ex(slot, key.info);
            if (read != 0) {
                if (result.unread++ == 0)
                    result.firstUnread = read;
                continue;
            }
            keys.push_back(key);
        }
        // The limit counts records, not slots: with 40 found and a limit of 32, 8 are left out,
        // but if two early slots fail, reading goes on to slot 33 and 6 are left out.
        result.leftOut = found - slot;
        if (keys.empty())
            result.rtn = result.firstUnread != 0 ? result.firstUnread : TokenGateway::NoKeyFound;
    }

    std::vector<TrackedKey> before;
    // References obtained from At() now point into the old table, which is destroyed when this
    // function returns.
    before.swap(keys_);
    keys_ = std::move(keys);
    last_ = result;
    auto contains = [](const std::vector<TrackedKey> &table, const QByteArray &serial) {
        for (const TrackedKey &k : table) {
            if (k.Serial() == serial)
                return true;
        }
        return false;
    };
    QList<QByteArray> went, came;
    // A key that is still plugged in but unreadable or past the limit has no record, so it counts
    // as gone here.
    for (const TrackedKey &k : before) {
        if (!contains(keys_, k.Serial()) && !gone_.contains(k.Serial()))
            went.append(k.Serial());
    }
    for (const TrackedKey &k : keys_) {
        gone_.removeAll(k.Serial()); // back before its removal was settled
        if (!contains(before, k.Serial()))
            came.append(k.Serial());
    }
    gone_ += went;
    if (!went.isEmpty())
        announced_ = false;

    // Resetting here lets the same number be reported again after a search that left nothing out.
    if (result.leftOut <= 0) {
        saidLeftOut_ = 0;
    } else if (result.leftOut != saidLeftOut_) {
        saidLeftOut_ = result.leftOut;
        WriteOpLog(QStringLiteral("keys left out: %1 of %2 (the table holds %3)")
                       .arg(result.leftOut)
                       .arg(result.found)
                       .arg(settings_.tableLimit));
        emit KeysLeftOut(result.leftOut);
    }
    // Both lists are local, so a handler may call ForgetGone without disturbing these loops.
    for (const QByteArray &serial : std::as_const(went))
        emit KeyGone(serial);
    for (const QByteArray &serial : std::as_const(came))
        emit KeyArrived(serial);
    emit KeysChanged();
    return result;
}

bool KeyTracker::StillAnswer() const
{
    if (keys_.empty() || !gone_.isEmpty())
        return false;
    for (const TrackedKey &key : keys_) {
        TrackedKey probe;
        if (gateway_.token_get_info_ex(key.slot, probe.info) != 0 || probe.Serial() != key.Serial())
            return false;
    }
    return true;
}

// The value is one more than the searches it allows: with 1, the first tick stops the timer
// without searching.
void KeyTracker::ScheduleSearch(int attempts)
{
    attempts_ = attempts;
    if (!searchTimer_->isActive())
        searchTimer_->start();
}

void KeyTracker::SearchTick()
{
    if (--attempts_ <= 0) {
        searchTimer_->stop();
        episodeUsb_ = episodeCard_ = false;
        return;
    }
    // A custom step has to call Search, because the tests below read last_ and the table rather
    // than the step's own findings.
    const int32_t rtn = step_ ? step_() : Search().rtn;
    const int expected = ExpectedCount();
    if (rtn != 0 || last_.found < expected)
        return;
    // A key the library lists but whose record cannot be read yet gets the remaining tries; on
    // the last one the keys that answer go ahead without it.
    if (Count() < expected && attempts_ > 1)
        return;
    // Stopped before SearchDone is emitted, so that a search scheduled by its handler keeps
    // running.
    searchTimer_->stop();
    const bool echo = episodeCard_ && !episodeUsb_ && IsAnnounced();
    episodeUsb_ = episodeCard_ = false;
    if (echo) {
        WriteOpLog(QStringLiteral("card arrival: no key beyond those already announced"));
        return;
    }
    announced_ = true;
    announcedSerials_.clear();
    for (const TrackedKey &key : keys_)
        announcedSerials_.append(key.Serial());
    emit SearchDone();
}

bool KeyTracker::IsAnnounced() const
{
    if (!announced_)
        return false;
    for (const TrackedKey &key : keys_) {
        if (!announcedSerials_.contains(key.Serial()))
            return false;
    }
    return true;
}
