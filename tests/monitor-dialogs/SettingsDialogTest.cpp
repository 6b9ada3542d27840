// The advanced settings dialog: filling and enable rules, the address checks, the language list,
// saving with the provider language and the live language switch, and the refusals.
#include "DialogsTestSupport.h"
#include "common/certview/CertificateFields.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"
#include "monitor/dialogs/ProjectConfigForm.h"
#include "monitor/dialogs/TrayDialogs.h"
#include "platform/registry/Registry.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace dialogstest;
using monitor::TProjectConfigForm;
using monitor::TrayDialogs;

namespace {

// Checks the advanced settings form on two levels. The form tests fill a TProjectConfigForm
// directly, read its widgets by object name and copy the values back with CopyTo. The saving tests
// go through TrayDialogs: a DialogScript holds one step per expected dialog, the step works the
// widgets inside the dialog's own loop, and the test then compares the settings in memory, the ini
// file, the registry value and the recorded message box texts. Interface texts and the message box
// test mode are global, so both fixtures set them in SetUp.
const QString kMainKey = QStringLiteral("Software\\TokenTest\\CSP");
const QString kLanguageValue = QStringLiteral("Language");

// ASSERT macros need a function returning void, so a missing widget is recorded by name with
// EXPECT and the null pointer is still returned.
template <typename T> T *Child(QWidget *dialog, const char *name)
{
    T *w = dialog->findChild<T *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Truncate lets a test replace a file that SetUp wrote. A failed open ends this helper only, not
// the test that called it.
void WriteFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// Builds a catalogue in which the position in the list is the index in both arrays, and so the
// index expected in the combo box. Two pairs fill slots 0 and 1 and leave Count at 2.
TLanguageInfo Catalogue(std::initializer_list<std::pair<const char *, const char *>> idsAndNames)
{
    TLanguageInfo info;
    for (const auto &[id, name] : idsAndNames) {
        const size_t i = static_cast<size_t>(info.Count++);
        info.LanguageID[i] = QLatin1String(id);
        info.LanguageName[i] = QString::fromUtf8(name);
    }
    return info;
}

class SettingsFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Expected texts come from BuiltInText, so a language loaded by an earlier test must not
        // still be in force.
        ResetTexts();
        MessageBoxes::setTestMode(true);
    }
    void TearDown() override { MessageBoxes::setTestMode(false); }
    TProjectConfigForm form;
};

// URLOpenMode and CertTips are left at their defaults first, so the fields hold their values but
// start disabled. BrowserMode 1 stands for rb2 and 0 for rb1.
TEST_F(SettingsFormTest, FieldsAndEnableRulesFollowTheBoxes)
{
    TUserConfigInfo settings;
    settings.URL = QStringLiteral("https://example.org");
    settings.BrowserMode = 1;
    settings.CertDay = 30;
    form.Fill(settings, Catalogue({{"2052", "简体中文"}}));
    form.show();
    auto *url = Child<QLineEdit>(&form, "edtURL");
    auto *days = Child<QSpinBox>(&form, "edtCertDay");
    EXPECT_EQ(url->text(), settings.URL);
    EXPECT_TRUE(Child<QRadioButton>(&form, "rb2")->isChecked());
    EXPECT_EQ(days->value(), 30);
    EXPECT_FALSE(Child<QCheckBox>(&form, "cbDefaultPIN")->isChecked());
    for (const char *name : {"edtURL", "rb1", "rb2", "edtCertDay"})
        EXPECT_FALSE(Child<QWidget>(&form, name)->isEnabled()) << name;

    Child<QCheckBox>(&form, "cbOpenURL")->click();
    for (const char *name : {"edtURL", "rb1", "rb2"})
        EXPECT_TRUE(Child<QWidget>(&form, name)->isEnabled()) << name;
    // The two boxes work independently: ticking the address box must not enable the days field.
    EXPECT_FALSE(days->isEnabled());
    Child<QCheckBox>(&form, "cbCertDay")->click();
    EXPECT_TRUE(days->isEnabled());
    Child<QCheckBox>(&form, "cbOpenURL")->click();
    EXPECT_FALSE(url->isEnabled());

    // Filled from ticked settings, the fields start enabled.
    TProjectConfigForm other;
    settings.URLOpenMode = 1;
    settings.CertTips = 1;
    settings.BrowserMode = 0;
    settings.DefaultPINMode = 1;
    other.Fill(settings, Catalogue({}));
    EXPECT_TRUE(Child<QWidget>(&other, "edtURL")->isEnabled());
    EXPECT_TRUE(Child<QWidget>(&other, "edtCertDay")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(&other, "rb1")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(&other, "cbDefaultPIN")->isChecked());
    EXPECT_EQ(Child<QComboBox>(&other, "cbLanguageID")->count(), 0);
}

