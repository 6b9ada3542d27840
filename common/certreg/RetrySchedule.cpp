/*
 * Each key's tries form a chain of single-shot timers: start enters the serial in trying_, and
 * step arms one timer whose callback runs the try and then either arms the next or takes the
 * serial out. While the serial is in trying_, another start for it does nothing.
 */
#include "common/certreg/RetrySchedule.h"

#include "common/config/OpLog.h"

#include <QTimer>

RetrySchedule::RetrySchedule(QObject *parent) : QObject(parent) {}

void RetrySchedule::start(const QString &serial, Try attempt, std::function<void()> registered)
{
    if (serial.isEmpty() || trying_.contains(serial))
        return;
    trying_.insert(serial);
    step(serial, attempt, registered, 0);
}

void RetrySchedule::step(const QString &serial, const Try &attempt, const std::function<void()> &registered,
                         int index)
{
    if (index >= delays_.size()) {
        trying_.remove(serial);
        WriteOpLog(QStringLiteral("certificate registration of key %1: given up").arg(serial));
        return;
    }
    // The timer belongs to this object, so a try never runs after it is gone.
    QTimer::singleShot(delays_.at(index), this, [this, serial, attempt, registered, index] {
        switch (attempt(index + 1)) {
        case Outcome::Again:
            step(serial, attempt, registered, index + 1);
            return;
        case Outcome::Registered:
            // The serial leaves the set before the callback runs, so registered may start the same
            // key again.
            trying_.remove(serial);
            if (registered)
                registered();
            return;
        case Outcome::Over:
            trying_.remove(serial);
            return;
        }
    });
}
