// Renders the tray monitor's dialogs into PNG files for the documentation: the PIN change dialog,
// the default-PIN prompt and the advanced settings, in the language of the given language file
// beside the built programs. Usage: monitor_dialogs_screens OUTPUT_DIR LANGUAGE_FILE LANGUAGE_ID
// SCREENS_FONT_SIZE=13 renders them with the language file's font size replaced;
// SCREENS_THEME=dark or high-contrast renders them with Qt's Fusion style in that palette.
#include "LayoutChecks.h"
#include "common/config/LanguageInfoAPI.h"
#include "common/config/UserConfigInfoAPI.h"
#include "common/texts/InterfaceTexts.h"
#include "monitor/dialogs/DefaultPinPromptForm.h"
#include "monitor/dialogs/PinChangeForm.h"
#include "monitor/dialogs/ProjectConfigForm.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTest>
#include <cstdio>

using namespace monitor;

namespace {

void Save(QWidget *widget, const QString &dir, const char *name)
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget, 10000))
        std::fprintf(stderr, "%s was not shown within 10 seconds\n", name);
    QTest::qWait(300); // let it settle and paint
    const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (widget->grab().save(path, "PNG"))
        std::printf("%s\n", path.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "cannot save %s\n", path.toLocal8Bit().constData());
    widget->hide();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: monitor_dialogs_screens OUTPUT_DIR LANGUAGE_FILE LANGUAGE_ID\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString bin = QStringLiteral(TOKEN_BIN_DIR "/");
    LoadLanguageFile(LanguageFilePath(bin, QString::fromLocal8Bit(argv[2])));
    if (const QByteArray size = qgetenv("SCREENS_FONT_SIZE"); !size.isEmpty())
        SetText(TextKey::FontSize, QString::fromLatin1(size));
    if (const QByteArray theme = qgetenv("SCREENS_THEME"); !theme.isEmpty()) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(theme == "high-contrast" ? layouttest::HighContrastPalette()
                                                          : layouttest::DarkPalette());
    }

    TPinChangeForm change;
    change.SetMinPinLength(6);
    change.SetMaxPinLength(16);
    change.show();
    change.findChild<QLineEdit *>(QStringLiteral("edtUPin"))->setText(QStringLiteral("12345678"));
    auto *newPin = change.findChild<QLineEdit *>(QStringLiteral("edtNewUPin1"));
    newPin->setText(QStringLiteral("Nw-PIN-2026"));
    newPin->setFocus();
    Save(&change, out, "33-monitor-pin-change");

    TDefaultPinPromptForm prompt;
    prompt.SetDefaultPinChecked(true);
    Save(&prompt, out, "34-monitor-default-pin-prompt");

    TLanguageInfo languages;
    ReadLanguageInfo(bin + QStringLiteral("Languages/LanguageInfo.ini"), languages);
    TUserConfigInfo settings;
    settings.URLOpenMode = 1;
    settings.URL = QStringLiteral("https://example.org/bank");
    settings.CertTips = 1;
    settings.CertDay = 30;
    settings.DefaultPINMode = 1;
    settings.LanguageID = QString::fromLocal8Bit(argv[3]).toInt();
    TProjectConfigForm config;
    config.Fill(settings, languages);
    Save(&config, out, "35-monitor-settings");
    return 0;
}
