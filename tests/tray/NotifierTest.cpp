// The notifier on a private session bus: a real dunst on a private X server shows the text; a
// stand-in service on the same bus records the exact call or refuses or ignores it; with no
// service at all the tray balloon takes over. The bus has no activation folders, so a missing
// service stays missing instead of being started on demand.
#include "Notifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Upper limit for one wait in milliseconds. The waits end as soon as their condition holds, so a
// passing run does not spend it.
constexpr int kWaitMs = 20000;
const QString kNotificationsName = QStringLiteral("org.freedesktop.Notifications");

// A tray icon that records the balloons it is asked to show.
class TFakeTray final : public TTrayIcon
{
public:
    bool IsTrayAvailable() const override { return available; }
    void SetIcon(const QIcon &) override {}
    void SetToolTip(const QString &) override {}
    void SetMenu(QMenu *) override {}
    void SetVisible(bool v) override { visible = v; }
    bool IsVisible() const override { return visible; }
    // Follows both flags, so a test can take the balloon away by hiding the icon, without removing
    // the tray object.
    bool CanShowBalloon() const override { return available && visible; }
    void ShowBalloon(const QString &title, const QString &text, TBalloonIcon icon, int timeoutMs) override
    {
        // Records without asking CanShowBalloon, so a balloon requested from a hidden icon is
        // still seen by the checks that expect none.
        balloons.push_back({title, text, icon, timeoutMs});
    }

    struct Balloon
    {
        QString title, text;
        TBalloonIcon icon;
        int timeoutMs;
    };
    bool available = true;
    bool visible = true;
    std::vector<Balloon> balloons;
};

// Stand-in notification service. Accept answers with an id, Refuse with an error, Ignore never.
class TStandInService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Chosen per test through StartStandIn; Notify reads it on each call.
    enum class Mode
    {
        Accept,
        Refuse,
        Ignore
    };
    struct Call
    {
        QString appName;
        uint replacesId;
        QString appIcon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };

    Mode mode = Mode::Accept;
    std::vector<Call> calls;

public slots:
    // The parameter types make up the D-Bus signature susssasa{sv}i with a uint reply. Changing
    // one of them changes the method callers see on the bus, and their calls no longer match.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        // Recorded before the mode is looked at, so refused and unanswered calls are counted as
        // well.
        calls.push_back({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
        // Once an error reply is sent or the reply is marked as delayed, Qt does not send the
        // return value below. The caller then gets the error, or nothing at all.
        if (mode == Mode::Refuse)
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
        else if (mode == Mode::Ignore)
            setDelayedReply(true); // and never answer
        // The call is already in the list, so ids start at 1; the notification specification does
        // not allow 0 as an id.
        return static_cast<uint>(calls.size());
    }
};

