// The manager's window and dialogs at larger fonts and in dark and high-contrast themes: every
// page and dialog takes the language file's font, and no label, list cell or button is cut and
// no control laid over another at 13 and 16 points in both languages; in a dark and a
// high-contrast palette every text keeps a contrast of at least 4.5:1 with its background.
#include "AccessibleNames.h"
#include "CertificateDialog.h"
#include "FakeTokenGateway.h"
#include "FingerFakes.h"
#include "LayoutChecks.h"
#include "MainForm.h"
#include "TestCertificates.h"
#include "TestManagerServices.h"
#include "common/certconsent/RootConsent.h"
#include "common/config/LanguageInfoAPI.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"
#include "common/ui/Pictures.h"
#include "finger/FingerInputfrm.h"
#include "finger/FingerTestfrm.h"
#include "finger/FingerVerifyfrm.h"
#include "finger/Fingerstudyfrm.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace manager;
using namespace fingertest;

namespace {

constexpr int kWait = 20000;

QString Joined(const QStringList &faults)
{
    return faults.join(QStringLiteral("; "));
}

// Everything a user would see cut, hidden or overlapping in the window.
QString LayoutFaults(QWidget *window)
{
    return Joined(a11ytest::ClippedButtons(window) + layouttest::ClippedLabels(window) +
                  layouttest::ClippedCells(window) + layouttest::Overlaps(window));
}

struct Setting
{
    const char *file; // language file, or empty for the built-in texts
    int fontSize;
};

const Setting kLargeFonts[] = {
    {"ZH_2052.lng", 13}, {"EN_1033.lng", 13}, {"ZH_2052.lng", 16}, {"EN_1033.lng", 16}};

std::string Where(const Setting &s)
{
    return std::string(s.file) + " at " + std::to_string(s.fontSize);
}

class LooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
        gateway_.keys.push_back(FakeTokenGateway::MakeKey("FAKE000000000001", "Fake Key"));
        pictures_.ok = QPixmap(100, 100);
        pictures_.ok.fill(Qt::transparent);
        pictures_.error = pictures_.ok;
        pictures_.demo = QStringLiteral(TOKEN_SOURCE_DIR "/data/res/Finger/FingerDemo.gif");
    }
    void TearDown() override
    {
        window_.reset();
        MessageBoxes::setTestMode(false);
        QApplication::setPalette(QApplication::style()->standardPalette());
        ResetTexts();
        SetProgramLanguage(ProgramLanguage::Chinese);
    }
    static void Use(const Setting &s)
    {
        ResetTexts();
        SetProgramLanguage(ProgramLanguage::Chinese);
        if (*s.file) {
            ASSERT_TRUE(LoadLanguageFile(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/") +
                                         QLatin1String(s.file)));
            if (QLatin1String(s.file).startsWith(QLatin1String("EN")))
                SetProgramLanguage(ProgramLanguage::English);
        }
        if (s.fontSize)
            SetText(TextKey::FontSize, QString::number(s.fontSize));
    }
    // The window over one key with a fingerprint sensor, so that every page can be shown.
    void Open()
    {
        window_ = std::make_unique<TMainForm>(config_, gateway_, services_, ManagerIntervals{});
        services_.SkfLibraries().back()->capabilities = {FingerCapability{true, false}};
        QSignalSpy started(window_.get(), &TMainForm::StartupFinished);
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() > 0; }, kWait));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    template <typename T> T *Find(const char *name)
    {
        T *w = window_->findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTreeWidget *Tree() { return Find<QTreeWidget>("tv"); }
    // The nodes of the first key and the system root, each with its page.
    QList<QTreeWidgetItem *> PageNodes()
    {
        QTreeWidgetItem *key = Tree()->topLevelItem(0)->child(0);
        QList<QTreeWidgetItem *> nodes{key};
        for (int i = 0; i < key->childCount(); ++i)
            nodes << key->child(i);
        nodes << Tree()->topLevelItem(1);
        return nodes;
    }
    // Shows the node's page and lets the layouts settle.
    void ShowNode(QTreeWidgetItem *node)
    {
        Tree()->setCurrentItem(node);
        QApplication::processEvents();
        QTest::qWait(0);
    }
    // Each of the four sensor dialogs, shown with the window as parent, handed to `check` before
    // its sensor step runs.
    void ForEachSensorDialog(const std::function<void(QDialog &, const char *)> &check)
    {
        FakeSensor sensor;
        FakeGateway gateway;
        {
            TFingerInputForm d(sensor, pictures_, FakeApp(), 1, 5, 3, window_.get());
            d.setWindowTitle(Tx(TextKey::P_FingerInput));
            d.show();
            check(d, "enrol");
        }
        {
            std::array<QPixmap, 10> marks;
            TFingerTestForm d(sensor, pictures_, FakeApp(), 1, marks, window_.get());
            d.setWindowTitle(Tx(TextKey::F_User_Test));
            d.show();
            check(d, "test");
        }
        {
            TFingerVerifyForm d(sensor, gateway, pictures_, 1, FakeApp(), 1, window_.get());
            d.setWindowTitle(Tx(TextKey::P_FingerVerify));
            d.show();
            check(d, "verify");
        }
        {
            TFingerStudyForm d(sensor, pictures_, FakeApp(), 1, 1, window_.get());
            d.show();
            check(d, "learning");
        }
    }

    FakeTokenGateway gateway_;
    TestManagerServices services_;
    ManagerConfig config_;
    TFingerPictures pictures_;
    std::unique_ptr<TMainForm> window_;
};