// The chosen index comes from comparing LanguageID with each catalogue id. With 1033 at positions
// 0 and 2, the later one wins and 2 is expected; 1041 matches nothing and falls back to 0. For the
// id "en" with language 0, the first entry is expected whether the text counts as 0 or as no
// match.
TEST_F(SettingsFormTest, LanguageListSelectsTheLastMatchingEntryElseTheFirst)
{
    struct Case
    {
        const char *name;
        TLanguageInfo catalogue;
        int languageId;
        // -1 is what QComboBox reports when nothing is selected, expected here for the empty
        // catalogue alone.
        int selected;
    } cases[] = {
        {"match", Catalogue({{"2052", "简体中文"}, {"1033", "English"}}), 1033, 1},
        {"unknown id", Catalogue({{"2052", "简体中文"}, {"1033", "English"}}), 1041, 0},
        {"same id twice", Catalogue({{"1033", "English"}, {"2052", "简体中文"}, {"1033", "English (UK)"}}),
         1033, 2},
        {"id not a number", Catalogue({{"en", "English"}, {"2052", "简体中文"}}), 0, 0},
        {"empty catalogue", Catalogue({}), 2052, -1},
    };
    for (const Case &c : cases) {
        TUserConfigInfo settings;
        settings.LanguageID = c.languageId;
        // A new form for each case keeps the selection of the previous case out of the result.
        TProjectConfigForm f;
        f.Fill(settings, c.catalogue);
        auto *list = Child<QComboBox>(&f, "cbLanguageID");
        EXPECT_EQ(list->count(), c.catalogue.Count) << c.name;
        EXPECT_EQ(f.SelectedLanguage(), c.selected) << c.name;
        EXPECT_FALSE(list->isEditable());
        if (c.catalogue.Count > 0) {
            EXPECT_EQ(list->itemText(0), c.catalogue.LanguageName[0]) << c.name;
        }
    }
}

// A plain QSpinBox limited to 365 refuses the keystroke that would pass the limit, so typing 400
// would leave 40. These cases expect the nearest limit instead: 400 and 99999 save 365, and -5
// saves 0.
TEST_F(SettingsFormTest, TypedDaysOutsideTheRangeAreClamped)
{
    struct Case
    {
        const char *typed;
        int saved;
    } cases[] = {{"400", 365}, {"99999", 365}, {"365", 365}, {"0", 0}, {"-5", 0}, {"30", 30}};
    for (const Case &c : cases) {
        TUserConfigInfo settings;
        // Ticks the expiry box so that the days field is enabled and can take the keys.
        settings.CertTips = 1;
        TProjectConfigForm f;
        f.Fill(settings, Catalogue({}));
        f.show();
        auto *days = Child<QSpinBox>(&f, "edtCertDay");
        days->setFocus();
        // Selecting the filled value makes the typed digits replace it rather than join it.
        days->selectAll();
        QTest::keyClicks(days, QLatin1String(c.typed));
        // The values are copied while the field still has the focus, so typed text must count
        // without the user leaving the field first.
        f.CopyTo(settings, Catalogue({}));
        EXPECT_EQ(settings.CertDay, c.saved) << c.typed;
    }
}