// Gathers output until a newline arrives, the process ends or the time runs out, because a line
// may come in pieces. A program that fails to start gives an empty string, which SetUp turns into
// a clear failure.
QString ReadLine(QProcess &p, int timeoutMs)
{
    QByteArray out;
    (void)QTest::qWaitFor(
        [&] {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            return out.contains('\n') || p.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return QString::fromUtf8(out).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Asks the process to end and kills it if it is still there after five seconds. A process that is
// not running is left alone, so calling this twice does no harm.
void Stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

class NotifierOnPrivateBus : public ::testing::Test
{
protected:
    // One X server and one bus serve the whole program: the application's session bus
    // connection is made once, on first use, from DBUS_SESSION_BUS_ADDRESS.
    static void SetUpTestSuite()
    {
        const QString root = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath());
        xvfb_ = new QProcess;
        // With -displayfd 1 the server picks a free display itself and writes its number to
        // standard output once it is ready. Reading that line thus also waits for the start.
        xvfb_->start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("800x600x24")});
        display_ = QStringLiteral(":") + ReadLine(*xvfb_, kWaitMs);

        const QString config = root + QStringLiteral("/notifier-bus.conf");
        QFile f(config);
        if (f.open(QIODevice::WriteOnly)) {
            f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:tmpdir=" +
                    QFile::encodeName(QDir::tempPath()) +
                    "</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
            f.close();
        }
        bus_ = new QProcess;
        // --nofork keeps the daemon as the direct child, so Stop reaches the right process.
        // --print-address=1 sends the address to standard output for ReadLine.
        bus_->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        address_ = ReadLine(*bus_, kWaitMs);
        // Has to happen before the first sessionBus() call, which is in SetUp. Set later, the
        // variable would not move the connection already made.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    }

    static void TearDownTestSuite()
    {
        for (QProcess *p : {bus_, xvfb_}) {
            Stop(*p);
            delete p;
        }
        bus_ = xvfb_ = nullptr;
    }

    void SetUp() override
    {
        // A lone ":" means that no display number was read.
        ASSERT_TRUE(display_.size() > 1) << "Xvfb did not start";
        ASSERT_TRUE(address_.startsWith(QStringLiteral("unix:"))) << "dbus-daemon did not start";
        // Checked before NameOwned, which puts its question through this same connection.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_FALSE(NameOwned());
    }

    // Also called by hand between the cases of one test, so it must cope with being run again when
    // nothing is left to stop.
    void TearDown() override
    {
        if (standIn_) {
            standInBus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            standInBus_->unregisterService(kNotificationsName);
            // Our copy of the connection goes first: Qt closes a named connection only when no
            // QDBusConnection object refers to it any more. The service object is destroyed last,
            // after it has been unregistered.
            standInBus_.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
            standIn_.reset();
        }
        if (dunst_.state() != QProcess::NotRunning) {
            Stop(dunst_);
        }
        // The bus gives up the name some time after its owner leaves. Waiting here keeps the next
        // case, which may expect no service, from meeting the old owner.
        ASSERT_TRUE(QTest::qWaitFor([] { return !NameOwned(); }, kWaitMs));
    }

    static bool NameOwned()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(kNotificationsName).value();
    }

    // For dunst and dunstctl, which need the private display and bus. The test process itself
    // keeps its own DISPLAY.
    QProcessEnvironment SessionEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        return env;
    }

    // The stand-in service, on a connection of its own so that it owns the well-known name.
    TStandInService *StartStandIn(TStandInService::Mode mode)
    {
        standInBus_.emplace(QDBusConnection::connectToBus(address_, QStringLiteral("stand-in")));
        standIn_ = std::make_unique<TStandInService>();
        standIn_->mode = mode;
        // The object is registered before the name, so a caller that sees the name owned also
        // finds the object behind it.
        EXPECT_TRUE(standInBus_->registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                                standIn_.get(), QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(standInBus_->registerService(kNotificationsName));
        EXPECT_TRUE(QTest::qWaitFor([] { return NameOwned(); }, kWaitMs));
        // The fixture keeps ownership; the pointer is valid until TearDown.
        return standIn_.get();
    }

    // Blocks until dunstctl ends or the wait runs out, and returns what it printed. A failed run
    // gives an empty string, which the JSON parser below turns into an empty object.
    QString Dunstctl(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(SessionEnv());
        p.start(QStringLiteral("dunstctl"), args);
        p.waitForFinished(kWaitMs);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Notifies and waits for the outcome, checking on the way that Notify returned first.
    std::optional<TNotifier::TRoute> Deliver(TNotifier &notifier, const QString &text, TBalloonIcon icon)
    {
        std::optional<TNotifier::TRoute> route;
        // The handler writes to locals of this function, so it is disconnected before returning; a
        // later signal would otherwise reach variables that no longer exist.
        const auto connection = QObject::connect(&notifier, &TNotifier::Delivered,
                                                 [&](TNotifier::TRoute r, const QString &delivered) {
                                                     EXPECT_EQ(delivered, text);
                                                     route = r;
                                                 });
        // The window thread goes on while the bus is asked: a zero timer still fires first.
        bool threadRan = false;
        // Queued before Notify is called, but it can fire only once an event loop runs, here in
        // the wait below.
        QTimer::singleShot(0, [&] { threadRan = true; });
        notifier.Notify(text, icon);
        // An outcome already present here would mean that Delivered was emitted inside Notify
        // itself.
        EXPECT_FALSE(route.has_value()) << "Notify waited for the outcome";
        EXPECT_TRUE(QTest::qWaitFor([&] { return route.has_value(); }, kWaitMs));
        EXPECT_TRUE(threadRan);
        QObject::disconnect(connection);
        // Empty after a timeout, which compares unequal to every route and so fails the caller's
        // check too.
        return route;
    }

    // Made in SetUpTestSuite and released in TearDownTestSuite; the members after the four statics
    // are new for each test.
    static QProcess *xvfb_;
    static QProcess *bus_;
    static QString display_;
    static QString address_;
    QProcess dunst_;
    std::optional<QDBusConnection> standInBus_;
    std::unique_ptr<TStandInService> standIn_;
};

QProcess *NotifierOnPrivateBus::xvfb_ = nullptr;
QProcess *NotifierOnPrivateBus::bus_ = nullptr;
QString NotifierOnPrivateBus::display_;
QString NotifierOnPrivateBus::address_;

TEST_F(NotifierOnPrivateBus, DunstShowsTheTextAsSummaryUnderTheApplicationName)
{
    // The environment is set before the start because a running process would not pick it up.
    dunst_.setProcessEnvironment(SessionEnv());
    dunst_.start(QStringLiteral("dunst"), {});
    ASSERT_TRUE(QTest::qWaitFor([] { return NameOwned(); }, kWaitMs)) << "dunst did not take the name";

    TFakeTray tray;
    auto notifier = CreateNotifier(&tray);
    notifier->SetApplicationName(QStringLiteral("USBKey 监控"));
    // The second text holds quotes, "&" and angle brackets, and must come back from dunst
    // unchanged, neither escaped nor read as markup.
    const struct
    {
        QString text;
        TBalloonIcon icon;
    } cases[] = {{QStringLiteral("USBKey已插入"), TBalloonIcon::Information},
                 {QStringLiteral("Hello from \"RegCert\" & <friends>"), TBalloonIcon::Application}};
    for (const auto &c : cases)
        EXPECT_EQ(Deliver(*notifier, c.text, c.icon), TNotifier::TRoute::Bus) << c.text.toStdString();
    EXPECT_TRUE(tray.balloons.empty());

    // dunst keeps closed notifications in its history; close them and read it back.
    Dunstctl({QStringLiteral("close-all")});
    QJsonArray history;
    (void)QTest::qWaitFor(
        [&] {
            // The list sits one level down, as the first element of the array "data". Output that
            // is empty or not yet complete parses to an empty array, and the wait simply asks
            // again.
            const QJsonObject doc =
                QJsonDocument::fromJson(Dunstctl({QStringLiteral("history")}).toUtf8()).object();
            history = doc.value(QStringLiteral("data")).toArray().at(0).toArray();
            return history.size() >= 2;
        },
        kWaitMs);
    // Stops on any other count, since the loop below reads both entries by index.
    ASSERT_EQ(history.size(), 2);
    // dunstctl wraps each field in an object of its own, with the value under "data".
    auto field = [](const QJsonValue &entry, const char *name) {
        return entry.toObject().value(QLatin1String(name)).toObject().value(QStringLiteral("data"));
    };
    // Newest first.
    for (int i = 0; i < 2; ++i) {
        // Turns the order round: case 0 was sent first and is therefore at index 1, case 1 at
        // index 0.
        const QJsonValue entry = history.at(1 - i);
        EXPECT_EQ(field(entry, "summary").toString(), cases[i].text);
        EXPECT_EQ(field(entry, "body").toString(), QString());
        EXPECT_EQ(field(entry, "appname").toString(), QStringLiteral("USBKey 监控"));
    }
}

TEST_F(NotifierOnPrivateBus, TheCallCarriesCaptionIconSummaryAndTenSeconds)
{
    TStandInService *service = StartStandIn(TStandInService::Mode::Accept);
    TFakeTray tray;
    auto notifier = CreateNotifier(&tray);
    notifier->SetApplicationName(QStringLiteral("TokenTray"));
    // Drawn at 64 by 64, so the 48 by 48 pixels expected below show that the picture was scaled.
    // One solid colour keeps its pixel values the same after scaling.
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(QColor(10, 20, 30, 255));
    notifier->SetApplicationIcon(QIcon(QPixmap::fromImage(picture)));

    ASSERT_EQ(Deliver(*notifier, QStringLiteral("USBKey已移除"), TBalloonIcon::Information),
              TNotifier::TRoute::Bus);
    ASSERT_EQ(Deliver(*notifier, QStringLiteral("other text"), TBalloonIcon::Application),
              TNotifier::TRoute::Bus);
    ASSERT_EQ(service->calls.size(), 2u);
    for (const auto &call : service->calls) {
        EXPECT_EQ(call.appName, QStringLiteral("TokenTray"));
        // Zero asks for a new notification; another value would replace an earlier one.
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.body, QString());
        EXPECT_TRUE(call.actions.isEmpty());
        EXPECT_EQ(call.timeout, 10000);
    }
    EXPECT_EQ(service->calls[0].summary, QStringLiteral("USBKey已移除"));
    // The Information kind travels as an icon name and carries no pixels, while the Application
    // kind below does the reverse.
    EXPECT_EQ(service->calls[0].appIcon, QStringLiteral("dialog-information"));
    EXPECT_FALSE(service->calls[0].hints.contains(QStringLiteral("image-data")));

    // The application's own icon travels as pixels: (iiibiiay), RGBA, 48 by 48.
    const auto &own = service->calls[1];
    EXPECT_EQ(own.summary, QStringLiteral("other text"));
    EXPECT_EQ(own.appIcon, QString());
    ASSERT_TRUE(own.hints.contains(QStringLiteral("image-data")));
    // A structure inside a variant arrives still packed as a QDBusArgument, so its fields have to
    // be read out by hand.
    const QDBusArgument arg = own.hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray data;
    arg.beginStructure();
    // Fields come out strictly in the order of the signature: width, height, bytes per row, alpha
    // flag, bits per sample, channels, then the pixel bytes.
    arg >> width >> height >> stride >> alpha >> bits >> channels >> data;
    arg.endStructure();
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(stride, 48 * 4);
    EXPECT_TRUE(alpha);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(channels, 4);
    // 48 rows of 192 bytes make 9216. It is an ASSERT because the next check reads the first four
    // bytes.
    ASSERT_EQ(data.size(), 48 * 48 * 4);
    // The fill colour 10, 20, 30, 255 is 0a 14 1e ff in hexadecimal. The bytes must be in this
    // order in memory; Format_ARGB32 on a little-endian machine would give 1e 14 0a ff.
    EXPECT_EQ(QByteArray(data.constData(), 4), QByteArray("\x0a\x14\x1e\xff", 4));
    EXPECT_TRUE(tray.balloons.empty());
}

