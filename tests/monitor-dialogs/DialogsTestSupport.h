// Shared pieces of the monitor dialog tests: the fake gateway they script, a queue of steps that
// drive each modal dialog as it opens, and a private folder per test.
#pragma once

#include "FakeTokenGateway.h"
#include "monitor/dialogs/TrayDialogs.h"

#include <QDialog>
#include <QDir>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

namespace dialogstest {

// The shared fake gateway as the dialogs meet it: four keys (the first key's slot may be any of
// them) that take any PIN and still have their initial one. The tests script the PIN states and
// login answers they need; a login with no scripted answer succeeds.
class FakeGateway : public FakeTokenGateway
{
public:
    FakeGateway()
    {
        for (int slot = 0; slot < 4; ++slot) {
            Key key = MakeKey(QStringLiteral("DLG000000000000%1").arg(slot));
            key.anyPin = true;
            key.defaultPin = 1;
            keys.push_back(key);
        }
    }
};

// Drives the modal dialogs of a TrayDialogs: each dialog that opens takes the next step, run
// from the dialog's own message loop. A dialog with no step left is cancelled, so a test that
// opens more dialogs than it expects ends instead of hanging.
class DialogScript
{
public:
    using Step = std::function<void(QDialog *)>;

    explicit DialogScript(monitor::TrayDialogs &dialogs)
    {
        QObject::connect(&dialogs, &monitor::TrayDialogs::DialogOpened, &dialogs, [this](QWidget *w) {
            auto *dialog = qobject_cast<QDialog *>(w);
            ++opened;
            Step step = steps.empty() ? Step([](QDialog *d) { d->reject(); }) : steps.front();
            if (!steps.empty())
                steps.pop_front();
            else
                ++unscripted;
            QTimer::singleShot(0, dialog, [dialog, step] { step(dialog); });
        });
    }

    void Then(Step step) { steps.push_back(std::move(step)); }

    std::deque<Step> steps;
    int opened = 0;
    int unscripted = 0;
};

// A fresh folder under the test's private root.
inline QString FreshFolder(const QString &name)
{
    static int counter = 0;
    const QString dir = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) +
                        QStringLiteral("/%1-%2/").arg(name).arg(++counter);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

} // namespace dialogstest