TEST_F(SettingsFormTest, TextsAndNames)
{
    form.Fill(TUserConfigInfo{}, Catalogue({{"2052", "简体中文"}}));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 20000));
    EXPECT_EQ(form.windowTitle(), BuiltInText(TextKey::Main_Form_PopupMenu_Advanced));
    // The form adds the colon to the captions of the two boxes that govern fields; the language
    // text itself has none, and cbDefaultPIN is shown without one.
    EXPECT_EQ(Child<QCheckBox>(&form, "cbOpenURL")->text(),
              BuiltInText(TextKey::Config_Form_CBOpenURL) + ":");
    EXPECT_EQ(Child<QCheckBox>(&form, "cbCertDay")->text(),
              BuiltInText(TextKey::Config_Form_CBCertday) + ":");
    EXPECT_EQ(Child<QLabel>(&form, "Label1")->text(), BuiltInText(TextKey::Config_Form_Lable));
    EXPECT_EQ(Child<QLabel>(&form, "Label2")->text(), BuiltInText(TextKey::Config_Form_Language));
    EXPECT_EQ(Child<QPushButton>(&form, "btnSave")->text(), BuiltInText(TextKey::Config_Form_btnSave));
    EXPECT_EQ(Child<QPushButton>(&form, "Button1")->text(), BuiltInText(TextKey::C_Btn_Cancel));
    EXPECT_EQ(Child<QCheckBox>(&form, "cbDefaultPIN")->text(), BuiltInText(TextKey::Config_Form_DefaultPIN));
    EXPECT_EQ(Child<QLineEdit>(&form, "edtURL")->maxLength(), 64);
    EXPECT_EQ(Child<QSpinBox>(&form, "edtCertDay")->maximum(), 365);
    for (QWidget *w : form.findChildren<QWidget *>()) {
        // Qt names its own inner widgets with the prefix qt_, such as the line edit inside a spin
        // box. These are skipped; any other named child needs an accessible name for screen
        // readers.
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
    // Escape cancels.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// The whole open-edit-save path through TrayDialogs, with the shipped language files.
class SettingsSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
        // File names are appended to this folder without a separator, so the path has to end with
        // one.
        appFolder_ = FreshFolder(QStringLiteral("settings"));
        QDir().mkpath(appFolder_ + QStringLiteral("Languages"));
        for (const char *file : {"ZH_2052.lng", "EN_1033.lng"}) {
            QFile::copy(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/") + QLatin1String(file),
                        appFolder_ + QStringLiteral("Languages/") + QLatin1String(file));
        }
        // The order of the sections sets the list index: Chinese is 0 and English is 1, and the
        // tests select by these numbers. LanguageCSP is the text expected in the registry after
        // saving.
        WriteCatalogue("[Chinese]\nLanguageID=2052\nLnaguageName=简体中文\nLanguageFile=ZH_2052.lng\n"
                       "LanguageCSP=zh-CN\n"
                       "[English]\nLanguageID=1033\nLnaguageName=English\nLanguageFile=EN_1033.lng\n"
                       "LanguageCSP=en-US\n");
        appInfo.CSP_RootKey = QStringLiteral("HKEY_CURRENT_USER");
        appInfo.CSP_MainKey = kMainKey;
        appInfo.CSP_LanguageKey = kLanguageValue;
        // A marker value that is no real language: if it is still there after a test, saving did
        // not touch the provider's setting. Root, key and value name must match the three appInfo
        // fields above.
        RegistryWriteString(RegistryRoot::CurrentUser, kMainKey, kLanguageValue, QStringLiteral("before"));
        settings.LanguageID = 2052;
        settings.DefaultPINMode = 1;
        // Only the path is set. The file does not exist until a save succeeds, which the cancel
        // test relies on.
        settingsPath_ = appFolder_ + QStringLiteral("UserConfig.ini");
        Make();
    }
    void TearDown() override
    {
        // The script was built on *dialogs, so it goes first, here and in Make.
        script.reset();
        dialogs.reset();
        MessageBoxes::setTestMode(false);
        ResetTexts();
    }
    // Builds the dialogs and their script anew. A test that changes settingsPath_ must call this
    // again, because the path is handed over only here.
    void Make()
    {
        script.reset();
        monitor::TrayDialogsContext context;
        context.gateway = &gateway;
        context.appFolder = appFolder_;
        context.appInfo = &appInfo;
        // Passed by pointer: a test can change settings after Make and the next dialog shows the
        // change, and a save becomes visible in the same object.
        context.settings = &settings;
        context.settingsPath = settingsPath_;
        context.keyCount = [] { return 1; };
        context.firstKey = [] { return nullptr; };
        dialogs = std::make_unique<TrayDialogs>(context);
        script = std::make_unique<DialogScript>(*dialogs);
    }
    void WriteCatalogue(const char *text)
    {
        WriteFile(appFolder_ + QStringLiteral("Languages/LanguageInfo.ini"), QByteArray(text));
    }
    QString ProviderLanguage() const
    {
        QString value;
        RegistryReadString(RegistryRoot::CurrentUser, kMainKey, kLanguageValue, &value);
        return value;
    }
    // Reads the file back, so a test sees what was really written and not just the values in
    // memory.
    TUserConfigInfo Saved() const
    {
        TUserConfigInfo saved;
        ReadUserConfigInfo(settingsPath_, saved);
        return saved;
    }
    // Static, so that it can be passed by name as a whole script step when a test saves without
    // editing.
    static void Save(QDialog *d) { Child<QPushButton>(d, "btnSave")->click(); }

    FakeGateway gateway;
    TAPPInfo appInfo;
    TUserConfigInfo settings;
    // Declared after the gateway, appInfo and settings its context points to, so that it is
    // destroyed before them.
    std::unique_ptr<TrayDialogs> dialogs;
    std::unique_ptr<DialogScript> script;
    QString appFolder_;
    QString settingsPath_;
};

