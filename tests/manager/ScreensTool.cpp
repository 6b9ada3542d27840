// Renders the manager's pages into PNG files for the documentation: the window is built from
// the configuration beside the built programs, on the keys of $SIMTOKEN_HOME (the demo set), and
// walked through its pages. Usage: manager_screens OUTPUT_DIR
#include "MainForm.h"
#include "common/ui/MessageBoxes.h"
#include "StartSequence.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

using namespace manager;

namespace {

void Save(QWidget *widget, const QString &dir, const char *name)
{
    QTest::qWait(400); // let the page settle and paint
    const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (widget->grab().save(path, "PNG"))
        std::printf("%s\n", path.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "cannot save %s\n", path.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: manager_screens OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    MessageBoxes::setTestMode(true);
    ManagerConfig config = ReadStartConfiguration(QStringLiteral(TOKEN_BIN_DIR "/"));
    config.appInfo.APPMonName.clear(); // pictures of the manager only

    TMainForm window(config);
    QSignalSpy started(&window, &TMainForm::StartupFinished);
    window.show();
    if (!QTest::qWaitFor([&] { return started.count() > 0; }, 30000) || window.KeyCount() < 1) {
        std::fprintf(stderr, "no key found; run simtoken demo first\n");
        return 1;
    }
    auto *tv = window.findChild<QTreeWidget *>(QStringLiteral("tv"));
    QTreeWidgetItem *key = tv->topLevelItem(0)->child(0);
    Save(&window, out, "01-key-information");

    tv->setCurrentItem(key->child(0));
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
    if (certs->topLevelItemCount() > 0 && certs->topLevelItem(0)->childCount() > 0)
        certs->setCurrentItem(certs->topLevelItem(0)->child(0)->child(0));
    Save(&window, out, "05-certificates");

    // The certificate dialog of the selected certificate.
    QTimer::singleShot(800, [&] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            Save(dialog, out, "06-certificate-dialog");
            dialog->close();
        }
    });
    window.findChild<QAction *>(QStringLiteral("AcListCert"))->trigger();

    tv->setCurrentItem(tv->topLevelItem(1));
    Save(&window, out, "07-system-check");

    tv->setCurrentItem(key->child(key->childCount() - 1));
    Save(&window, out, "08-remote-unlock");

    if (QTreeWidgetItem *second = tv->topLevelItem(0)->child(1)) {
        tv->setCurrentItem(second);
        Save(&window, out, "09-second-key");
    }
    window.close();
    return 0;
}
