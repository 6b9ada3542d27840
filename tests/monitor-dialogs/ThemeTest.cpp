// The tray's PIN dialogs in a dark and a high-contrast palette: the default-PIN prompt's question
// panel follows the palette instead of staying white, and every text keeps a contrast of at
// least 4.5:1 with its background.
#include "LayoutChecks.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"
#include "monitor/dialogs/DefaultPinPromptForm.h"
#include "monitor/dialogs/PinChangeForm.h"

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
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
    MessageBoxes::setTestMode(false);
}

} // namespace
