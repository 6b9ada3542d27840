/*
 * Gives each widget test its own key store and application folder, and drives the manager's window
 * through its tree, fields and actions. SetUp must run first, as it creates the folders that the
 * simtoken commands and the configuration use. A test then normally prepares its keys, starts the
 * window and calls the page helpers, which need that window to exist. Message boxes are recorded
 * instead of shown until TearDown.
 */
#include "ManagerFixture.h"

#include "SimtokenCommand.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Grows with each test in this process, so no two of them share a folder: the first gets sim-1 and
// app-1.
int g_counter = 0;
}

void ManagerTest::SetUp()
{
    const QString root = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath());
    ++g_counter;
    home_ = QStringLiteral("%1/sim-%2").arg(root).arg(g_counter);
    appFolder_ = QStringLiteral("%1/app-%2/").arg(root).arg(g_counter);
    QDir().mkpath(home_);
    QDir().mkpath(appFolder_);
    qputenv("SIMTOKEN_HOME", home_.toLocal8Bit());
    MessageBoxes::setTestMode(true);
    // Drops texts left over from an earlier test, so that the first read returns only this test's
    // messages.
    MessageBoxes::takeShownTexts();
}

void ManagerTest::TearDown()
{
    // The window goes first, while message boxes are still in test mode.
    window_.reset();
    MessageBoxes::setTestMode(false);
}

QString ManagerTest::Sim(const QStringList &args)
{
    const SimtokenRun run = RunSimtoken(home_, args);
    EXPECT_EQ(run.exitCode, 0) << args.join(' ').toStdString() << ": " << run.output.toStdString();
    return run.output;
}

manager::ManagerConfig ManagerTest::Config() const
{
    manager::ManagerConfig config;
    config.appFolder = appFolder_;
    config.appInfo.PKCS11Lib = QStringLiteral(TOKEN_BIN_DIR "/libsimtoken-pkcs11.so");
    config.appInfo.CSPLib = config.appInfo.PKCS11Lib;
    config.appInfo.SKFLib = QStringLiteral(TOKEN_BIN_DIR "/libsimtoken-skf.so");
    config.appInfo.CSPName = QStringLiteral("simtoken");
    config.appInfo.PID = QStringLiteral("0x3000|0x3001|0x3002");
    config.appInfo.APPName = QStringLiteral("TokenDesk");
    return config;
}

manager::TMainForm *ManagerTest::Start(const manager::ManagerConfig &config)
{
    window_ = std::make_unique<manager::TMainForm>(config, gateway_);
    // The spy is attached before the window is shown, so the signal cannot be missed.
    QSignalSpy started(window_.get(), &manager::TMainForm::StartupFinished);
    window_->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return started.count() > 0; }, 20000));
    return window_.get();
}

void ManagerTest::SelectKeyPage(int key, int page)
{
    QTreeWidgetItem *keyNode = KeyNode(key);
    ASSERT_NE(keyNode, nullptr);
    ASSERT_LT(page, keyNode->childCount());
    Tree()->setCurrentItem(keyNode->child(page));
}

// Works only while the key is logged out, since a logged-in key's node leads to the certificate
// page and the assertion then stops the helper. Results appear as messages or as the key's login
// state.
void ManagerTest::Login(int key, const QString &pin)
{
    SelectKeyPage(key, 2);
    ASSERT_EQ(Pages()->currentIndex(), manager::PageLogin);
    auto *edit = Find<QLineEdit>("edtUPIN");
    edit->setText(pin);
    Action("AcLogin")->trigger();
}

void ManagerTest::FillPinChange(const QString &oldPin, const QString &newPin1, const QString &newPin2)
{
    SelectKeyPage(0, 0);
    Find<QLineEdit>("edtOldUPin")->setText(oldPin);
    Find<QLineEdit>("edtNewUPin1")->setText(newPin1);
    Find<QLineEdit>("edtNewUPin2")->setText(newPin2);
}

// A modal dialog can hold act inside its own event loop, so the timer must run before act is
// called; its ticks every 20 ms still arrive there and close the dialog. The wait afterwards also
// catches a dialog that opens only after act has returned.
bool ManagerTest::OpensDialog(const std::function<void()> &act, int waitMs)
{
    bool opened = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            opened = true;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        }
    });
    poll.start();
    act();
    return QTest::qWaitFor([&] { return opened; }, waitMs);
}

// Lists the first-column texts of the direct children in tree order, without going deeper; the
// node must not be null.
QStringList ManagerTest::Children(const QTreeWidgetItem *node)
{
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i)
        texts << node->child(i)->text(0);
    return texts;
}
