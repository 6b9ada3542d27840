// Renders the manager's pages into PNG files for the documentation: the window is built from
// the configuration beside the built programs, on the keys of $SIMTOKEN_HOME (the demo set), and
// walked through its pages. Usage: manager_screens OUTPUT_DIR
// SCREENS_FONT_SIZE=13 renders them with the language file's font size replaced;
// SCREENS_THEME=dark or high-contrast renders them with Qt's Fusion style in that palette.
#include "FingerFakes.h"
#include "FingerPage.h"
#include "LayoutChecks.h"
#include "MainForm.h"
#include "StartSequence.h"
#include "common/gateway/RealTokenGateway.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"
#include "finger/FingerHand.h"
#include "finger/FingerInputfrm.h"
#include "finger/FingerTestfrm.h"
#include "finger/FingerVerifyfrm.h"
#include "finger/Fingerstudyfrm.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

using namespace manager;

namespace {

// Walks a real TMainForm through its pages and saves a picture at each stop. main prepares texts,
// style and palette before it builds the window, since the window is created with them, then picks
// tree nodes and triggers actions in an order where the login comes before the certificates.
// SaveDialogs then runs the sensor dialogs over scripted fakes, whose poll hooks take pictures in
// the middle of a wait. Save runs the event loop before it grabs, while SaveNow grabs at once for
// use inside such hooks. The vein key is created, pictured and deleted last, so the earlier
// pictures show the demo keys alone.
void Save(QWidget *widget, const QString &dir, const char *name)
{
    QTest::qWait(400); // let the page settle and paint
    const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    // A picture that cannot be written is reported on stderr and the walk goes on; the exit code
    // does not change.
    if (widget->grab().save(path, "PNG"))
        std::printf("%s\n", path.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "cannot save %s\n", path.toLocal8Bit().constData());
}

// The state of a picture taken at once (inside a sensor wait).
void SaveNow(QWidget *widget, const QString &dir, const char *name)
{
    // No event loop runs here: it would let timers and further polls in during the hook, and the
    // state to be pictured could pass.
    const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (widget->grab().save(path, "PNG"))
        std::printf("%s\n", path.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "cannot save %s\n", path.toLocal8Bit().constData());
}

QString StatusOf(QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("LMsg"))->text();
}

// A picture taken before its state was reached still shows the window; say so on the console.
void WaitFor(const std::function<bool()> &done)
{
    // qWaitFor keeps handling events, so dialogs and timers go on working during the wait. After a
    // timeout the caller continues and pictures whatever is there.
    if (!QTest::qWaitFor(done, 20000))
        qWarning("screens: a state was not reached within 20 seconds");
}

void Simtoken(const QStringList &args)
{
    // Blocks until the tool has ended or 30 seconds have passed, because the calls build on each
    // other: a key must exist before a finger is enrolled on it.
    QProcess p;
    p.start(QStringLiteral(TOKEN_BIN_DIR "/simtoken"), args);
    p.waitForFinished(30000);
}

