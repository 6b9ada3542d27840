// Registration of a key with many certificates, and the removal of that key's certificates (as a
// pull does), against the same work done with one certutil run per certificate. Everything
// happens in a private folder (home, configuration, NSS databases, the simulated key's store);
// nothing of the user's is touched.
//
// Beside the two, the same certificates are imported into and deleted from a third database by
// bare NSS calls on one opened slot: the least any program using NSS's shared database pays,
// since NSS commits every certificate it stores or deletes as a SQLite transaction of its own
// (with its fsyncs). That floor says how far a registration pass can get on the machine at hand.
//
// Speed goals are measured on a Release build without sanitizers; the program says which build
// it is.
//
// Usage: certreg_bench [certificates (even, 2..120; default 60)] [rounds (default 5)]
// NSS first: its headers use "slots" as a field name, which Qt's headers define away.
#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>

#include "common/certreg/KeyRegistration.h"
#include "common/gateway/RealTokenGateway.h"
#include "common/gateway/TokenGatewayApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Folder of the built tools, and the simulated key's store. main sets both before the first sim
// call.
QString g_bin;
QString g_store;

// Runs a program to its end; true only for a normal exit with code 0. Failures are reported on
// stderr here, so callers just stop.
bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    // Merged so that readAll in the failure message below also returns what the program wrote to
    // its error stream.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Up to 10 s to start and 60 s to finish. A program still running after that is killed when
    // the QProcess is destroyed on return.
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

// Puts --home in front of the arguments, so each call works on the private store whatever the
// environment says.
bool sim(const QStringList &args)
{
    return runTool(g_bin + QStringLiteral("/simtoken"),
                   QStringList{QStringLiteral("--home"), g_store} + args);
}