TEST_F(SettingsSaveTest, SavingStoresEveryFieldAndTheTrimmedAddress)
{
    script->Then([](QDialog *d) {
        Child<QCheckBox>(d, "cbOpenURL")->click();
        Child<QLineEdit>(d, "edtURL")->setText(QStringLiteral("  https://example.org/start  "));
        Child<QRadioButton>(d, "rb2")->click();
        Child<QCheckBox>(d, "cbCertDay")->click();
        Child<QSpinBox>(d, "edtCertDay")->setValue(45);
        // SetUp starts with DefaultPINMode 1, so this click unticks the box and 0 is expected. The
        // other two boxes start unticked.
        Child<QCheckBox>(d, "cbDefaultPIN")->click();
        Save(d);
    });
    dialogs->OpenAdvancedSettings();
    // Starts from the defaults and names the changed fields, so the comparison covers the whole
    // structure.
    TUserConfigInfo expected;
    expected.URLOpenMode = 1;
    expected.URL = QStringLiteral("https://example.org/start");
    expected.BrowserMode = 1;
    expected.CertTips = 1;
    expected.CertDay = 45;
    expected.LanguageID = 2052;
    expected.DefaultPINMode = 0;
    EXPECT_EQ(Saved(), expected);
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(ProviderLanguage(), QStringLiteral("zh-CN"));
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{BuiltInText(TextKey::S_Save_Yes)});
}

// Each case opens the dialog once. A refused save leaves it open with a box shown and the focus
// back in the address field; an accepted one closes it and is checked in the file.
TEST_F(SettingsSaveTest, AddressRules)
{
    struct Case
    {
        const char *name;
        bool openUrl;
        const char *typed;
        QStringList boxes; // before the dialog is saved
        QString stored;
    } cases[] = {
        {"empty while ticked", true, "", {BuiltInText(TextKey::S_URLNull)}, QString()},
        {"blanks only pass and are stored empty", true, "   ", {}, QString()},
        {"unticked empties it", false, "https://example.org", {}, QString()},
    };
    for (const Case &c : cases) {
        // The mode starts opposite to the wanted one because the step clicks the box once: for
        // openUrl true it goes from 0 to 1, for false from 1 to 0.
        settings.URLOpenMode = c.openUrl ? 0 : 1;
        // An old address that differs from each case, so an empty stored value proves that saving
        // replaced it.
        settings.URL = QStringLiteral("https://old.example");
        bool refused = false;
        script->Then([&, c](QDialog *d) {
            Child<QCheckBox>(d, "cbOpenURL")->click();
            auto *url = Child<QLineEdit>(d, "edtURL");
            url->setText(QLatin1String(c.typed));
            Save(d);
            // Save has returned by now, so a dialog that is still visible means the address was
            // refused.
            refused = d->isVisible();
            if (refused) {
                EXPECT_EQ(MessageBoxes::takeShownTexts(), c.boxes) << c.name;
                EXPECT_TRUE(QTest::qWaitFor([&] { return url->hasFocus(); }, 20000)) << c.name;
                // A refused dialog would keep its loop running and OpenAdvancedSettings would not
                // return, so the step closes it.
                d->reject();
            }
        });
        dialogs->OpenAdvancedSettings();
        EXPECT_EQ(refused, !c.boxes.isEmpty()) << c.name;
        if (!refused) {
            EXPECT_EQ(Saved().URL, c.stored) << c.name;
            EXPECT_EQ(Saved().URLOpenMode, c.openUrl ? 1 : 0) << c.name;
        }
        // Drops the confirmation of an accepted save, which would otherwise be counted among the
        // next case's boxes.
        MessageBoxes::takeShownTexts();
    }
}