// A missing, refusing or silent service: the tray's own balloon shows the text when there is
// a visible tray icon; otherwise the text is dropped and nothing else happens.
TEST_F(NotifierOnPrivateBus, WithoutAnAnsweringServiceTheTrayBalloonTakesOver)
{
    enum class Service
    {
        Missing,
        Refusing,
        Silent
    };
    // Pairs the kinds of failure with a visible icon, a hidden icon or no tray object. With noTray
    // set, a null pointer is passed and trayVisible has no effect.
    const struct
    {
        Service service;
        bool trayVisible;
        bool noTray;
        TNotifier::TRoute expected;
    } cases[] = {
        {Service::Missing, true, false, TNotifier::TRoute::TrayBalloon},
        {Service::Missing, false, false, TNotifier::TRoute::Dropped},
        {Service::Missing, true, true, TNotifier::TRoute::Dropped},
        {Service::Refusing, true, false, TNotifier::TRoute::TrayBalloon},
        {Service::Refusing, false, true, TNotifier::TRoute::Dropped},
        {Service::Silent, true, false, TNotifier::TRoute::TrayBalloon},
    };
    for (const auto &c : cases) {
        // The trace shows the index of the row, worked out from its address in the array.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        TStandInService *service = nullptr;
        if (c.service == Service::Refusing)
            service = StartStandIn(TStandInService::Mode::Refuse);
        else if (c.service == Service::Silent)
            service = StartStandIn(TStandInService::Mode::Ignore);
        TFakeTray tray;
        tray.visible = c.trayVisible;
        // Declared after the tray, so it is destroyed before it at the end of the round and the
        // pointer it was given stays valid throughout.
        auto notifier = CreateNotifier(c.noTray ? nullptr : &tray, 1500);
        EXPECT_EQ(Deliver(*notifier, QStringLiteral("USBKey已插入"), TBalloonIcon::Information), c.expected);
        if (service) {
            // Exactly one call: a refusal or silence must not lead to a second try on the bus.
            EXPECT_EQ(service->calls.size(), 1u);
        }
        if (c.expected == TNotifier::TRoute::TrayBalloon) {
            ASSERT_EQ(tray.balloons.size(), 1u);
            EXPECT_EQ(tray.balloons[0].title, QString());
            EXPECT_EQ(tray.balloons[0].text, QStringLiteral("USBKey已插入"));
            EXPECT_EQ(tray.balloons[0].icon, TBalloonIcon::Information);
            EXPECT_EQ(tray.balloons[0].timeoutMs, 10000);
        } else {
            EXPECT_TRUE(tray.balloons.empty());
        }
        TearDown();
    }
}

// The real tray icon without any tray (offscreen): balloons are refused, nothing breaks.
TEST(SystemTrayIcon, WithoutATrayItShowsNothingAndNothingBreaks)
{
    // A plain TEST, so it uses neither the private bus nor the fake tray.
    auto tray = CreateTrayIcon();
    EXPECT_FALSE(tray->IsTrayAvailable());
    tray->SetToolTip(QStringLiteral("TokenTray"));
    tray->SetVisible(true);
    // Even after SetVisible(true) there must be no offer of a balloon, as no tray is there to show
    // it.
    EXPECT_FALSE(tray->CanShowBalloon());
    // Called in spite of the refusal above, to show that a caller who skips that question does no
    // harm.
    tray->ShowBalloon(QString(), QStringLiteral("text"), TBalloonIcon::Information, 10000);
    tray->SetVisible(false);
    EXPECT_FALSE(tray->IsVisible());
}

} // namespace

#include "NotifierTest.moc"
