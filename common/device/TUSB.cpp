/*
 * Merges the events of several device sources into the signals of one object. A device event
 * stores path and identifier before its signal goes out, so a handler can read both from the
 * notifier; a card event leaves them as they were. Exceptions thrown by directly connected
 * handlers end here as warnings.
 */
#include "TUSB.h"

#include "DevicePath.h"
#include "DeviceSources.h"

#include <QDebug>

#include <exception>

TUSB::TUSB(QObject *parent) : TUSB(CreateDeviceEventSources(nullptr), parent) {}

TUSB::TUSB(const std::vector<TDeviceEventSource *> &sources, QObject *parent) : QObject(parent)
{
    for (TDeviceEventSource *source : sources)
        Attach(source);
}

void TUSB::Attach(TDeviceEventSource *source)
{
    // As the parent, the notifier deletes its sources when it is destroyed, so the caller must not
    // delete them afterwards.
    source->setParent(this);
    connect(source, &TDeviceEventSource::DeviceEvent, this, &TUSB::HandleDeviceChange);
    connect(source, &TDeviceEventSource::CardEvent, this, &TUSB::HandleCardChange);
    // Joined signal to signal, so notes pass straight on without the exception guard of the two
    // handlers.
    connect(source, &TDeviceEventSource::Note, this, &TUSB::SourceNote);
}

void TUSB::HandleDeviceChange(bool arrival, const QString &devicePath)
{
    devicePath_ = devicePath;
    pid_ = DevicePathPid(devicePath);
    // A failing handler must not unwind into the event source's notifier.
    try {
        if (arrival)
            emit DeviceArrival(pid_);
        else
            emit DeviceRemoval(pid_);
    } catch (const std::exception &e) {
        qWarning("TUSB: device event handler failed: %s", e.what());
    } catch (...) {
        qWarning("TUSB: device event handler failed");
    }
}

void TUSB::HandleCardChange(bool arrival, const QString &reader)
{
    try {
        if (arrival)
            emit CardArrival(reader);
        else
            emit CardRemoval(reader);
    } catch (const std::exception &e) {
        qWarning("TUSB: card event handler failed: %s", e.what());
    } catch (...) {
        qWarning("TUSB: card event handler failed");
    }
}
