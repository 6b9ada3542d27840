/*
 * Waits in 10 ms sleeps with event handling between, so slow handlers lengthen it.
 */
#include "common/ui/WaitWithMessages.h"

#include <QCoreApplication>
#include <QThread>

void WaitWithMessages(int ms)
{
    const int rounds = ms / 10;
    for (int i = 0; i < rounds; ++i) {
        QThread::msleep(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
