// vantor_bench [containers] [delay-us]
// Creates a simulated key with N containers of two certificates each (exchange RSA, signature EC),
// makes the module sleep delay-us per call like a USB round trip, and builds the data of a
// certificate tree twice: through libVantor (objects read once and cached) and with a naive
// approach that searches the token for every request. Prints wall time and module calls of each.
#include "vantor/vantor.h"

#include <p11-kit/pkcs11.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// main sets these three before anything uses them; g_countFile is the file the module is told to
// log its calls to.
QString g_bin;
QString g_home;
QString g_countFile;

// waitForFinished also returns false when the program could not start, so a missing tool, a run
// over 120 s and a nonzero exit all give false.
bool Sim(const QStringList &args)
{
    QProcess p;
    p.start(g_bin + QStringLiteral("/simtoken"), QStringList{QStringLiteral("--home"), g_home} + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The number of calls so far is the number of line ends in the count file. A file that cannot be
// opened, as before the first call, counts as 0.
long Calls()
{
    QFile f(g_countFile);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

// Result of one measured pass: calls is a difference between two readings of the count file, and
// certificates is -1 if the cached pass could not load the container list.
struct Figures
{
    double seconds = 0;
    long calls = 0;
    int certificates = 0;
};

// One pass over the tree as the manager's certificate page builds it: the container list, then
// for each container and key spec the certificate, its public key and its parsed fields.
int TreePassCached()
{
    std::vector<char> names(8192);
    // Goes in as the buffer size and comes back as the length of the list.
    uint32_t length = 8192;
    if (container_load_all(0, names.data(), &length) != 0)
        return -1;
    int found = 0;
    // The list is names packed one after another, each ended by a NUL. For the six bytes A NUL B C
    // NUL NUL, at moves from 0 to 2, 5 and 6; the empty name at 5 is skipped.
    for (uint32_t at = 0; at < length;) {
        const std::string name(names.data() + at);
        at += static_cast<uint32_t>(name.size()) + 1;
        if (name.empty())
            continue;
        for (int32_t spec : {1, 2}) {
            std::vector<uint8_t> cert(16384);
            uint32_t certLength = 16384;
            if (container_get_cert(0, name.c_str(), spec, cert.data(), &certLength) != 0)
                continue;
            int32_t algorithm = 0, bits = 0;
            uint8_t blob[256];
            uint32_t blobLength = sizeof blob;
            // The key data is not used; the call is made because the page makes it, so that its
            // cost is in the figures.
            container_get_pubkey(0, name.c_str(), spec, &algorithm, &bits, blob, &blobLength);
            char16_t subject[257], issuer[257];
            char serial[257];
            int32_t version, nb[9], na[9], kind;
            if (helper_get_cert_info2(cert.data(), certLength, subject, issuer, &version, serial, nb, na,
                                      &kind) == 0)
                ++found;
        }
    }
    return found;
}

// The naive approach: every request searches the token again.
class Naive
{
public:
    // True once a session is open on the single present token. The tests rely on short-circuit
    // order: get is checked before it is called, and fn_ is used only after get has filled it.
    bool Open(const char *module)
    {
        handle_ = dlopen(module, RTLD_NOW | RTLD_LOCAL);
        auto get =
            handle_ ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList")) : nullptr;
        if (!get || get(&fn_) != CKR_OK || fn_->C_Initialize(nullptr) != CKR_OK)
            return false;
        CK_SLOT_ID slot = 0;
        CK_ULONG n = 1;
        // n goes in as room for one slot, so a second token makes C_GetSlotList fail with a too
        // small buffer, and no token leaves n at 0. The session is read-only and without login, so
        // it sees public objects only.
        return fn_->C_GetSlotList(CK_TRUE, &slot, &n) == CKR_OK && n == 1 &&
               fn_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_) == CKR_OK;
    }
    // Finalizing also ends the session. It must come before dlclose, because fn_ points into the
    // loaded module.
    void Close()
    {
        if (fn_)
            fn_->C_Finalize(nullptr);
        if (handle_)
            dlclose(handle_);
    }

    // Reads the label of every visible object and keeps each distinct one in the order first seen,
    // since a container's certificates and keys share its label.
    std::vector<std::string> Containers()
    {
        std::vector<std::string> names;
        for (CK_OBJECT_HANDLE h : Find({})) {
            const std::string label = Text(h, CKA_LABEL);
            bool seen = false;
            for (const auto &n : names)
                seen = seen || n == label;
            if (!label.empty() && !seen)
                names.push_back(label);
        }
        return names;
    }

    // The certificate of that spec in the container, with its CKA_ID.
    bool Cert(const std::string &label, int spec, std::vector<uint8_t> &der, std::vector<uint8_t> &id)
    {
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        for (CK_OBJECT_HANDLE h : Find({{CKA_CLASS, &cls, sizeof cls}, Label(label)})) {
            der = Value(h, CKA_VALUE);
            // d2i_X509 moves the pointer it is given, so it gets a copy; der itself stays as read
            // for the caller.
            const unsigned char *p = der.data();
            X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            if (!x)
                continue;
            // Without the extension X509_get_key_usage returns all bits set, which would pass the
            // test below as spec 1. Checking the flag first makes such a certificate spec 2.
            const bool hasUsage = X509_get_extension_flags(x) & EXFLAG_KUSAGE;
            const uint32_t usage = X509_get_key_usage(x);
            X509_free(x);
            // Any encryption or key agreement usage means 1, everything else 2: keyEncipherment
            // with digitalSignature gives 1, digitalSignature alone 2.
            const int certSpec =
                hasUsage && (usage & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT)) ? 1 : 2;
            if (certSpec == spec) {
                id = Value(h, CKA_ID);
                return true;
            }
        }
        return false;
    }

    // Searches for the certificate again even though the caller has just read it; that repetition
    // is part of what the naive pass measures.
    bool PublicKey(const std::string &label, int spec)
    {
        std::vector<uint8_t> der, id;
        if (!Cert(label, spec, der, id))
            return false;
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        // CKA_ID links a public key to its certificate, which tells the two keys under one
        // container label apart.
        const std::vector<CK_OBJECT_HANDLE> keys =
            Find({{CKA_CLASS, &cls, sizeof cls}, Label(label), {CKA_ID, id.data(), id.size()}});
        if (keys.empty())
            return false;
        CK_KEY_TYPE type = 0;
        CK_ATTRIBUTE a{CKA_KEY_TYPE, &type, sizeof type};
        fn_->C_GetAttributeValue(session_, keys[0], &a, 1);
        // An RSA key is read through its modulus, another type through its EC point.
        return !Value(keys[0], type == CKK_RSA ? CKA_MODULUS : CKA_EC_POINT).empty();
    }

private:
    // The attribute points into label_, so it is valid only until the next call, and a template
    // can hold just one.
    CK_ATTRIBUTE Label(const std::string &label)
    {
        label_ = label;
        return {CKA_LABEL, label_.data(), label_.size()};
    }
    // An empty template matches every object. Handles arrive in batches of 64 until a batch is
    // empty: 100 objects take three C_FindObjects calls, returning 64, 36 and 0.
    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> tmpl)
    {
        std::vector<CK_OBJECT_HANDLE> out;
        if (fn_->C_FindObjectsInit(session_, tmpl.empty() ? nullptr : tmpl.data(), tmpl.size()) != CKR_OK)
            return out;
        CK_OBJECT_HANDLE batch[64];
        CK_ULONG n = 0;
        while (fn_->C_FindObjects(session_, batch, 64, &n) == CKR_OK && n > 0)
            out.insert(out.end(), batch, batch + n);
        // A session allows one search at a time; left open, this one would make the next
        // C_FindObjectsInit fail.
        fn_->C_FindObjectsFinal(session_);
        return out;
    }
    // Asks for the length with a null pointer, then reads the bytes, so one attribute costs two
    // module calls. An attribute the object lacks or will not reveal gives an empty vector.
    std::vector<uint8_t> Value(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (fn_->C_GetAttributeValue(session_, h, &a, 1) != CKR_OK ||
            a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return {};
        std::vector<uint8_t> v(a.ulValueLen);
        a.pValue = v.data();
        if (fn_->C_GetAttributeValue(session_, h, &a, 1) != CKR_OK)
            return {};
        return v;
    }
    std::string Text(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type)
    {
        const std::vector<uint8_t> v = Value(h, type);
        return std::string(v.begin(), v.end());
    }

    void *handle_ = nullptr;
    CK_FUNCTION_LIST *fn_ = nullptr;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    std::string label_;
};

// Makes the same requests in the same order as TreePassCached, so the certificate counts should
// agree and only time and calls differ.
int TreePassNaive(Naive &naive)
{
    int found = 0;
    for (const std::string &name : naive.Containers()) {
        for (int spec : {1, 2}) {
            std::vector<uint8_t> der, id;
            if (!naive.Cert(name, spec, der, id))
                continue;
            naive.PublicKey(name, spec);
            char16_t subject[257], issuer[257];
            char serial[257];
            int32_t version, nb[9], na[9], kind;
            if (helper_get_cert_info2(der.data(), static_cast<uint32_t>(der.size()), subject, issuer,
                                      &version, serial, nb, na, &kind) == 0)
                ++found;
        }
    }
    return found;
}

// The count file is read before the timer starts and after the seconds are taken, so reading it
// does not add to the time.
template <typename F> Figures Measure(F &&pass)
{
    Figures f;
    const long before = Calls();
    QElapsedTimer timer;
    timer.start();
    f.certificates = pass();
    f.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    f.calls = Calls() - before;
    return f;
}

void Print(const char *what, const Figures &f)
{
    std::printf("%-44s %8.3f s  %6ld module calls  (%d certificates)\n", what, f.seconds, f.calls,
                f.certificates);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int containers = argc > 1 ? std::atoi(argv[1]) : 30;
    const int delayUs = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (containers < 1 || containers > 60 || delayUs < 0) {
        std::fprintf(stderr, "usage: vantor_bench [containers 1..60] [delay-us]\n");
        return 2;
    }
    g_bin = QStringLiteral(TOKEN_BIN_DIR);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    g_home = dir.path() + QStringLiteral("/store");
    g_countFile = dir.path() + QStringLiteral("/calls.txt");

    std::printf("creating a simulated key with %d containers of 2 certificates...\n", containers);
    std::fflush(stdout);
    if (!Sim({QStringLiteral("create"), QStringLiteral("--serial"), QStringLiteral("BENCH1")}))
        return 1;
    for (int i = 0; i < containers; ++i) {
        const QString name = QStringLiteral("Container %1").arg(i + 1, 2, 10, QLatin1Char('0'));
        if (!Sim({QStringLiteral("add-cert"), QStringLiteral("--serial"), QStringLiteral("BENCH1"),
                  QStringLiteral("--container"), name, QStringLiteral("--spec"), QStringLiteral("1")}) ||
            !Sim({QStringLiteral("add-cert"), QStringLiteral("--serial"), QStringLiteral("BENCH1"),
                  QStringLiteral("--container"), name, QStringLiteral("--spec"), QStringLiteral("2"),
                  QStringLiteral("--alg"), QStringLiteral("ec256")}))
            return 1;
    }
    if (!Sim({QStringLiteral("insert"), QStringLiteral("BENCH1")}))
        return 1;

    // The module reads these once, when it is first called.
    qputenv("SIMTOKEN_HOME", g_home.toLocal8Bit());
    // Set after the Sim runs, since child processes inherit the environment.
    qputenv("SIMTOKEN_CALL_DELAY_US", QByteArray::number(delayUs));
    qputenv("SIMTOKEN_CALL_COUNT_FILE", g_countFile.toLocal8Bit());
    const QByteArray module = (g_bin + QStringLiteral("/libsimtoken-pkcs11.so")).toLocal8Bit();

    std::printf("per-call delay: %d us\n", delayUs);
    if (init_pkcs11(module.constData()) != 0)
        return 1;
    uint32_t slotIds[32];
    uint32_t count = 32;
    // count goes in as the room in slotIds and comes back as the number found. The passes use
    // index 0, so exactly one key is required.
    if (token_find(slotIds, &count) != 0 || count != 1 || token_connect(0) != 0)
        return 1;
    // Finding and connecting came before this, so their calls are not in the figures. The second
    // pass runs on the same connection and shows what the cache saves.
    Print("libVantor (cached), first tree", Measure(TreePassCached));
    Print("libVantor (cached), tree again", Measure(TreePassCached));
    // Must come before Naive opens the same module: in one process a second C_Initialize without a
    // finalize in between returns an error.
    uninit_pkcs11();

    Naive naive;
    if (!naive.Open(module.constData()))
        return 1;
    Print("naive (search per request), first tree", Measure([&] { return TreePassNaive(naive); }));
    // Naive keeps no results between passes, so this one repeats the full set of searches.
    Print("naive (search per request), tree again", Measure([&] { return TreePassNaive(naive); }));
    naive.Close();
    return 0;
}
