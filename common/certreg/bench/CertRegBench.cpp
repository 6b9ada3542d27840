// Registration of a key with many certificates, and its removal, against the same work done with
// one certutil run per certificate. Everything happens in a private folder (home, configuration,
// NSS databases, the simulated key's store); nothing of the user's is touched.
//
// Usage: certreg_bench [certificates (even, 2..120; default 60)] [rounds (default 5)]
#include "common/certreg/CertRegistration.h"
#include "common/gateway/TokenGateway.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

QString g_bin;
QString g_store;

// Runs a program to its end and returns true only for a normal exit with code 0. Both output
// channels are merged, so the failure message shows what the tool wrote to either.
bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // The tool gets 10 seconds to start and 60 to finish. On a timeout the return destroys p, and
    // QProcess then kills a process that is still running.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        std::fprintf(stderr, "certreg_bench: %s did not run\n", qPrintable(program));
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "certreg_bench: %s %s failed:\n%s\n", qPrintable(program),
                     qPrintable(args.join(QLatin1Char(' '))), p.readAll().constData());
        return false;
    }
    return true;
}

// Puts --home and the private store before the command's own arguments, so g_bin and g_store must
// be set before the first call.
bool sim(const QStringList &args)
{
    return runTool(g_bin + QStringLiteral("/simtoken"),
                   QStringList{QStringLiteral("--home"), g_store} + args);
}

