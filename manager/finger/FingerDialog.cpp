/*
 * Provides the frame in which a sensor dialog runs: a delayed start, polling that keeps the window
 * alive, status and picture display, and closing by countdown. One interval after construction
 * Trun calls the derived dialog's Run, which can use Poll or WaitUntil for lengthy work. While
 * these run, busy_ makes closeEvent and reject merely record the wish to close in closeRequested_;
 * CloseIfRequested carries it out afterwards. The derived dialog has to create the status line and
 * the close button before using what relies on them.
 */
#include "FingerDialog.h"

#include "InterfaceTexts.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/Accessibility.h"
#include "common/ui/Contrast.h"
#include "common/ui/InterfaceFont.h"
#include "common/ui/TextButton.h"
#include "common/ui/WaitWithMessages.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

namespace manager {

namespace {
constexpr ULONG kInProgress = SAR_FINGER_IN_PROGRESS;
constexpr int kPollMs = 200;
} // namespace

TFingerDialog::TFingerDialog(FingerSensorApi &sensor, const TFingerPictures &pictures,
                             HAPPLICATION application, ULONG userType, QWidget *parent)
    : QDialog(parent), sensor_(sensor), pictures_(pictures), app_(application), userType_(userType)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    ApplyInterfaceFont(this);
    Trun = new QTimer(this);
    Trun->setObjectName(QStringLiteral("Trun"));
    Trun->setInterval(1000);
    connect(Trun, &QTimer::timeout, this, [this] {
        // Stopped before Run(), which may process messages for longer than the interval; a timer
        // still running would then enter Run() a second time inside the first.
        Trun->stop();
        Run();
    });
    // The tick is delivered by the event loop, so this constructor does not itself call Run(),
    // which is pure virtual at this point.
    Trun->start();
    TClose = new QTimer(this);
    TClose->setObjectName(QStringLiteral("TClose"));
    TClose->setInterval(1000);
    connect(TClose, &QTimer::timeout, this, &TFingerDialog::OnCloseTick);
}

TFingerDialog::~TFingerDialog() = default;

QLabel *TFingerDialog::MakeInfoLine(QWidget *parent, bool wordWrap)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("Label1"));
    label->setWordWrap(wordWrap);
    return label;
}

QProgressBar *TFingerDialog::MakeProgressBar(QWidget *parent, int maximum)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("PB"));
    bar->setRange(0, maximum);
    bar->setTextVisible(false);
    return bar;
}

QHBoxLayout *TFingerDialog::ButtonRow(std::initializer_list<QPushButton *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton *button : buttons)
        row->addWidget(button);
    return row;
}

QLabel *TFingerDialog::MakeStatusLine(QWidget *parent)
{
    LMsg = new QLabel(parent);
    LMsg->setObjectName(QStringLiteral("LMsg"));
    LMsg->setWordWrap(true);
    LMsg->setAlignment(Qt::AlignCenter);
    return LMsg;
}

QLabel *TFingerDialog::MakePicture(QWidget *parent, QSize size)
{
    Image1 = new QLabel(parent);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(size);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setAccessibleName(Pt(ProgramText::PictureFingerPrompt));
    return Image1;
}

QPushButton *TFingerDialog::MakeButton(const char *name, QWidget *parent)
{
    auto *button = new TextButton(96, parent);
    button->setObjectName(QLatin1String(name));
    // Keeps Enter with the default button, which showEvent makes btnCancel, instead of giving it
    // to whichever button has the focus.
    button->setAutoDefault(false);
    return button;
}

void TFingerDialog::SetStatus(const QString &text, Tone tone)
{
    // LMsg must exist here, so MakeStatusLine() has to run before the first status is set.
    a11y::SetStatusText(LMsg, text);
    // Red for a failure, the palette's link colour otherwise, each at a lightness that reads on
    // the dialog's background in light, dark and high-contrast themes.
    QPalette pal = palette();
    // Starts from the dialog's palette, not the label's, so the colour of an earlier status has no
    // influence on the new one.
    const QColor background = pal.color(QPalette::Window);
    const QColor base = tone == Tone::Failure ? QColor(0xd0, 0x00, 0x00) : pal.color(QPalette::Link);
    pal.setColor(QPalette::WindowText, ReadableTone(base, background));
    LMsg->setPalette(pal);
    LMsg->setProperty("tone", tone == Tone::Failure ? QStringLiteral("red") : QStringLiteral("blue"));
}

