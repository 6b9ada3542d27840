// Steps that act on an open monitor dialog the way a user would.
#pragma once

#include "monitor/dialogs/UPinSetForm.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

namespace dialogstest {

template <typename T> T *Child(QDialog *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

// Prompt: sets the check box, then answers Yes or No.
inline std::function<void(QDialog *)> Answer(bool yes, bool askAgain)
{
    return [=](QDialog *d) {
        QCheckBox *box = Child<QCheckBox>(d, "cbDefaultPIN");
        if (box->isChecked() != askAgain)
            box->click();
        Child<QPushButton>(d, yes ? "btn1" : "btn2")->click();
    };
}

// Change dialog: types the PINs and confirms.
inline std::function<void(QDialog *)> Change(const QString &oldPin, const QString &newPin)
{
    return [=](QDialog *d) {
        Child<QLineEdit>(d, "edtUPin")->setText(oldPin);
        Child<QLineEdit>(d, "edtNewUPin1")->setText(newPin);
        Child<QLineEdit>(d, "edtNewUPin2")->setText(newPin);
        Child<QPushButton>(d, "btnOK")->click();
    };
}

// Change dialog: cancels.
inline std::function<void(QDialog *)> CancelChange()
{
    return [](QDialog *d) { Child<QPushButton>(d, "btnNO")->click(); };
}

} // namespace dialogstest
