// KeyTracker: which keys are plugged, as both programs see them. It owns the device notifier,
// the product identifier filter, the expected key count, the key search with its retries and the
// table of key records with their slot indexes. It reports keys that came and went (by serial
// number) and keeps a key that cannot be read apart from no key at all: an unreadable key gets no
// record but is counted. It owns no widget; each program builds its own view from the table.
#pragma once

#include "common/config/APPInfoAPI.h"
#include "common/gateway/TokenGateway.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class TUSB;
class TokenGatewayApi;

// One key of the table.
struct TrackedKey
{
    int32_t slot = 0; // key slot index of the last search
    TKeyInfo info;
    // The key's serial number, which tells one key from another across searches.
    QByteArray Serial() const;
};

// What one search found.
struct KeySearchResult
{
    int32_t rtn = 0;         // 0 when at least one key was listed; else the search's own failure, or
                             // the first unreadable key's when none could be read
    int found = 0;           // keys the token library reported
    int unread = 0;          // keys within the table that did not answer and got no record
    int leftOut = 0;         // keys past the table limit, not read
    int32_t firstUnread = 0; // the first unreadable key's result, 0 when every key answered
};

// Per program: the table limit and the timings of the retried search.
struct KeyTrackerSettings
{
    int tableLimit = 32;       // key records the table holds
    int searchInterval = 1000; // TFindUSBKey, repeating
    int arrivalWait = 100;     // wait in the arrival handler before the search timer starts
    int arrivalAttempts = 5;   // the countdown an arrival sets: at most four searches
};

// What a search answers while another one runs inside it (it waits with messages running).
inline constexpr int32_t kSearchRunning = -2;

class KeyTracker : public QObject
{
    Q_OBJECT

public:
    // pidText: the application information's PID field.
    KeyTracker(TokenGatewayApi &gateway, const QString &pidText, KeyTrackerSettings settings,
               QObject *parent = nullptr);
    ~KeyTracker() override;

    // Listens to the notifier's events; null: a notifier over the platform's device sources.
    void Listen(std::unique_ptr<TUSB> notifier);
    // No further device events.
    void StopListening();
    // Device events are ignored until the token library is ready.
    void SetReady(bool ready) { ready_ = ready; }

    const TPidList &PidList() const { return pids_; }
    bool Listed(int pid) const;
    const KeyTrackerSettings &Settings() const { return settings_; }
    // Arrivals of listed devices minus their removals; an arrival lifts a negative count to 0
    // before counting. Cards are counted apart (cards in minus cards out, never below 0), and
    // while any card is counted the expected count is the larger of the two: a USB token is one
    // USB device and one card in the reader it brings, and must not count twice.
    int ExpectedCount() const
    {
        return cardExpected_ > 0 && cardExpected_ > expected_ ? cardExpected_ : expected_;
    }
    int ExpectedCards() const { return cardExpected_; }
    int Attempts() const { return attempts_; }

    // Device events (the notifier's, or a test's). An arrival of a listed device while the
    // library is ready raises the expected count, sets the attempts, reports Arrival, waits the
    // arrival wait with messages running and starts the search timer. A removal lowers the
    // count and reports Removal; what to check is the program's.
    void DeviceArrived(int pid);
    void DeviceRemoved(int pid);
    // Card events (the PC/SC source's): a card has no product identifier, so only the library
    // being ready filters them; otherwise as above. An arrival search started by card events
    // alone that finds no key beyond those of the last SearchDone, with no removal since, is the
    // echo of a key already announced (a USB token's reader shows its card after the USB event
    // was handled): it ends without SearchDone.
    void CardArrived(const QString &reader);
    void CardRemoved(const QString &reader);

    // Searches and connects the keys and reads each one's record into a new table (at most the
    // table limit of records). Keys that left the table since the last search are reported gone
    // and kept in Gone() until ForgetGone(); new ones are reported arrived. Keys past the limit
    // are said once in the operation log and by KeysLeftOut until their number changes.
    // A search asked for inside another (from its KeysChanged handler) returns kSearchRunning
    // and changes nothing.
    KeySearchResult Search();
    const KeySearchResult &LastSearch() const { return last_; }

    int Count() const { return static_cast<int>(keys_.size()); }
    bool Valid(int key) const { return key >= 0 && key < Count(); }
    const TrackedKey &At(int key) const { return keys_[static_cast<size_t>(key)]; }
    const std::vector<TrackedKey> &Keys() const { return keys_; }

    // True when the table holds keys, every one of them still answers at its slot with its own
    // serial number, and no key went since ForgetGone. Read into scratch records: the table
    // stays as it was.
    bool StillAnswer() const;
    // Serial numbers of the keys that went since the last ForgetGone.
    const QList<QByteArray> &Gone() const { return gone_; }
    void ForgetGone() { gone_.clear(); }

    // The retried search (timer TFindUSBKey): each tick lowers the attempts and stops at 0;
    // otherwise it runs the search step (by default Search; a program passes its own, which
    // calls Search and builds its view) and, once the keys reported reach the expected count
    // and the keys read do too (or this was the last attempt), stops and reports SearchDone.
    void ScheduleSearch(int attempts);
    QTimer *SearchTimer() const { return searchTimer_; }
    void SetSearchStep(std::function<int32_t()> step) { step_ = std::move(step); }

signals:
    void Arrival(int pid);
    void Removal(int pid);
    // After every search that ran, with the table already rebuilt.
    void KeysChanged();
    void KeyArrived(const QByteArray &serial);
    void KeyGone(const QByteArray &serial);
    // The retried search reached the expected keys.
    void SearchDone();
    // Keys past the table limit, once per number.
    void KeysLeftOut(int count);

private:
    void SearchTick();
    void StartArrivalSearch(int pid);
    // Whether every key of the table was there at the last SearchDone, with no removal since.
    bool IsAnnounced() const;

    TokenGatewayApi &gateway_;
    TPidList pids_;
    KeyTrackerSettings settings_;
    std::unique_ptr<TUSB> notifier_;
    QTimer *searchTimer_ = nullptr;
    std::function<int32_t()> step_;

    bool ready_ = false;
    bool searching_ = false;
    int expected_ = 0;
    int cardExpected_ = 0;
    // What the arrival search under way was started by.
    bool episodeUsb_ = false;
    bool episodeCard_ = false;
    // The keys of the last SearchDone; forgotten at any removal.
    bool announced_ = false;
    QList<QByteArray> announcedSerials_;
    int attempts_ = 0;
    int saidLeftOut_ = 0;
    KeySearchResult last_;
    std::vector<TrackedKey> keys_;
    QList<QByteArray> gone_;
};
