// The tray's dialogs in a dark and a high-contrast palette: the default-PIN prompt's question
// panel follows the palette instead of staying white, and every text of the prompt, the PIN
// dialog and the settings dialog keeps a contrast of at least 4.5:1 with its background.
#include "LayoutChecks.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"
#include "monitor/dialogs/DefaultPinPromptForm.h"
#include "monitor/dialogs/PinChangeForm.h"
#include "monitor/dialogs/ProjectConfigForm.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(TrayDialogThemes, PanelsAndTextsFollowThePalette)
{
    ResetTexts();
    MessageBoxes::setTestMode(true);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const auto &[name, palette] : {std::pair{"dark", layouttest::DarkPalette()},
                                        std::pair{"high contrast", layouttest::HighContrastPalette()}}) {
        QApplication::setPalette(palette);
        monitor::TDefaultPinPromptForm prompt;
        prompt.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
        auto *panel = prompt.findChild<QWidget *>(QStringLiteral("Panel1"));
        ASSERT_NE(panel, nullptr);
        // What is drawn there: the palette's base colour, not white.
        const QImage drawn = prompt.grab().toImage();
        const QPoint corner = panel->mapTo(&prompt, QPoint(2, 2)) * drawn.devicePixelRatio();
        EXPECT_EQ(drawn.pixelColor(corner), palette.color(QPalette::Base)) << name;
        EXPECT_EQ(layouttest::ContrastFaults(&prompt).join(QStringLiteral("; ")).toStdString(), "") << name;
        prompt.reject();

        monitor::TPinChangeForm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_EQ(layouttest::ContrastFaults(&form).join(QStringLiteral("; ")).toStdString(), "") << name;
        form.reject();

        // Every box ticked, so that every field is enabled and checked (disabled ones are exempt).
        TUserConfigInfo ticked;
        ticked.URLOpenMode = 1;
        ticked.URL = QStringLiteral("https://example.org");
        ticked.CertTips = 1;
        ticked.CertDay = 30;
        ticked.DefaultPINMode = 1;
        TLanguageInfo languages;
        languages.Count = 1;
        languages.LanguageID[0] = QStringLiteral("1033");
        languages.LanguageName[0] = QStringLiteral("English");
        monitor::TProjectConfigForm settings;
        settings.Fill(ticked, languages);
        settings.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
        EXPECT_EQ(layouttest::ContrastFaults(&settings).join(QStringLiteral("; ")).toStdString(), "") << name;
        settings.reject();
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
    MessageBoxes::setTestMode(false);
}

} // namespace
