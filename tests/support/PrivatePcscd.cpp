#include "PrivatePcscd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace {

constexpr char kVpcdReaderFile[] = "/etc/reader.conf.d/vpcd";
constexpr char kSocket[] = "/run/pcscd/pcscd.comm";
// 3B 88 80 01 ...: T=0 and T=1 with eight historical bytes; its content does not matter here.
const QByteArray kAtr = QByteArray::fromHex("3B888001000000000000000000");

} // namespace

QString PrivatePcscdUnavailable()
{
    // tests/device/in-pcsc-namespace.sh, or scripts/pcscd-session.sh's private mode.
    if (qEnvironmentVariable("TOKEN_PCSC_PRIVATE") != QLatin1String("1") &&
        qEnvironmentVariable("PCSCD_SESSION") != QLatin1String("private"))
        return QStringLiteral("not inside a private PC/SC namespace (needs root and unshare)");
    if (QStandardPaths::findExecutable(QStringLiteral("pcscd")).isEmpty() &&
        !QFileInfo::exists(QStringLiteral("/usr/sbin/pcscd")))
        return QStringLiteral("pcscd is not installed");
    if (!QFileInfo::exists(QLatin1String(kVpcdReaderFile)))
        return QStringLiteral("vsmartcard-vpcd is not installed");
    return {};
}

PrivatePcscd::PrivatePcscd(const QString &folder) : folder_(folder)
{
    // pcscd reads every file of its configuration folder: the log lives beside it.
    QDir().mkpath(folder_ + QStringLiteral("/conf"));
    // Inside scripts/pcscd-session.sh the system's reader drivers are hidden and vpcd's driver is
    // a private copy, which the session's own reader file names.
    const QString source = qEnvironmentVariable("VPCD_READER_CONF", QLatin1String(kVpcdReaderFile));
    QFile::copy(source, folder_ + QStringLiteral("/conf/vpcd"));
}

PrivatePcscd::~PrivatePcscd()
{
    Stop();
}

bool PrivatePcscd::Start()
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("pcscd"));
    if (program.isEmpty())
        program = QStringLiteral("/usr/sbin/pcscd");
    // Foreground; its log is kept for a failing test's post-mortem.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(folder_ + QStringLiteral("/pcscd.log"), QIODevice::Append);
    process_.start(program, {QStringLiteral("-f"), QStringLiteral("-c"), folder_ + QStringLiteral("/conf")});
    if (!process_.waitForStarted(5000))
        return false;
    return QTest::qWaitFor([] { return QFileInfo::exists(QLatin1String(kSocket)); }, 10000);
}

void PrivatePcscd::Stop(bool kill)
{
    if (process_.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(process_.processId()), kill ? SIGKILL : SIGTERM);
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString PrivatePcscd::ReaderName(int reader)
{
    return QStringLiteral("Virtual PCD 00 %1").arg(reader, 2, 10, QLatin1Char('0'));
}

quint16 PrivatePcscd::Port(int reader)
{
    return static_cast<quint16>(35963 + reader);
}

VpcdCard::VpcdCard(int reader, QObject *parent) : QObject(parent), reader_(reader)
{
    connect(&socket_, &QTcpSocket::readyRead, this, &VpcdCard::Read);
}

bool VpcdCard::Insert()
{
    const int before = atrRequests_;
    // vpcd listens once pcscd has loaded it: a refused connection is tried again.
    const bool connected = QTest::qWaitFor(
        [&] {
            if (socket_.state() == QAbstractSocket::ConnectedState)
                return true;
            socket_.abort();
            pending_.clear();
            socket_.connectToHost(QStringLiteral("127.0.0.1"), PrivatePcscd::Port(reader_));
            return socket_.waitForConnected(500);
        },
        10000);
    return connected && QTest::qWaitFor([&] { return atrRequests_ > before; }, 10000);
}

void VpcdCard::Remove()
{
    socket_.abort();
    pending_.clear();
}

void VpcdCard::Read()
{
    pending_ += socket_.readAll();
    // vpcd frames every message with a two-byte big-endian length.
    while (pending_.size() >= 2) {
        const int length = (static_cast<uchar>(pending_[0]) << 8) | static_cast<uchar>(pending_[1]);
        if (pending_.size() < 2 + length)
            return;
        const QByteArray message = pending_.mid(2, length);
        pending_.remove(0, 2 + length);
        QByteArray answer;
        if (length == 1) {
            // 0: power off, 1: power on, 2: reset (no answer); 4: the ATR.
            if (message[0] == 4) {
                ++atrRequests_;
                answer = kAtr;
            } else {
                continue;
            }
        } else {
            answer = QByteArray::fromHex("6A82");
        }
        const char header[2] = {static_cast<char>(answer.size() >> 8),
                                static_cast<char>(answer.size() & 0xFF)};
        socket_.write(header, 2);
        socket_.write(answer);
    }
}
