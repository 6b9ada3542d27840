#include "DefaultPinPromptForm.h"

#include "DialogSupport.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/Accessibility.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace monitor {

namespace {

constexpr int kPromptHeight = 180;
constexpr int kQuestionWidthLimit = 280;
constexpr int kQuestionMargin = 100;

} // namespace

TDefaultPinPromptForm::TDefaultPinPromptForm(QWidget *parent) : TUPinSetForm(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto *outer = new QVBoxLayout(Panel2);
    outer->setContentsMargins(0, 0, 0, 0);

    Panel1 = new QWidget(Panel2);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The question's panel in the palette's base colour (white in a light theme) with its text
    // colour, so that it follows dark and high-contrast themes.
    Panel1->setAutoFillBackground(true);
    Panel1->setBackgroundRole(QPalette::Base);
    Panel1->setForegroundRole(QPalette::Text);
    auto *top = new QHBoxLayout(Panel1);
    top->setContentsMargins(16, 16, 16, 16);
    Image1 = NamedLabel("Image1", Panel1);
    Image1->setFixedSize(48, 48);
    Image1->setAlignment(Qt::AlignCenter);
    // The question icon repeats what the question says: left out of what is read aloud.
    a11y::MarkDecorative(Image1);
    lblQuestion = NamedLabel("lblQuestion", Panel1);
    lblQuestion->setWordWrap(false);
    lblQuestion->setForegroundRole(QPalette::Text);
    top->addWidget(Image1, 0, Qt::AlignVCenter);
    top->addSpacing(12);
    top->addWidget(lblQuestion, 1, Qt::AlignVCenter);
    outer->addWidget(Panel1, 1);

    cbDefaultPIN = new QCheckBox(Panel2);
    cbDefaultPIN->setObjectName(QStringLiteral("cbDefaultPIN"));
    btn1 = NamedButton("btn1", Panel2);
    btn2 = NamedButton("btn2", Panel2);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 8, 16, 8);
    bottom->addWidget(cbDefaultPIN);
    bottom->addStretch(1);
    bottom->addWidget(btn1);
    bottom->addWidget(btn2);
    outer->addLayout(bottom);
    // Enter answers Yes, Escape No; Tab runs from the check box through the buttons, as they sit.
    btn1->setDefault(true);
    setTabOrder(cbDefaultPIN, btn1);
    setTabOrder(btn1, btn2);
    connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(btn2, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(Panel2);
}

bool TDefaultPinPromptForm::DefaultPinChecked() const
{
    return cbDefaultPIN->isChecked();
}

void TDefaultPinPromptForm::SetDefaultPinChecked(bool checked)
{
    cbDefaultPIN->setChecked(checked);
}

void TDefaultPinPromptForm::ApplyTexts()
{
    TUPinSetForm::ApplyTexts();
    setWindowTitle(Tx(TextKey::P_MSGTitle));
    btn1->setText(Tx(TextKey::Btn_Yes));
    btn2->setText(Tx(TextKey::Btn_No));
    lblQuestion->setText(Tx(TextKey::K_DefaultUPINInfo));
    cbDefaultPIN->setText(Tx(TextKey::P_DefaultPIN_Info));
    const std::pair<QWidget *, TextKey> named[] = {
        {btn1, TextKey::Btn_Yes},
        {btn2, TextKey::Btn_No},
        {lblQuestion, TextKey::K_DefaultUPINInfo},
        {cbDefaultPIN, TextKey::P_DefaultPIN_Info},
    };
    for (const auto &[widget, key] : named)
        NameAsShown(widget, key);

    // A long question widens the dialog to its width and a margin; a larger font makes it as
    // large as its content needs.
    const int questionWidth = lblQuestion->sizeHint().width();
    const int width = questionWidth > kQuestionWidthLimit ? questionWidth + kQuestionMargin : Width;
    FitToContent(QSize(width, kPromptHeight));
    const int icon = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    Image1->setPixmap(style()
                          ->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this)
                          .pixmap(qMax(icon, 48), qMax(icon, 48)));
}

void TDefaultPinPromptForm::FocusFirst()
{
    btn1->setFocus();
}

} // namespace monitor