// The four sensor dialogs in progress, after success and after a failure, over a scripted sensor
// with the window's pictures.
void SaveDialogs(TMainForm &window, const QString &out)
{
    using namespace fingertest;
    // The dialogs share the pictures of the window's own fingerprint page, so they look as they do
    // when opened from it.
    const TFingerPictures &pictures = window.findChild<TFingerPage *>()->Pictures();

    {
        // In each block the sensor is declared before its dialog, so the dialog is destroyed first
        // and never outlives the sensor it polls.
        FakeSensor sensor;
        sensor.enroll = {{SAR_FINGER_IN_PROGRESS, 0}, {SAR_FINGER_IN_PROGRESS, 1},
                         {SAR_FINGER_IN_PROGRESS, 1}, {SAR_FINGER_IN_PROGRESS, 1},
                         {SAR_FINGER_IN_PROGRESS, 2}, {SAR_OK, 3}};
        TFingerInputForm dialog(sensor, pictures, FakeApp(), 1, 5, 3, &window);
        dialog.setWindowTitle(Tx(TextKey::P_FingerInput));
        sensor.onPoll = [&] {
            // By the fourth poll the script is still among its SAR_FINGER_IN_PROGRESS answers;
            // SAR_OK is its sixth and last entry.
            if (sensor.enrollPolls == 4)
                SaveNow(&dialog, out, "11-enrol-progress");
        };
        // Connected before show(), so that a quick finish is not missed.
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        WaitFor([&] { return finished.count() > 0; });
        // The dialog has already finished and closed here. grab() renders a hidden widget too, so
        // the success state can still be pictured.
        SaveNow(&dialog, out, "12-enrol-success");
    }
    {
        FakeSensor sensor;
        sensor.enroll = {{SAR_FINGER_ALREADY_ENROLLED, 0}};
        TFingerInputForm dialog(sensor, pictures, FakeApp(), 1, 1, 3, &window);
        dialog.setWindowTitle(Tx(TextKey::P_FingerInput));
        dialog.show();
        WaitFor([&] { return StatusOf(&dialog) == Tx(TextKey::F_Input_Exist); });
        QTest::qWait(1200); // the close button counts down
        Save(&dialog, out, "13-enrol-failure");
        dialog.hide();
    }
    {
        FakeSensor sensor;
        std::array<QPixmap, 10> marks;
        // Two of the ten places carry the enrolled mark; the others stay null pixmaps.
        marks[0] = marks[1] = pictures.enrolled;
        TFingerTestForm dialog(sensor, pictures, FakeApp(), 1, marks, &window);
        dialog.setWindowTitle(Tx(TextKey::F_User_Test));
        sensor.onPoll = [&] {
            if (sensor.testPolls == 3) {
                SaveNow(&dialog, out, "14-test-progress");
                // The success answer is supplied only after the progress picture is taken, so the
                // test cannot end before it.
                sensor.test = {{SAR_OK, 2}};
            }
        };
        dialog.show();
        WaitFor([&] { return StatusOf(&dialog) == Tx(TextKey::F_Test_OK); });
        Save(&dialog, out, "15-test-success");
        // The hook of the first run has to go before the second script is set; otherwise it could
        // put the SAR_OK answer back in place of the failure.
        sensor.onPoll = nullptr;
        sensor.test = {{SAR_FINGER_IN_PROGRESS, 0}, {SAR_FINGER_CAPTURE_FAILED, 0}};
        dialog.findChild<QPushButton *>(QStringLiteral("btnTest"))->click();
        WaitFor([&] { return StatusOf(&dialog) == Tx(TextKey::F_Test_Error); });
        Save(&dialog, out, "16-test-failure");
        dialog.hide();
    }
    {
        FakeSensor sensor;
        FakeGateway gateway;
        // The login waits for the finger long enough to picture the wait.
        gateway.onCall = [](const QString &name, int32_t) {
            if (name == QLatin1String("token_login"))
                QThread::msleep(2500);
        };
        TFingerVerifyForm dialog(sensor, gateway, pictures, 1, FakeApp(), 1, &window);
        dialog.setWindowTitle(Tx(TextKey::P_FingerVerify));
        dialog.show();
        // Due 1800 ms from now, less than the 2500 ms the login sleeps, so the picture is due
        // before the login can return.
        QTimer::singleShot(1800, &dialog, [&] { SaveNow(&dialog, out, "17-verify-progress"); });
        WaitFor([&] { return dialog.Result() == 0; });
        Save(&dialog, out, "18-verify-success");
        dialog.hide();
    }
    {
        FakeSensor sensor;
        sensor.retries = 4;
        FakeGateway gateway;
        gateway.failing[QStringLiteral("token_login")] = 0xA0;
        TFingerVerifyForm dialog(sensor, gateway, pictures, 1, FakeApp(), 1, &window);
        dialog.setWindowTitle(Tx(TextKey::P_FingerVerify));
        dialog.show();
        // Waits for any result other than -1, as the failing login does not end in the 0 of the
        // success case.
        WaitFor([&] { return dialog.Result() != -1; });
        QTest::qWait(1200);
        Save(&dialog, out, "19-verify-failure");
        dialog.hide();
    }
    {
        FakeSensor sensor;
        sensor.test = {{SAR_OK, 1}, {SAR_OK, 1}};
        TFingerStudyForm dialog(sensor, pictures, FakeApp(), 1, 1, &window);
        sensor.onPoll = [&] {
            // Only two matches are scripted at first and three more are added at poll 6, so the
            // picture at poll 5 is taken before the last matches are available.
            if (sensor.testPolls == 5)
                SaveNow(&dialog, out, "20-learning-progress");
            if (sensor.testPolls == 6)
                sensor.test = {{SAR_OK, 1}, {SAR_OK, 1}, {SAR_OK, 1}};
        };
        dialog.show();
        WaitFor([&] { return dialog.RemainingSteps() == 0; });
        Save(&dialog, out, "21-learning-success");
        dialog.hide();
    }
    {
        FakeSensor sensor;
        // The match comes with 3, where the successful script has 1; the dialog answers this with
        // the StudyMismatch text.
        sensor.test = {{SAR_FINGER_IN_PROGRESS, 0}, {SAR_OK, 3}};
        TFingerStudyForm dialog(sensor, pictures, FakeApp(), 1, 1, &window);
        dialog.show();
        WaitFor([&] { return StatusOf(&dialog) == Pt(ProgramText::StudyMismatch); });
        SaveNow(&dialog, out, "22-learning-failure");
        // The close is requested again at each poll as well as directly below, so it also reaches
        // a dialog that is inside a sensor wait.
        sensor.onPoll = [&] { dialog.close(); };
        dialog.close();
        WaitFor([&] { return !dialog.isVisible(); });
    }
}

} // namespace