// Takes a copy because sorting reorders it. An odd count gives the middle value, an even one the
// mean of the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5. An empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Goes through nanoseconds to keep fractions: 1500000 ns gives 1.5, where the timer's own
// millisecond count would give 1.
double msSince(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Processor time of this process so far, in milliseconds: the part of a pass that is not waiting
// for the disk.
double cpuMs()
{
    timespec ts{};
    // This clock adds up all threads of the process but no child processes, so it says nothing
    // about certutil runs; the table has a CPU column only for the in-process work.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Bare NSS on one opened database: imports every certificate, then deletes every one, timing
// the two loops (the opening is not timed). False when NSS fails.
bool bareNss(const QString &databaseDir, const QList<QByteArray> &ders, double &addMs, double &deleteMs)
{
    // The context opens no certificate or module database of its own; the one to measure is
    // attached as a slot below. Being a separate context, it can be shut down at the end without
    // ending other NSS use in this process.
    NSSInitContext *ctx = NSS_InitContext("", "", "", "", nullptr,
                                          NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT |
                                              NSS_INIT_FORCEOPEN | NSS_INIT_OPTIMIZESPACE);
    if (!ctx)
        return false;
    // The sql: prefix selects the SQLite format, the same one main has certutil create.
    const std::string spec =
        "configdir='sql:" + databaseDir.toStdString() + "' tokenDescription='bench floor'";
    PK11SlotInfo *slot = SECMOD_OpenUserDB(spec.c_str());
    // ok steers the rest: once it is false both loops stop, while the closing steps further down
    // still run.
    bool ok = slot && PK11_IsPresent(slot) && !PK11_IsReadOnly(slot);
    QElapsedTimer t;
    t.start();
    for (int i = 0; ok && i < ders.size(); ++i) {
        // SECItem has only a non-const pointer, hence the casts. The item borrows the bytes of
        // ders[i] and owns nothing.
        SECItem item{siDERCertBuffer,
                     reinterpret_cast<unsigned char *>(const_cast<char *>(ders[i].constData())),
                     static_cast<unsigned int>(ders[i].size())};
        const std::string nickname = "floor " + std::to_string(i);
        // CK_INVALID_HANDLE because there is no private key to tie the certificate to.
        ok = PK11_ImportDERCert(slot, &item, CK_INVALID_HANDLE, const_cast<char *>(nickname.c_str()),
                                PR_FALSE) == SECSuccess;
    }
    addMs = msSince(t);
    t.restart();
    for (int i = 0; ok && i < ders.size(); ++i) {
        SECItem item{siDERCertBuffer,
                     reinterpret_cast<unsigned char *>(const_cast<char *>(ders[i].constData())),
                     static_cast<unsigned int>(ders[i].size())};
        // Deletion needs a certificate object, so the lookup by its DER bytes is part of the
        // measured delete time.
        CERTCertificate *cert = PK11_FindCertFromDERCertItem(slot, &item, nullptr);
        ok = cert && SEC_DeletePermCertificate(cert) == SECSuccess;
        // The lookup returned a reference of its own, which must be released whether or not the
        // deletion worked.
        if (cert)
            CERT_DestroyCertificate(cert);
    }
    deleteMs = msSince(t);
    // The slot goes before the context: NSS cannot shut down fully while references to its objects
    // are held. Closing detaches the database, freeing drops the reference from the open call.
    if (slot) {
        SECMOD_CloseUserDB(slot);
        PK11_FreeSlot(slot);
    }
    NSS_ShutdownContext(ctx);
    if (!ok)
        std::fprintf(stderr, "certreg_bench: bare NSS failed on %s\n", qPrintable(databaseDir));
    return ok;
}

// Both ratios divide the certutil time, by ours and by the bare NSS time: a loop of 300 ms against
// 50 ms prints 6.0x. A zero divisor prints 0.0x.
void printRow(const char *what, double ours, double oursCpu, double loop, double floor)
{
    std::printf("%-9s %9.1f ms %9.1f ms %9.1f ms %8.1fx %9.1f ms %8.1fx\n", what, ours, oursCpu, loop,
                ours > 0 ? loop / ours : 0.0, floor, floor > 0 ? loop / floor : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    const int certificates = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // atoi turns text that is no number into 0, which fails here too. The count must be even
    // because each container takes two certificates.
    if (certificates < 2 || certificates > 120 || certificates % 2 != 0 || rounds < 1) {
        std::fprintf(stderr, "usage: certreg_bench [certificates: even, 2..120] [rounds]\n");
        return 2;
    }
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
    for (int i = 0; i < certificates / 2; ++i) {
        // Padded to three digits, so i = 0 gives Container 001. With specs 1 and 2 in each, 60
        // certificates fill 30 containers.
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
    // The tool got the store through --home; the module loaded into this process gets it from the
    // environment, so this must precede InitTokenLibrary.
    qputenv("SIMTOKEN_HOME", g_store.toLocal8Bit());

    const QString ours = base + QStringLiteral("/nssdb-ours");
    const QString loop = base + QStringLiteral("/nssdb-certutil");
    const QString floorDb = base + QStringLiteral("/nssdb-floor");
    // Each method has its own database, so none works on another's certificates. Creating them
    // here keeps that cost out of the timings.
    for (const QString &db : {ours, loop, floorDb}) {
        QDir().mkpath(db);
        if (!runTool(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("--empty-password"),
                                                  QStringLiteral("-d"), QStringLiteral("sql:") + db}))
            return 1;
    }
    // registerKey is given no database path, so the choice has to be in place before the rounds
    // start.
    qputenv("TOKEN_NSSDB", (QStringLiteral("sql:") + ours).toLocal8Bit());

    if (TokenGateway::InitTokenLibrary(g_bin + QStringLiteral("/libsimtoken-pkcs11.so"), {}, {}, {}) != 0)
        return 1;
    int32_t keys = 0;
    TokenGateway::FindKeys(keys);
    // Everything below addresses the key by index 0, which is only unambiguous with exactly one
    // key.
    if (keys != 1) {
        std::fprintf(stderr, "certreg_bench: %d keys found, 1 expected\n", keys);
        return 1;
    }

    // The key's certificates as files, for certutil.
    auto info = std::make_unique<TKeyInfo>();
    if (TokenGateway::LoadContainers(0, *info) != 0)
        return 1;
    // files and ders grow together, so the same index means the same certificate in both: certutil
    // reads the files, bareNss the bytes.
    QStringList files;
    QList<QByteArray> ders;
    auto rec = std::make_unique<TKeyCertInfo>();
    for (int c = 0; c < info->containerCount; ++c) {
        for (const int32_t spec : {KeySpecExchange, KeySpecSignature}) {
            // A spec that cannot be read is skipped, so the count used from here on is what was
            // read from the key, not the number asked for on the command line.
            if (TokenGateway::ReadCertInfo(0, QString::fromLocal8Bit(info->containerNames[c]), spec, *rec) !=
                0)
                continue;
            const QString path = base + QStringLiteral("/cert%1.der").arg(files.size());
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            ders << QByteArray(reinterpret_cast<const char *>(rec->certificate),
                               static_cast<qsizetype>(rec->certificateLength));
            // The file is flushed and closed when f goes out of scope at the end of this pass,
            // before a certutil run opens it.
            f.write(ders.last());
            files << path;
        }
    }
    std::printf("%lld certificates on the key; %d rounds\n", static_cast<long long>(files.size()), rounds);

    RealTokenGateway gateway;
    KeyRegistration registration(gateway);
    CertRegistrationOptions options;
    options.cspName = QStringLiteral("Bench CSP");
    std::vector<double> reg, rem, regCpu, remCpu, add, del, floorAdd, floorDel, read;
    // Within a round each method removes what it added, so the next round starts from the same
    // contents and the medians compare equal work.
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        // The token reads a registration pass makes (each certificate, and the public key of an
        // end-entity one, once), without any store work, for comparison.
        t.start();
        auto readInfo = std::make_unique<TKeyInfo>();
        TokenGateway::LoadContainers(0, *readInfo);
        for (int c = 0; c < readInfo->containerCount; ++c) {
            for (const int32_t spec : {KeySpecExchange, KeySpecSignature}) {
                const QString name = QString::fromLocal8Bit(readInfo->containerNames[c]);
                // Passed by pointer as buffer size, so it is set afresh for each call.
                uint32_t certLength = TKeyCertInfo::CertificateCapacity;
                if (TokenGateway::container_get_cert(0, name, spec, rec->certificate, &certLength) != 0)
                    continue;
                int32_t alg = 0, bits = 0;
                uint8_t blob[256];
                uint32_t length = sizeof blob;
                // Only the time of the read matters here; the key data is not used.
                TokenGateway::container_get_pubkey(0, name, spec, &alg, &bits, blob, &length);
            }
        }
        read.push_back(msSince(t));
        t.restart();
        double cpu = cpuMs();
        if (registration.registerKey(0, options) != 0)
            return 1;
        reg.push_back(msSince(t));
        regCpu.push_back(cpuMs() - cpu);
        t.restart();
        cpu = cpuMs();
        // Removal goes by CSP name and serial number, not by key index, so the name must be the
        // one the registration above was given.
        if (registration.removeKey(options.cspName, serial) != 0)
            return 1;
        rem.push_back(msSince(t));
        remCpu.push_back(cpuMs() - cpu);

        double floorAddMs = 0, floorDelMs = 0;
        if (!bareNss(floorDb, ders, floorAddMs, floorDelMs))
            return 1;
        floorAdd.push_back(floorAddMs);
        floorDel.push_back(floorDelMs);

        // Restarted after bareNss, whose opening and closing of the database would otherwise be
        // counted here.
        t.restart();
        for (int i = 0; i < files.size(); ++i) {
            // Each pass pays for a new process and for opening the database again. The empty trust
            // string sets no trust flags, and the nickname is what the -D loop below uses to find
            // the certificate.
            if (!runTool(QStringLiteral("certutil"),
                         {QStringLiteral("-A"), QStringLiteral("-d"), QStringLiteral("sql:") + loop,
                          QStringLiteral("-n"), QStringLiteral("cert %1").arg(i), QStringLiteral("-t"),
                          QStringLiteral(",,"), QStringLiteral("-i"), files[i]}))
                return 1;
        }
        add.push_back(msSince(t));
        t.restart();
        for (int i = 0; i < files.size(); ++i) {
            if (!runTool(QStringLiteral("certutil"),
                         {QStringLiteral("-D"), QStringLiteral("-d"), QStringLiteral("sql:") + loop,
                          QStringLiteral("-n"), QStringLiteral("cert %1").arg(i)}))
                return 1;
        }
        del.push_back(msSince(t));
    }
    TokenGateway::uninit_pkcs11();

    const double r1 = median(reg), r2 = median(rem), c1 = median(add), c2 = median(del);
    const double f1 = median(floorAdd), f2 = median(floorDel);
    const auto n = static_cast<long long>(files.size());
    std::printf("\n%lld certificates, medians of %d rounds; build: %s, sanitizers %s\n", n, rounds,
                TOKEN_BENCH_BUILD_TYPE, TOKEN_BENCH_SANITIZED ? "on" : "off");
    std::printf("%-9s %12s %12s %12s %9s %12s %9s\n", "", "ours", "ours (CPU)", "certutil", "ratio",
                "bare NSS", "ratio");
    printRow("register", r1, median(regCpu), c1, f1);
    printRow("remove", r2, median(remCpu), c2, f2);
    std::printf("(ours: one pass of the product's registration or removal, of which reading the key "
                "%.1f ms; certutil: one certutil -A or -D run per certificate; bare NSS: the same "
                "certificates imported or deleted by NSS calls on one opened database, one SQLite "
                "transaction each, the floor for any NSS program)\n",
                median(read));
    // Either sign is enough: sanitizers switched on, or a build type of exactly Debug.
    const bool sanitized =
        TOKEN_BENCH_SANITIZED || QLatin1String(TOKEN_BENCH_BUILD_TYPE) == QLatin1String("Debug");
    // The time goal scales with the count: 100 ms for 60 certificates, 200 ms for 120, 50 ms for
    // 30. The ratio goal includes its limit, so 400 ms against 80 ms, exactly 5, is met; a time of
    // 0 counts as not met.
    for (const auto &[what, ours, loopMs] : {std::tuple{"register", r1, c1}, std::tuple{"remove", r2, c2}}) {
        const bool fast = ours > 0 && loopMs / ours >= 5.0;
        const bool under = ours < 100.0 * static_cast<double>(n) / 60.0;
        std::printf("goal %-8s (>= 5x the certutil loop, < 100 ms per 60 certificates): %s (%s, %s)\n", what,
                    fast && under ? "met" : "NOT met", fast ? "ratio met" : "ratio not met",
                    under ? "time met" : "time not met");
    }
    if (sanitized)
        std::printf("note: figures of a Debug or sanitizer build; speed goals are measured on a Release "
                    "build without sanitizers\n");
    // A missed goal is only printed. The exit code tells whether the measurement ran, not how fast
    // it was.
    return 0;
}