// At 13 and 16 points in both languages the window grows in both directions with the font, and
// no page cuts a label, a list cell or a button or lays one control over another.
TEST_F(LooksTest, LargeFontCutsNothingOnAnyPage)
{
    for (const Setting &s : kLargeFonts) {
        Use(s);
        Open();
        EXPECT_EQ(window_->font().pointSize(), s.fontSize) << Where(s);
        EXPECT_GT(window_->height(), 432) << Where(s);
        for (QTreeWidgetItem *node : PageNodes()) {
            ShowNode(node);
            EXPECT_EQ(LayoutFaults(window_.get()).toStdString(), "")
                << Where(s) << " " << node->text(0).toStdString();
        }
        // The remote-unlock page: a request code shows whole and the response box takes a response.
        ShowNode(PageNodes()[PageNodes().size() - 2]);
        auto *request = Find<QLineEdit>("edtRequestStr");
        request->setText(QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"));
        QApplication::processEvents();
        // Where the line edit draws its text: its contents less the 2 px it keeps on each side.
        QStyleOptionFrame option;
        option.initFrom(request);
        option.lineWidth = request->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, request);
        const int room =
            request->style()->subElementRect(QStyle::SE_LineEditContents, &option, request).width() - 4;
        EXPECT_GE(room, request->fontMetrics().horizontalAdvance(request->text())) << Where(s);
        auto *response = Find<QPlainTextEdit>("edtUnlockCode");
        EXPECT_GE(response->viewport()->width(), 24 * response->fontMetrics().averageCharWidth()) << Where(s);
        EXPECT_GE(response->viewport()->height(), 3 * response->fontMetrics().lineSpacing()) << Where(s);
        window_.reset();
    }
}

// The certificate dialog, a message box (the tray's root question among them) and the four
// sensor dialogs take the language file's font and cut nothing at 13 and 16 points.
TEST_F(LooksTest, DialogsTakeTheFontAndCutNothing)
{
    for (const Setting &s : kLargeFonts) {
        Use(s);
        Open();
        const std::string where = Where(s);

        {
            certview::CertificateDialog certificate(testCerts().user, window_.get());
            certificate.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&certificate));
            EXPECT_EQ(certificate.font().pointSize(), s.fontSize) << where;
            EXPECT_EQ(LayoutFaults(&certificate).toStdString(), "") << where << " certificate dialog";
            certificate.close();
        }

        MessageBoxes::setTestMode(false);
        AskWithoutWaiting(window_.get(), RootConsentTitle(), QMessageBox::Question,
                          RootConsentQuestion(testCerts().root, QStringLiteral("AB:CD")),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                          [](QMessageBox::StandardButton) {});
        QMessageBox *box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                        box = b;
                return box != nullptr;
            },
            kWait));
        QTest::qWait(0);
        EXPECT_EQ(box->font().pointSize(), s.fontSize) << where;
        EXPECT_EQ(LayoutFaults(box).toStdString(), "") << where << " root question";
        MessageBoxes::endOpenQuestions();
        MessageBoxes::setTestMode(true);

        ForEachSensorDialog([&](QDialog &d, const char *which) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
            EXPECT_EQ(d.font().pointSize(), s.fontSize) << where << " " << which;
            EXPECT_EQ(LayoutFaults(&d).toStdString(), "") << where << " " << which;
            d.hide();
        });
        window_.reset();
    }
}

