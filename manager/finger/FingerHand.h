// The two hands with one 32 x 32 button per finger (`SpeedButton1` .. `SpeedButton10`, tags
// 1..10: 1..5 on the left hand, 6..10 on the right hand, from left to right). Used by the
// fingerprint page and the test dialog. Each button is in the tab order; the arrow keys move
// between them.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <array>

class QLabel;
class QToolButton;

namespace manager {

class TFingerHand : public QWidget
{
    Q_OBJECT

public:
    explicit TFingerHand(QWidget *parent = nullptr);

    void SetHandPicture(const QPixmap &hand);
    // The button of finger tag (1..10).
    QToolButton *Button(int tag) const { return buttons_[static_cast<size_t>(tag - 1)]; }
    // Picture of one button; a null picture removes it.
    void SetFingerPicture(int tag, const QPixmap &picture);
    QPixmap FingerPicture(int tag) const { return pictures_[static_cast<size_t>(tag - 1)]; }
    // Removes the pictures of all ten buttons.
    void ClearFingerPictures();
    // Names the buttons in the program's language: the finger and whether it is enrolled
    // ("Left little finger, enrolled").
    void ApplyTexts();

signals:
    void FingerClicked(int tag);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void NameButton(int tag);

    QLabel *Imghand = nullptr;
    std::array<QToolButton *, 10> buttons_{};
    std::array<QPixmap, 10> pictures_;
};

} // namespace manager