TEST_F(SettingsSaveTest, SavingAnotherLanguageSwitchesTheMonitorAtOnce)
{
    // A stand-in for the tray menu: it takes its captions again when the language changes.
    QMenu menu;
    auto *advanced = menu.addAction(QString());
    auto *exit = menu.addAction(QString());
    auto apply = [&] {
        advanced->setText(Tx(TextKey::Main_Form_PopupMenu_Advanced));
        exit->setText(Tx(TextKey::Main_Form_PopupMenu_Close));
    };
    apply();
    QObject::connect(dialogs.get(), &TrayDialogs::LanguageChanged, &menu, apply);
    const QString chineseExit = exit->text();
    // Set by hand because this language is global state: only from a known Chinese start does
    // English at the end prove the switch.
    certview::setTextLanguage(certview::TextLanguage::Chinese);

    script->Then([](QDialog *d) {
        EXPECT_EQ(d->windowTitle(), BuiltInText(TextKey::Main_Form_PopupMenu_Advanced));
        // Index 1 is the English section of the catalogue, so id 1033 and en-US are expected
        // below.
        Child<QComboBox>(d, "cbLanguageID")->setCurrentIndex(1);
        Save(d);
    });
    dialogs->OpenAdvancedSettings();
    EXPECT_EQ(advanced->text(), QStringLiteral("Advanced settings"));
    EXPECT_EQ(exit->text(), QStringLiteral("Exit"));
    EXPECT_NE(exit->text(), chineseExit);
    EXPECT_EQ(Saved().LanguageID, 1033);
    EXPECT_EQ(settings.LanguageID, 1033);
    EXPECT_EQ(ProviderLanguage(), QStringLiteral("en-US"));
    // The confirmation still comes in the language that was on; later boxes take the new one.
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{BuiltInText(TextKey::S_Save_Yes)});
    EXPECT_EQ(Tx(TextKey::K_Key_Arrival), QStringLiteral("USB key inserted"));
    // The root certificate question switches too.
    EXPECT_EQ(certview::textLanguage(), certview::TextLanguage::English);

    // The dialog takes the new texts the next time it opens.
    QString title;
    script->Then([&](QDialog *d) {
        title = d->windowTitle();
        EXPECT_EQ(Child<QComboBox>(d, "cbLanguageID")->currentIndex(), 1);
        d->reject();
    });
    dialogs->OpenAdvancedSettings();
    EXPECT_EQ(title, QStringLiteral("Advanced settings"));
}

// 1041 is not in the catalogue, so the form shows entry 0. Saving without touching anything then
// stores that entry's id, 2052, and its provider language.
TEST_F(SettingsSaveTest, UnknownLanguageIdSavesTheFirstEntry)
{
    settings.LanguageID = 1041;
    script->Then(Save);
    dialogs->OpenAdvancedSettings();
    EXPECT_EQ(Saved().LanguageID, 2052);
    EXPECT_EQ(ProviderLanguage(), QStringLiteral("zh-CN"));
}