// Takes a copy because it sorts. The values 3, 1, 2 give 2; the values 4, 1, 3, 2 give the mean of
// the middle two, 2.5; an empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Counts from nanoseconds to keep fractions of a millisecond: 1,500,000 ns gives 1.5.
double msSince(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

// Builds a simulated key and two empty databases, copies the key's certificates to files, then
// times the rounds and prints medians. Bad arguments return 2, a failed setup step or round
// returns 1.
int main(int argc, char **argv)
{
    // Text that is no number becomes 0 here, which the range check below refuses.
    const int certificates = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (certificates < 2 || certificates > 120 || certificates % 2 != 0 || rounds < 1) {
        std::fprintf(stderr, "usage: certreg_bench [certificates: even, 2..120] [rounds]\n");
        return 2;
    }
    // The folder is deleted when this object goes, so it has to live as long as main uses anything
    // inside it.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // A private home before anything reads it: the record, the databases and Firefox profiles.
    const QString base = dir.path();
    for (const char *sub : {"home", "config", "data", "log"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    qputenv("HOME", (base + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toLocal8Bit());
    qunsetenv("KEYLOG_DIR");
    QCoreApplication app(argc, argv);

    g_bin = QStringLiteral(TOKEN_BIN_DIR);
    g_store = base + QStringLiteral("/store");
    const QString serial = QStringLiteral("BENCH0000000001");
    std::printf("creating a simulated key with %d certificates...\n", certificates);
    std::fflush(stdout);
    if (!sim({QStringLiteral("create"), QStringLiteral("--serial"), serial}))
        return 1;
    // Each container gets two certificates, one per key spec, which is why the count must be even:
    // 60 makes Container 001 to Container 030.
    for (int i = 0; i < certificates / 2; ++i) {
        const QString name = QStringLiteral("Container %1").arg(i + 1, 3, 10, QLatin1Char('0'));
        for (const char *spec : {"1", "2"}) {
            if (!sim({QStringLiteral("add-cert"), QStringLiteral("--serial"), serial,
                      QStringLiteral("--container"), name, QStringLiteral("--spec"), QLatin1String(spec),
                      QStringLiteral("--alg"), QStringLiteral("ec256"), QStringLiteral("--cn"),
                      QStringLiteral("Bench User %1-%2").arg(i + 1).arg(QLatin1String(spec))}))
                return 1;
        }
    }
    if (!sim({QStringLiteral("insert"), serial}))
        return 1;
    // The same folder that sim passes as --home, set before the library is initialized below.
    qputenv("SIMTOKEN_HOME", g_store.toLocal8Bit());

    const QString ours = base + QStringLiteral("/nssdb-ours");
    const QString loop = base + QStringLiteral("/nssdb-certutil");
    // Registration and the certutil loop each get a database of their own, so neither works on one
    // that holds the other's certificates.
    for (const QString &db : {ours, loop}) {
        QDir().mkpath(db);
        if (!runTool(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("--empty-password"),
                                                  QStringLiteral("-d"), QStringLiteral("sql:") + db}))
            return 1;
    }
    qputenv("TOKEN_NSSDB", (QStringLiteral("sql:") + ours).toLocal8Bit());

    if (TokenGateway::InitTokenLibrary(g_bin + QStringLiteral("/libsimtoken-pkcs11.so"), {}, {}, {}) != 0)
        return 1;
    // The count decides whether to go on, so it starts at 0 and a search that leaves it untouched
    // ends the run.
    int32_t keys = 0;
    TokenGateway::FindKeys(keys);
    if (keys != 1) {
        std::fprintf(stderr, "certreg_bench: %d keys found, 1 expected\n", keys);
        return 1;
    }

    // The key's certificates as files, for certutil.
    auto info = std::make_unique<TKeyInfo>();
    if (TokenGateway::LoadContainers(0, *info) != 0)
        return 1;
    QStringList files;
    auto rec = std::make_unique<TKeyCertInfo>();
    for (int c = 0; c < info->containerCount; ++c) {
        for (const int32_t spec : {KeySpecExchange, KeySpecSignature}) {
            // A spec whose certificate cannot be read is skipped, so the number printed and used
            // below is what the key really gave, not the argument.
            if (TokenGateway::ReadCertInfo(0, QString::fromLocal8Bit(info->containerNames[c]), spec, *rec) !=
                0)
                continue;
            // The size is read before the path is appended, so names run cert0.der, cert1.der and
            // so on.
            const QString path = base + QStringLiteral("/cert%1.der").arg(files.size());
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write(reinterpret_cast<const char *>(rec->certificate), rec->certificateLength);
            files << path;
        }
    }
    std::printf("%lld certificates on the key; %d rounds\n", static_cast<long long>(files.size()), rounds);

    CertRegistrationOptions options;
    options.cspName = QStringLiteral("Bench CSP");
    std::vector<double> reg, rem, add, del, read;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        // The token reads a registration pass makes, without any store work, for comparison.
        t.start();
        auto readInfo = std::make_unique<TKeyInfo>();
        TokenGateway::LoadContainers(0, *readInfo);
        for (int c = 0; c < readInfo->containerCount; ++c) {
            for (const int32_t spec : {KeySpecExchange, KeySpecSignature}) {
                const QString name = QString::fromLocal8Bit(readInfo->containerNames[c]);
                if (TokenGateway::ReadCertInfo(0, name, spec, *rec) != 0)
                    continue;
                // The length goes in as the size of the buffer. The results are not looked at,
                // since only the time of the calls counts here.
                int32_t alg = 0, bits = 0;
                uint8_t blob[256];
                uint32_t length = sizeof blob;
                TokenGateway::container_get_pubkey(0, name, spec, &alg, &bits, blob, &length);
            }
        }
        read.push_back(msSince(t));
        t.restart();
        auto keyInfo = std::make_unique<TKeyInfo>();
        if (RegisterKeyCerts(0, *keyInfo, options) != 0)
            return 1;
        reg.push_back(msSince(t));
        t.restart();
        // Besides being timed, this takes out what the round registered, so the next round does
        // not start with this round's certificates in place.
        if (RemoveKeyCertsFromStore(options.cspName) != 0)
            return 1;
        rem.push_back(msSince(t));

        t.restart();
        // One process per certificate, so the time includes starting certutil as often as there
        // are files. The nicknames cert 0, cert 1 and so on are what the delete loop below goes
        // by.
        for (int i = 0; i < files.size(); ++i) {
            if (!runTool(QStringLiteral("certutil"),
                         {QStringLiteral("-A"), QStringLiteral("-d"), QStringLiteral("sql:") + loop,
                          QStringLiteral("-n"), QStringLiteral("cert %1").arg(i), QStringLiteral("-t"),
                          QStringLiteral(",,"), QStringLiteral("-i"), files[i]}))
                return 1;
        }
        add.push_back(msSince(t));
        t.restart();
        // Deletes by nickname what the loop above added; the next round uses the same nicknames
        // again.
        for (int i = 0; i < files.size(); ++i) {
            if (!runTool(QStringLiteral("certutil"),
                         {QStringLiteral("-D"), QStringLiteral("-d"), QStringLiteral("sql:") + loop,
                          QStringLiteral("-n"), QStringLiteral("cert %1").arg(i)}))
                return 1;
        }
        del.push_back(msSince(t));
    }
    TokenGateway::uninit_pkcs11();

    // The factor printed is certutil's median over ours: 600 ms against 50 ms prints 12.0x. A
    // median of 0 prints 0.0x instead of dividing by zero.
    const double r1 = median(reg), r2 = median(rem), c1 = median(add), c2 = median(del);
    std::printf("register %lld certificates: %8.1f ms   certutil -A loop: %8.1f ms   (%.1fx)\n",
                static_cast<long long>(files.size()), r1, c1, r1 > 0 ? c1 / r1 : 0.0);
    std::printf("remove   %lld certificates: %8.1f ms   certutil -D loop: %8.1f ms   (%.1fx)\n",
                static_cast<long long>(files.size()), r2, c2, r2 > 0 ? c2 / r2 : 0.0);
    // Measured in a loop of its own in each round, not inside the registration, so it is a figure
    // to compare with and not an exact share of the time above.
    std::printf("of which reading the key (the same token calls, no store work): %8.1f ms\n", median(read));
    std::printf("(medians of %d rounds)\n", rounds);
    return 0;
}
