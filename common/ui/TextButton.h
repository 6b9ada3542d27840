// A push button with a designed minimum width that never gets narrower than its text needs: a
// fixed minimum width would let a layout squeeze a longer text (a larger font, another language)
// below what it needs.
#pragma once

#include <QPushButton>

class TextButton : public QPushButton
{
public:
    explicit TextButton(int designedWidth, QWidget *parent = nullptr)
        : QPushButton(parent), designedWidth_(designedWidth)
    {}

    QSize sizeHint() const override { return QPushButton::sizeHint().expandedTo(QSize(designedWidth_, 0)); }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int designedWidth_;
};
