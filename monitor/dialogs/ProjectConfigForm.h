// TProjectConfigForm: the monitor's advanced settings dialog. It edits the user settings field by
// field (address opening, expiry tips, the default-PIN question) and offers the languages of the
// catalogue. It only edits and checks; the caller saves on the OK result.
#pragma once

#include "common/config/LanguageInfoAPI.h"
#include "common/config/UserConfigInfoAPI.h"

#include <QDialog>
#include <QSpinBox>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace monitor {

// A spin edit whose typed values outside its range are taken as the nearest limit instead of
// being refused key by key.
class ClampingSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit ClampingSpinBox(QWidget *parent = nullptr);

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};

class TProjectConfigForm : public QDialog
{
    Q_OBJECT

public:
    static constexpr int UrlMaxChars = 64;
    static constexpr int CertDayMax = 365;

    explicit TProjectConfigForm(QWidget *parent = nullptr);

    // Fills the controls from the settings and the language list from the catalogue; selects
    // the last entry whose identifier equals the settings' LanguageID, else the first.
    void Fill(const TUserConfigInfo &settings, const TLanguageInfo &languages);

    // Index of the selected catalogue entry; -1 with an empty catalogue.
    int SelectedLanguage() const;

    // Copies the controls into settings (after OK): the address without blanks at its ends, and
    // LanguageID from the selected entry; with no entry, or one whose identifier is not a number,
    // LanguageID stays as it is.
    void CopyTo(TUserConfigInfo &settings, const TLanguageInfo &languages) const;

    // Index of the catalogue entry to select for a LanguageID: the last matching one, else 0;
    // -1 for an empty catalogue.
    static int LanguageToSelect(const TLanguageInfo &languages, int languageId);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ApplyTexts();
    void UpdateEnabled();
    void OnSave();

    QGroupBox *GroupBox1 = nullptr;
    QCheckBox *cbOpenURL = nullptr;
    QLineEdit *edtURL = nullptr;
    QRadioButton *rb1 = nullptr;
    QRadioButton *rb2 = nullptr;
    QCheckBox *cbCertDay = nullptr;
    ClampingSpinBox *edtCertDay = nullptr;
    QLabel *Label1 = nullptr;
    QCheckBox *cbDefaultPIN = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *cbLanguageID = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *Button1 = nullptr;
};

} // namespace monitor
