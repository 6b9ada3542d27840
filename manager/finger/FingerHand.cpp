#include "FingerHand.h"

#include "FingerLayout.h"

#include <QLabel>
#include <QToolButton>

namespace manager {

TFingerHand::TFingerHand(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FingerHand"));
    setFixedSize(art::kFingerHandSize);
    Imghand = new QLabel(this);
    Imghand->setObjectName(QStringLiteral("Imghand"));
    Imghand->setAccessibleName(QStringLiteral("Imghand"));
    Imghand->setGeometry(QRect(QPoint(0, 0), art::kFingerHandSize));
    Imghand->setAlignment(Qt::AlignCenter);
    for (int tag = 1; tag <= 10; ++tag) {
        auto *button = new QToolButton(this);
        const QString name = QStringLiteral("SpeedButton%1").arg(tag);
        button->setObjectName(name);
        button->setAccessibleName(name);
        button->setProperty("tag", tag);
        button->setGeometry(
            QRect(art::fingerButtonPos(tag), QSize(art::kFingerButtonSize, art::kFingerButtonSize)));
        button->setIconSize(QSize(art::kFingerButtonSize, art::kFingerButtonSize));
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QToolButton::clicked, this, [this, tag] { emit FingerClicked(tag); });
        buttons_[static_cast<size_t>(tag - 1)] = button;
    }
}

void TFingerHand::SetHandPicture(const QPixmap &hand)
{
    Imghand->setPixmap(hand);
}

void TFingerHand::SetFingerPicture(int tag, const QPixmap &picture)
{
    if (tag < 1 || tag > 10)
        return;
    pictures_[static_cast<size_t>(tag - 1)] = picture;
    QToolButton *button = Button(tag);
    button->setIcon(picture.isNull() ? QIcon() : QIcon(picture));
    button->setProperty("marked", !picture.isNull());
}

void TFingerHand::ClearFingerPictures()
{
    for (int tag = 1; tag <= 10; ++tag)
        SetFingerPicture(tag, QPixmap());
}

} // namespace manager