void TFingerDialog::ShowPicture(Picture picture)
{
    // A dialog that made no picture may call this too; nothing happens then.
    if (!Image1)
        return;
    Image1->setProperty("picture", picture == Picture::Ok      ? QStringLiteral("ok")
                                   : picture == Picture::Error ? QStringLiteral("error")
                                                               : QStringLiteral("animated"));
    // The picture says what the status line says: described by what it shows.
    Image1->setAccessibleName(Pt(picture == Picture::Ok      ? ProgramText::PictureMatched
                                 : picture == Picture::Error ? ProgramText::PictureFailed
                                                             : ProgramText::PictureFingerPrompt));
    if (picture != Picture::Animated) {
        // Stopped and then detached from the label, so that no later frame of the animation
        // replaces the still picture.
        if (movie_)
            movie_->stop();
        Image1->setMovie(nullptr);
        Image1->setPixmap(picture == Picture::Ok ? pictures_.ok : pictures_.error);
        return;
    }
    if (pictures_.demo.isEmpty())
        return;
    // Created at first use and owned by the dialog; later calls restart the same movie.
    if (!movie_) {
        movie_ = new QMovie(pictures_.demo, QByteArray(), this);
        movie_->setObjectName(QStringLiteral("ImgFinger"));
    }
    // Restarted from its first frame each time, at five times its own speed.
    movie_->stop();
    movie_->setSpeed(500);
    Image1->setMovie(movie_);
    movie_->start();
}

ULONG TFingerDialog::Poll(const std::function<ULONG()> &call)
{
    busy_ = true;
    // Clears busy_ on every way out, an exception from the call included; otherwise the dialog
    // would go on refusing to close.
    const auto idle = qScopeGuard([this] { busy_ = false; });
    ULONG status = call();
    // Two in-progress answers followed by SAR_OK mean three calls and about 400 ms of waiting. The
    // flag is tested again after the wait because a close request arrives while messages run, and
    // the sensor is then not called again. The caller gets kInProgress back only after such a
    // request.
    while (status == kInProgress && !closeRequested_) {
        WaitWithMessages(kPollMs);
        if (closeRequested_)
            break;
        status = call();
    }
    return status;
}

void TFingerDialog::WaitUntil(const std::function<bool()> &done)
{
    busy_ = true;
    const auto idle = qScopeGuard([this] { busy_ = false; });
    // The condition is tested before the first wait, so one already met costs no delay. Only
    // done() ends the loop; a close request is just recorded meanwhile.
    while (!done())
        WaitWithMessages(20);
}

void TFingerDialog::showEvent(QShowEvent *event)
{
    // The designed size grown with the font the first time, and never below what the content needs.
    if (!sizedForFont_) {
        // Scaled once only, since a repeated show would otherwise enlarge the size that has
        // already grown.
        sizedForFont_ = true;
        resize(SizeForInterfaceFont(this, size()));
    }
    resize(size().expandedTo(minimumSizeHint()));
    if (btnCancel && !btnCancel->isDefault())
        btnCancel->setDefault(true); // Enter closes as Escape does; other buttons take Space
    // The progress bar is read with the dialog's title.
    for (QProgressBar *bar : findChildren<QProgressBar *>())
        bar->setAccessibleName(windowTitle());
    QDialog::showEvent(event);
    closeCount_ = 5;
}

void TFingerDialog::closeEvent(QCloseEvent *event)
{
    if (busy_) {
        // The wait ends first; the dialog closes once the sensor call returned.
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFingerDialog::reject()
{
    // Escape arrives here without a close event, so the busy test is needed in both places. When
    // closeEvent lets a close through, QDialog leads it here too, with busy_ already false.
    if (busy_) {
        closeRequested_ = true;
        return;
    }
    QDialog::reject();
}

// Meant for the point after Poll or WaitUntil has returned. On true the dialog has already been
// rejected, so the caller should end its work there.
bool TFingerDialog::CloseIfRequested()
{
    if (!closeRequested_)
        return false;
    // Cleared first, so that an old request does not close the dialog again after a later wait.
    closeRequested_ = false;
    // A countdown left running could still reach zero and finish the rejected dialog as Accepted.
    TClose->stop();
    QDialog::reject();
    return true;
}

void TFingerDialog::OnCloseTick()
{
    // From 5 the ticks show 5, 4, 3, 2 and 1 and the sixth closes, about six seconds after
    // StartCountdown(). btnCancel is used unchecked, so it must be set before the countdown
    // starts.
    if (closeCount_ != 0) {
        btnCancel->setText(QStringLiteral("%1(%2)").arg(Tx(TextKey::P_Btn_Close)).arg(closeCount_));
        --closeCount_;
        return;
    }
    TClose->stop();
    done(QDialog::Accepted);
}

} // namespace manager
