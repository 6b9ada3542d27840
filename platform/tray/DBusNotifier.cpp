// TNotifier over org.freedesktop.Notifications. The service is not probed first: a daemon may
// be started on demand by the bus when the first call arrives, so the call itself is the test.
#include "Notifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Freedesktop icon name of the information picture.
const QString kInformationIconName = QStringLiteral("dialog-information");
// Side of the picture sent as raw image data for the application's own icon.
constexpr int kImageSide = 48;

// The "image-data" hint: (iiibiiay) width, height, row stride, has alpha, bits per sample,
// channels, RGBA bytes.
QVariant ImageDataHint(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument arg;
    arg.beginStructure();
    arg << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char *>(image.constBits()),
                      static_cast<qsizetype>(image.sizeInBytes()));
    arg.endStructure();
    return QVariant::fromValue(arg);
}

class TDBusNotifier final : public TNotifier
{
public:
    TDBusNotifier(TTrayIcon *fallback, int replyTimeoutMs)
        : fallback_(fallback), replyTimeoutMs_(replyTimeoutMs)
    {}

    void SetApplicationName(const QString &name) override { appName_ = name; }
    void SetApplicationIcon(const QIcon &icon) override
    {
        appImage_ = icon.isNull() ? QImage() : icon.pixmap(kImageSide, kImageSide).toImage();
    }

    void Notify(const QString &text, TBalloonIcon icon, int timeoutMs) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            // No session bus at all: fall back after returning, as a failed call would.
            QMetaObject::invokeMethod(
                this, [this, text, icon, timeoutMs] { Fallback(text, icon, timeoutMs); },
                Qt::QueuedConnection);
            return;
        }
        QVariantMap hints;
        QString iconName;
        if (icon == TBalloonIcon::Application && !appImage_.isNull())
            hints.insert(QStringLiteral("image-data"), ImageDataHint(appImage_));
        else
            iconName = kInformationIconName;

        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout. The
        // balloon's title is empty, so its text is the summary and the body stays empty.
        call << appName_ << 0u << iconName << text << QString() << QStringList() << hints << timeoutMs;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs_), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, text, icon, timeoutMs](QDBusPendingCallWatcher *w) {
                    w->deleteLater();
                    const QDBusPendingReply<uint> reply = *w;
                    if (reply.isError()) {
                        Fallback(text, icon, timeoutMs);
                        return;
                    }
                    emit Delivered(TRoute::Bus, text);
                });
    }

private:
    void Fallback(const QString &text, TBalloonIcon icon, int timeoutMs)
    {
        if (fallback_ && fallback_->CanShowBalloon()) {
            fallback_->ShowBalloon(QString(), text, icon, timeoutMs);
            emit Delivered(TRoute::TrayBalloon, text);
            return;
        }
        emit Delivered(TRoute::Dropped, text);
    }

    QPointer<TTrayIcon> fallback_;
    const int replyTimeoutMs_;
    QString appName_;
    QImage appImage_;
};

} // namespace

std::unique_ptr<TNotifier> CreateNotifier(TTrayIcon *fallback, int replyTimeoutMs)
{
    return std::make_unique<TDBusNotifier>(fallback, replyTimeoutMs);
}