// Returns 2 for a wrong number of arguments, 1 when the start does not finish or no key is found,
// and 0 after the walk. Both early returns come before the vein key is created, so they leave
// nothing to clean up.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: manager_screens OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Nobody is there to click, so a message box waiting for an answer would stop the walk.
    MessageBoxes::setTestMode(true);
    ManagerConfig config = ReadStartConfiguration(QStringLiteral(TOKEN_BIN_DIR "/"));
    config.appInfo.APPMonName.clear(); // pictures of the manager only
    if (const QByteArray size = qgetenv("SCREENS_FONT_SIZE"); !size.isEmpty())
        SetText(TextKey::FontSize, QString::fromLatin1(size));
    if (const QByteArray theme = qgetenv("SCREENS_THEME"); !theme.isEmpty()) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Any non-empty value other than high-contrast gives the dark palette.
        QApplication::setPalette(theme == "high-contrast" ? layouttest::HighContrastPalette()
                                                          : layouttest::DarkPalette());
    }

    RealTokenGateway gateway;
    TMainForm window(config, gateway);
    QSignalSpy started(&window, &TMainForm::StartupFinished);
    window.show();
    // The key count is read only once the start has finished, since before that the search may not
    // have filled it.
    if (!QTest::qWaitFor([&] { return started.count() > 0; }, 30000) || window.KeyCount() < 1) {
        std::fprintf(stderr, "no key found; run simtoken demo first\n");
        return 1;
    }
    auto *tv = window.findChild<QTreeWidget *>(QStringLiteral("tv"));
    QTreeWidgetItem *key = tv->topLevelItem(0)->child(0);
    Save(&window, out, "01-key-information");

    tv->setCurrentItem(key->child(0));
    // The fields are filled for the picture only; the change action is not triggered, so the key
    // keeps its PIN.
    for (const char *name : {"edtOldUPin", "edtNewUPin1", "edtNewUPin2"})
        window.findChild<QLineEdit *>(QLatin1String(name))->setText(QStringLiteral("12345678"));
    Save(&window, out, "02-user-pin");

    tv->setCurrentItem(key->child(1));
    Save(&window, out, "03-key-name");

    tv->setCurrentItem(key->child(2));
    window.findChild<QLineEdit *>(QStringLiteral("edtUPIN"))->setText(QStringLiteral("12345678"));
    Save(&window, out, "04-login");

    window.findChild<QAction *>(QStringLiteral("AcLogin"))->trigger();
    auto *certs = window.findChild<QTreeWidget *>(QStringLiteral("tvCert"));
    // Certificate nodes lie two levels below a container's node. Without one, nothing is selected
    // and the page is pictured as it is.
    if (certs->topLevelItemCount() > 0 && certs->topLevelItem(0)->childCount() > 0)
        certs->setCurrentItem(certs->topLevelItem(0)->child(0)->child(0));
    Save(&window, out, "05-certificates");

    // The certificate dialog of the selected certificate.
    QTimer::singleShot(800, [&] {
        // Null when no dialog has opened within the 800 ms; nothing is saved then.
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            Save(dialog, out, "06-certificate-dialog");
            dialog->close();
        }
    });
    // Must come after the timer is set: a modal dialog holds this call until it is closed, and the
    // timer closes it from within the dialog's own event loop.
    window.findChild<QAction *>(QStringLiteral("AcListCert"))->trigger();

    tv->setCurrentItem(tv->topLevelItem(1));
    Save(&window, out, "07-system-check");

    // Counted from the end because a fingerprint key has an extra page: with five children the
    // fingerprint page is at index 3 and this one at index 4.
    tv->setCurrentItem(key->child(key->childCount() - 1));
    window.findChild<QAction *>(QStringLiteral("AcRequest"))->trigger();
    Save(&window, out, "08-remote-unlock");

    // child(1) is null when only one key is present, and both pictures are then left out.
    if (QTreeWidgetItem *second = tv->topLevelItem(0)->child(1)) {
        tv->setCurrentItem(second);
        Save(&window, out, "09-second-key");
        // The fingerprint key's page, with its enrolled fingers.
        if (second->childCount() == 5) {
            tv->setCurrentItem(second->child(3));
            Save(&window, out, "10-fingerprint");
        }
    }
    SaveDialogs(window, out);

    // A finger-vein key: its own wording and pictures.
    Simtoken({"create", "--serial", "SIM0000000000003", "--label", "Vein Key", "--model", "vein"});
    Simtoken({"finger", "SIM0000000000003", "enroll", "3"});
    Simtoken({"finger", "SIM0000000000003", "enroll", "8"});
    Simtoken({"insert", "SIM0000000000003"});
    // Called directly, so that the loop below can find the key just inserted. The nodes are looked
    // up afresh, not taken from the pointers used above.
    window.KeyDiscovery();
    for (int i = 0; i < tv->topLevelItem(0)->childCount(); ++i) {
        QTreeWidgetItem *node = tv->topLevelItem(0)->child(i);
        if (node->text(0) == QLatin1String("Vein Key") && node->childCount() == 5) {
            tv->setCurrentItem(node->child(3));
            Save(&window, out, "23-finger-vein");
        }
    }
    // Removed and then deleted, so the key set ends as it was before the create call.
    Simtoken({"remove", "SIM0000000000003"});
    Simtoken({"delete", "SIM0000000000003"});
    window.close();
    return 0;
}