TEST_F(SettingsSaveTest, EmptyCatalogueKeepsTheLanguage)
{
    // Written after SetUp has built the dialogs, so the test also needs the catalogue to be read
    // when the dialog opens.
    WriteCatalogue("");
    settings.LanguageID = 1041;
    QSignalSpy changed(dialogs.get(), &TrayDialogs::LanguageChanged);
    script->Then(Save);
    dialogs->OpenAdvancedSettings();
    // With no entry to select there is no new id to store, so the unknown 1041 is kept, the
    // registry value stays and no change is signalled, although the save itself succeeds.
    EXPECT_EQ(Saved().LanguageID, 1041);
    EXPECT_EQ(ProviderLanguage(), QStringLiteral("before"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{BuiltInText(TextKey::S_Save_Yes)});
}

TEST_F(SettingsSaveTest, UnwritableSettingsFileChangesNothing)
{
    // A settings path below a plain file cannot be written, whoever runs the test.
    WriteFile(appFolder_ + QStringLiteral("blocker"), "x");
    settingsPath_ = appFolder_ + QStringLiteral("blocker/UserConfig.ini");
    Make();
    // A copy is needed, since the dialogs work on settings itself through their pointer.
    const TUserConfigInfo before = settings;
    QSignalSpy changed(dialogs.get(), &TrayDialogs::LanguageChanged);
    script->Then([](QDialog *d) {
        // Changes an ordinary field as well as the language, so that either one leaking into
        // memory, the registry or the texts would show.
        Child<QCheckBox>(d, "cbCertDay")->click();
        Child<QComboBox>(d, "cbLanguageID")->setCurrentIndex(1);
        Save(d);
    });
    dialogs->OpenAdvancedSettings();
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{BuiltInText(TextKey::S_Save_No)});
    EXPECT_EQ(settings, before);
    EXPECT_EQ(ProviderLanguage(), QStringLiteral("before"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(Tx(TextKey::Main_Form_PopupMenu_Close), BuiltInText(TextKey::Main_Form_PopupMenu_Close));
}

TEST_F(SettingsSaveTest, CancelAndOutsideCloseSaveNothing)
{
    script->Then([](QDialog *d) {
        Child<QCheckBox>(d, "cbCertDay")->click();
        Child<QPushButton>(d, "Button1")->click();
    });
    dialogs->OpenAdvancedSettings();
    script->Then([&](QDialog *d) {
        Child<QCheckBox>(d, "cbCertDay")->click();
        // Closes the dialog from inside its own loop, as an outside event would; it must count as
        // a cancel just like the button.
        dialogs->CloseAllAsCancelled();
    });
    dialogs->OpenAdvancedSettings();
    EXPECT_EQ(script->opened, 2);
    EXPECT_FALSE(QFile::exists(settingsPath_));
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());
    // The pointer to the open form must be cleared once the dialog has closed.
    EXPECT_EQ(dialogs->ConfigForm(), nullptr);
}

TEST_F(SettingsSaveTest, SecondOpenOnlyBringsTheDialogForward)
{
    script->Then([&](QDialog *d) {
        EXPECT_EQ(dialogs->ConfigForm(), d);
        // Called from within the first dialog's loop. It has to return at once with the count
        // still at 1; a second dialog would raise it to 2.
        dialogs->OpenAdvancedSettings();
        EXPECT_EQ(script->opened, 1);
        EXPECT_TRUE(d->isVisible());
        d->reject();
    });
    dialogs->OpenAdvancedSettings();
    EXPECT_EQ(script->opened, 1);
}

TEST_F(SettingsSaveTest, NothingOpensWhileTheDefaultPinPromptRuns)
{
    bool active = false;
    script->Then([&](QDialog *d) {
        // Stored and checked later, because the prompt is active only while this step runs.
        active = dialogs->PromptActive();
        dialogs->OpenAdvancedSettings();
        d->reject();
    });
    dialogs->CheckDefaultPIN();
    EXPECT_TRUE(active);
    EXPECT_EQ(script->opened, 1); // the prompt only
    EXPECT_EQ(script->unscripted, 0);
}

} // namespace

// `TokenTray --settings` during the prompt flow: the open PIN dialog stays and comes forward, and
// the settings open once the flow has ended, not before.
TEST_F(SettingsSaveTest, SettingsAskedForDuringThePromptOpenAfterIt)
{
    bool stillOpen = false;
    // -1 shows that the step for the PIN dialog did not run.
    int openedDuring = -1;
    script->Then([&](QDialog *d) { d->accept(); }); // the prompt: Yes
    // The second dialog is the PIN form that Yes leads to. The request for the settings made here
    // must return without opening anything, so the count is still 2: the prompt and this form.
    script->Then([&](QDialog *d) {
        dialogs->OpenAdvancedSettingsAfterPrompt();
        stillOpen = d->isVisible() && dialogs->PinForm() == d;
        openedDuring = script->opened;
        d->reject();
    });
    bool settingsAfterFlow = false;
    script->Then([&](QDialog *d) {
        settingsAfterFlow = dialogs->ConfigForm() == d && !dialogs->PromptActive();
        d->reject();
    });
    dialogs->CheckDefaultPIN();
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(openedDuring, 2);
    // Still 2 right after the flow returns: the postponed settings open later from the event loop,
    // which the wait below runs.
    EXPECT_EQ(script->opened, 2) << "the settings opened inside the prompt flow";
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->opened == 3; }, 5000));
    EXPECT_TRUE(settingsAfterFlow);
    EXPECT_EQ(script->unscripted, 0);
    // Asked for again later, without a prompt, they open at once.
    script->Then([](QDialog *d) { d->reject(); });
    dialogs->OpenAdvancedSettingsAfterPrompt();
    // Checked without waiting: with no prompt active the call opens the dialog and returns after
    // it has closed, making it the fourth.
    EXPECT_EQ(script->opened, 4);
}
