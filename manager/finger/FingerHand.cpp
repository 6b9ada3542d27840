/*
 * Shows a hand picture with ten finger buttons over it and turns a click into FingerClicked with
 * the finger's tag, 1 to 10. The pixmaps in pictures_ are the record of which fingers are marked:
 * SetFingerPicture changes an entry, and NameButton derives the button's accessible name and tool
 * tip from it. Tag n sits at index n - 1 in both arrays. The names are stored in the buttons as
 * finished strings, so ApplyTexts must run again after a change of language.
 */
#include "FingerHand.h"

#include "FingerLayout.h"

#include "common/texts/ProgramTexts.h"
#include "common/ui/Accessibility.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace manager {

namespace {

// A finger button with a focus mark that is clearly seen over the hand picture: the auto-raised
// button has no frame of its own.
class FingerButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QToolButton::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), 3);
        painter.setPen(pen);
        // The stroke is centred on its path, so an inset of 1.5, half the pen's width of 3, keeps
        // all of it inside the widget: on a 32 pixel button the path runs from 1.5 to 30.5 and the
        // ink from 0 to 32.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
};

} // namespace

TFingerHand::TFingerHand(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FingerHand"));
    setFixedSize(art::kFingerHandSize);
    Imghand = new QLabel(this);
    Imghand->setObjectName(QStringLiteral("Imghand"));
    // The hand is the buttons' background; each button says its finger.
    a11y::MarkDecorative(Imghand);
    Imghand->setGeometry(QRect(QPoint(0, 0), art::kFingerHandSize));
    Imghand->setAlignment(Qt::AlignCenter);
    for (int tag = 1; tag <= 10; ++tag) {
        auto *button = new FingerButton(this);
        const QString name = QStringLiteral("SpeedButton%1").arg(tag);
        button->setObjectName(name);
        // eventFilter reads this property to learn which button a key press came from.
        button->setProperty("tag", tag);
        button->setGeometry(
            QRect(art::fingerButtonPos(tag), QSize(art::kFingerButtonSize, art::kFingerButtonSize)));
        button->setIconSize(QSize(art::kFingerButtonSize, art::kFingerButtonSize));
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QToolButton::clicked, this, [this, tag] { emit FingerClicked(tag); });
        button->installEventFilter(this);
        buttons_[static_cast<size_t>(tag - 1)] = button;
    }
    // NameButton uses the stored button pointers, so this has to wait until the loop has filled
    // buttons_.
    ApplyTexts();
}

bool TFingerHand::eventFilter(QObject *watched, QEvent *event)
{
    // The arrow keys move between the fingers, in their order over both hands, round at the ends.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const int step = key == Qt::Key_Right || key == Qt::Key_Down ? 1
                         : key == Qt::Key_Left || key == Qt::Key_Up  ? -1
                                                                     : 0;
        const int tag = watched->property("tag").toInt();
        if (step != 0 && tag >= 1 && tag <= 10) {
            // Adding 10 keeps the left side of % from going negative: tag 1 with step -1 gives (0
            // - 1 + 10) % 10 + 1 = 10, and tag 10 with step 1 gives (9 + 1 + 10) % 10 + 1 = 1.
            Button((tag - 1 + step + 10) % 10 + 1)->setFocus(Qt::TabFocusReason);
            // The event ends here, so the button does not also apply its own arrow key handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFingerHand::ApplyTexts()
{
    for (int tag = 1; tag <= 10; ++tag)
        NameButton(tag);
}

void TFingerHand::NameButton(int tag)
{
    QToolButton *button = Button(tag);
    const bool marked = !pictures_[static_cast<size_t>(tag - 1)].isNull();
    const QString name =
        Pt(ProgramText::FingerWithState)
            .arg(FingerName(tag), Pt(marked ? ProgramText::FingerEnrolled : ProgramText::FingerNotEnrolled));
    button->setAccessibleName(name);
    button->setToolTip(name);
}

void TFingerHand::SetHandPicture(const QPixmap &hand)
{
    Imghand->setPixmap(hand);
}

void TFingerHand::SetFingerPicture(int tag, const QPixmap &picture)
{
    if (tag < 1 || tag > 10)
        return;
    // Stored before NameButton runs, which reads this entry to choose the state text.
    pictures_[static_cast<size_t>(tag - 1)] = picture;
    QToolButton *button = Button(tag);
    button->setIcon(picture.isNull() ? QIcon() : QIcon(picture));
    button->setProperty("marked", !picture.isNull());
    NameButton(tag);
}

void TFingerHand::ClearFingerPictures()
{
    for (int tag = 1; tag <= 10; ++tag)
        SetFingerPicture(tag, QPixmap());
}

} // namespace manager