// With a dark and with a high-contrast palette, every page (the login page with its PIN field
// focused, the remote-unlock page with a response typed) and every dialog keeps its texts at a
// contrast of at least 4.5:1.
TEST_F(LooksTest, DarkThemesKeepEveryTextReadable)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const auto &[name, palette] : {std::pair{"dark", layouttest::DarkPalette()},
                                        std::pair{"high contrast", layouttest::HighContrastPalette()}}) {
        QApplication::setPalette(palette);
        Open();
        for (QTreeWidgetItem *node : PageNodes()) {
            ShowNode(node);
            window_->grab(); // painted once, as a user would see it
            EXPECT_EQ(Joined(layouttest::ContrastFaults(window_.get())).toStdString(), "")
                << name << " " << node->text(0).toStdString();
        }
        // The focused PIN field of the login page.
        ShowNode(PageNodes()[3]);
        auto *pin = Find<QLineEdit>("edtUPIN");
        pin->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pin->hasFocus(); }, kWait));
        pin->setText(QStringLiteral("1234"));
        EXPECT_EQ(Joined(layouttest::ContrastFaults(window_.get())).toStdString(), "") << name << " login";
        // A response typed on the remote-unlock page.
        ShowNode(PageNodes()[PageNodes().size() - 2]);
        Find<QPlainTextEdit>("edtUnlockCode")->setPlainText(QStringLiteral("RESPONSE"));
        EXPECT_EQ(Joined(layouttest::ContrastFaults(window_.get())).toStdString(), "")
            << name << " remote unlock";

        {
            certview::CertificateDialog certificate(testCerts().user, window_.get());
            certificate.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&certificate));
            EXPECT_EQ(Joined(layouttest::ContrastFaults(&certificate)).toStdString(), "")
                << name << " certificate";
            certificate.close();
        }

        // The sensor dialogs' status lines after a failure and after a success.
        for (const ULONG outcome : {ULONG(SAR_FINGER_CAPTURE_FAILED), ULONG(SAR_OK)}) {
            FakeSensor sensor;
            sensor.test = {{outcome, outcome == SAR_OK ? 1u : 0u}};
            std::array<QPixmap, 10> marks;
            marks[0] = pictures_.ok;
            TFingerTestForm d(sensor, pictures_, FakeApp(), 1, marks, window_.get());
            d.show();
            auto *status = d.findChild<QLabel *>(QStringLiteral("LMsg"));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return status->text() ==
                           Tx(outcome == SAR_OK ? TextKey::F_Test_OK : TextKey::F_Test_Error);
                },
                kWait));
            EXPECT_EQ(status->property("tone").toString(),
                      outcome == SAR_OK ? QStringLiteral("blue") : QStringLiteral("red"));
            EXPECT_EQ(Joined(layouttest::ContrastFaults(&d)).toStdString(), "")
                << name << " sensor " << outcome;
            d.hide();
        }
        window_.reset();
    }
}

// The enrolled and recognised marks are drawn without their white ground: it is their mask
// colour, so on a dark page the hands show no white squares.
TEST(FingerMarks, WhiteGroundIsTransparent)
{
    for (const char *file : {"Finger/F1.bmp", "Finger/F2.bmp", "FingerVein/F1.bmp", "FingerVein/F2.bmp"}) {
        const QImage mark =
            LoadSharpPicture(QStringLiteral(TOKEN_SOURCE_DIR "/data/res/") + QLatin1String(file)).toImage();
        ASSERT_FALSE(mark.isNull()) << file;
        EXPECT_EQ(mark.pixelColor(0, 0).alpha(), 0) << file;
        EXPECT_EQ(mark.pixelColor(mark.width() - 1, mark.height() - 1).alpha(), 0) << file;
        EXPECT_EQ(mark.pixelColor(mark.width() / 2, mark.height() / 2).alpha(), 255) << file;
    }
}

} // namespace
