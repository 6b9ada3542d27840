// The tries of a registration that failed for a cause that may pass by itself (a database another
// program holds locked, or one that is read-only for a while): after growing delays, about a
// minute in all, one key (by serial number) at a time. The tries live in this object: none
// outlives it.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class RetrySchedule : public QObject
{
public:
    // What a try came to.
    enum class Outcome
    {
        Registered, // the pass succeeded
        Again,      // it failed for a cause that may still pass
        Over,       // the key went, or the pass failed for a cause that will not pass
    };
    // One try (numbered from 1) of the key with that serial number.
    using Try = std::function<Outcome(int tryNumber)>;

    explicit RetrySchedule(QObject *parent = nullptr);

    // Starts the tries of the key unless it is being tried already; `registered` runs when a try
    // succeeds. Each try runs after its delay, with the event loop; the schedule says in the
    // operation log when the tries end without success.
    void start(const QString &serial, Try attempt, std::function<void()> registered);
    bool trying(const QString &serial) const { return trying_.contains(serial); }

    // The delays before each try, in milliseconds (tests shorten them).
    QList<int> delays() const { return delays_; }
    void setDelays(const QList<int> &delaysMs) { delays_ = delaysMs; }

private:
    void step(const QString &serial, const Try &attempt, const std::function<void()> &registered, int index);

    QList<int> delays_{1000, 2000, 4000, 8000, 16000, 29000};
    QSet<QString> trying_;
};
