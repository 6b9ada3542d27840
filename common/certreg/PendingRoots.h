// The roots registration met that nobody has answered for yet, waiting for the user's consent:
// one queue, kept by the KeyRegistration that fills it and emptied by the question that asks.
#pragma once

#include "common/certreg/RegistrationOptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// A root certificate waiting for the user's consent.
struct PendingRoot
{
    QByteArray der;
    QString fingerprint;             // SHA-256 of der, upper-case hexadecimal without separators
    CertRegistrationOptions options; // of the registration that met it
};

class PendingRoots
{
public:
    // Queues a root unless it waits already (by fingerprint).
    void add(PendingRoot root)
    {
        for (const PendingRoot &p : queue_) {
            if (p.fingerprint == root.fingerprint)
                return;
        }
        queue_.append(std::move(root));
    }
    // The oldest root, taken out of the queue; none when it is empty.
    std::optional<PendingRoot> takeFirst()
    {
        if (queue_.isEmpty())
            return std::nullopt;
        return queue_.takeFirst();
    }
    // Every waiting root, oldest first; the queue is emptied.
    QList<PendingRoot> takeAll()
    {
        QList<PendingRoot> out;
        out.swap(queue_);
        return out;
    }
    void clear() { queue_.clear(); }
    bool isEmpty() const { return queue_.isEmpty(); }

private:
    QList<PendingRoot> queue_;
};
