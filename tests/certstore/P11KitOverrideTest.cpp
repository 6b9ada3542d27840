// The user's p11-kit module file that keeps p11-kit-proxy from serving the provider's module:
// written only when a database loads the proxy and a system module file lets the proxy load the
// provider's library, removed with the provider's last personal certificate, and a file the
// user wrote is never touched.
#include "P11KitOverride.h"
#include "FifoTrap.h"
#include "NssDbTool.h"
#include "TestCerts.h"
#include "UserCertStore.h"

#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace certstore;
using testcerts::Der;
using testcerts::Intermediate;
using testcerts::KeyAlg;
using testcerts::Usage;

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<none>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class P11KitOverrideTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        Prepare("main");
    }

    // Everything in a folder of its own below the temporary folder.
    void Prepare(const std::string &name)
    {
        base = tmp.path().toStdString() + "/" + name;
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        db = base + "/nssdb";
        rec = base + "/record";
        dirs.systemModules = {base + "/etc-modules", base + "/share-modules"};
        dirs.userModules = base + "/config/pkcs11/modules";
        dirs.moduleDir = base + "/lib";
        library = dirs.moduleDir + "/libsim-pkcs11.so";
        for (const std::string &dir :
             {dirs.systemModules[0], dirs.systemModules[1], dirs.moduleDir, base + "/config"})
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
        writeFile(library, "not really a library");
        ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    }

    UserCertStore store(const std::string &dir = {}) const
    {
        return UserCertStore({dir.empty() ? db : dir, rec});
    }

    void loadProxy(const std::string &dir = {}) const
    {
        writeFile((dir.empty() ? db : dir) + "/pkcs11.txt",
                  "library=p11-kit-proxy.so\nname=p11-kit-proxy\n\n");
    }

    // The system's registration of the provider's library, as a package installs it.
    void registerSystemModule(const std::string &extra = {}, const std::string &module = {}) const
    {
        writeFile(dirs.systemModules[1] + "/simtoken.module",
                  "# the simulated key\nmodule: " + (module.empty() ? library : module) + "\n" + extra);
    }

    // A personal certificate of the provider in a database, as registration adds it.
    void addPersonal(const std::string &dir, const std::string &name) const
    {
        const Der cert = Intermediate().issue(name, KeyAlg::Ec, Usage::Signature);
        ASSERT_EQ(store(dir).add(StoreName::My, cert.data(), cert.size(), {"C1", "simtoken", 2}), StoreOk);
    }

    std::string userFile() const { return dirs.userModules + "/simtoken.module"; }

    std::string recordText() const { return readFile(rec + "/nss-registrations.txt"); }

    QTemporaryDir tmp;
    std::string base, db, rec, library;
    P11KitDirs dirs;
};

TEST_F(P11KitOverrideTest, WrittenOnlyWhenTheProxyWouldServeTheProvidersModule)
{
    struct Row
    {
        const char *name;
        bool proxyInDatabase;
        std::string systemExtra;  // more settings of the system's module file
        std::string systemModule; // its module path; empty: the library's full path
        bool userConfig;          // p11-kit reads the user's folder
        std::string expected;     // the file's setting; empty: no file
    };
    const Row rows[] = {
        {"the database does not load the proxy", false, "", "", true, ""},
        {"the proxy would serve it", true, "", "", true, "disable-in: p11-kit-proxy\n"},
        {"a relative module path", true, "", "libsim-pkcs11.so", true, "disable-in: p11-kit-proxy\n"},
        {"another library", true, "", "/usr/lib/other.so", true, ""},
        {"disabled for the proxy already", true, "disable-in: ssh, p11-kit-proxy\n", "", true, ""},
        {"disabled in other programs", true, "disable-in: ssh firefox\n", "", true,
         "disable-in: ssh, firefox, p11-kit-proxy\n"},
        {"enabled in the proxy among others", true, "enable-in: p11-kit-proxy, seahorse\n", "", true,
         "enable-in: seahorse\n"},
        {"enabled in the proxy alone", true, "enable-in: p11-kit-proxy\n", "", true, "module:\n"},
        {"enabled elsewhere only", true, "enable-in: seahorse\n", "", true, ""},
        {"p11-kit reads no user configuration", true, "", "", false, ""},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Prepare("row" + std::to_string(++n)); // a fresh folder each
        ASSERT_FALSE(HasFatalFailure());
        if (r.proxyInDatabase)
            loadProxy();
        registerSystemModule(r.systemExtra, r.systemModule);
        P11KitDirs used = dirs;
        if (!r.userConfig)
            used.userModules.clear();
        bool written = false;
        EXPECT_EQ(store().keepProxyFromModule("simtoken", library, &written, used), StoreOk);
        EXPECT_EQ(written, !r.expected.empty());
        if (r.expected.empty()) {
            EXPECT_FALSE(exists(base + "/config/pkcs11")) << readFile(userFile());
            EXPECT_EQ(recordText().find("P11KIT"), std::string::npos) << recordText();
            continue;
        }
        const std::string text = readFile(userFile());
        EXPECT_NE(text.find("\n" + r.expected), std::string::npos) << text;
        EXPECT_NE(recordText().find("P11KIT\t" + userFile()), std::string::npos) << recordText();
        // What p11-kit reads from it keeps the proxy away.
        const auto config = ReadP11KitConfig(userFile());
        ASSERT_TRUE(config);
        EXPECT_TRUE(KeepsProxyAway(*config));
        // A second pass changes nothing.
        EXPECT_EQ(store().keepProxyFromModule("simtoken", library, &written, used), StoreOk);
        EXPECT_FALSE(written);
        EXPECT_EQ(readFile(userFile()), text);
    }
}

// The file goes with the provider's last personal certificate in any database (the user's, a
// profile's), with the folders made for it, and comes back with the next registration.
TEST_F(P11KitOverrideTest, RemovedWithTheProvidersLastPersonalCertificate)
{
    const std::string profile = base + "/profile";
    ASSERT_TRUE(nsstool::CreateEmptyDb(profile));
    loadProxy();
    registerSystemModule();
    addPersonal(db, "Demo User");
    addPersonal(profile, "Demo User 2");
    ASSERT_EQ(store().keepProxyFromModule("simtoken", library, nullptr, dirs), StoreOk);
    ASSERT_TRUE(exists(userFile()));

    // Another provider's removal, and the removal in one database while the other keeps one.
    EXPECT_EQ(store().removeProvider("other"), StoreOk);
    EXPECT_EQ(store().removeProvider("simtoken"), StoreOk);
    EXPECT_TRUE(exists(userFile()));
    EXPECT_EQ(store(profile).removeProvider("simtoken"), StoreOk);
    EXPECT_FALSE(exists(userFile()));
    // The folders it made go; the one that was there stays.
    EXPECT_FALSE(exists(base + "/config/pkcs11"));
    EXPECT_TRUE(exists(base + "/config"));
    EXPECT_EQ(recordText().find("P11KIT"), std::string::npos) << recordText();

    addPersonal(db, "Demo User");
    bool written = false;
    ASSERT_EQ(store().keepProxyFromModule("simtoken", library, &written, dirs), StoreOk);
    EXPECT_TRUE(written);
    // Removed by hand while registered: written again.
    ASSERT_EQ(::unlink(userFile().c_str()), 0);
    ASSERT_EQ(store().keepProxyFromModule("simtoken", library, &written, dirs), StoreOk);
    EXPECT_TRUE(written);
    EXPECT_EQ(store().removeProvider("simtoken"), StoreOk);
    EXPECT_FALSE(exists(userFile()));
}

// A file of that name the user wrote (before registration, or by changing ours), or a link or
// FIFO in its place, is never written, changed or removed.
TEST_F(P11KitOverrideTest, AUsersOwnFileIsNeverTouched)
{
    loadProxy();
    registerSystemModule();
    ASSERT_EQ(::mkdir((base + "/config/pkcs11").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dirs.userModules.c_str(), 0700), 0);
    struct Row
    {
        const char *name;
        std::function<void(const std::string &)> make;
    };
    const Row rows[] = {
        {"a file of the user's", [](const std::string &path) { writeFile(path, "log-calls: yes\n"); }},
        {"a link", [&](const std::string &path) { ASSERT_EQ(::symlink(library.c_str(), path.c_str()), 0); }},
        {"a FIFO", [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const std::string &path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ::unlink(userFile().c_str());
        ::rmdir(userFile().c_str());
        r.make(userFile());
        struct stat before;
        ASSERT_EQ(::lstat(userFile().c_str(), &before), 0);
        const std::string text = S_ISREG(before.st_mode) ? readFile(userFile()) : std::string();
        addPersonal(db, "Demo User");
        bool written = true;
        EXPECT_EQ(store().keepProxyFromModule("simtoken", library, &written, dirs), StoreOk);
        EXPECT_FALSE(written);
        EXPECT_EQ(store().removeProvider("simtoken"), StoreOk);
        struct stat after;
        ASSERT_EQ(::lstat(userFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(before.st_mode))
            EXPECT_EQ(readFile(userFile()), text);
        EXPECT_EQ(recordText().find("P11KIT"), std::string::npos) << recordText();
    }

    // Ours, then changed by the user: it stays when the registration goes, and is not ours again.
    ASSERT_EQ(::rmdir(userFile().c_str()), 0);
    addPersonal(db, "Demo User");
    ASSERT_EQ(store().keepProxyFromModule("simtoken", library, nullptr, dirs), StoreOk);
    ASSERT_TRUE(exists(userFile()));
    writeFile(userFile(), "log-calls: yes\n");
    const std::string changed = readFile(userFile());
    EXPECT_EQ(store().removeProvider("simtoken"), StoreOk);
    EXPECT_EQ(readFile(userFile()), changed);
    EXPECT_EQ(recordText().find("P11KIT"), std::string::npos) << recordText();
}

// System module files that are no regular files of sensible size are passed over without
// blocking; bad arguments and bad record lines are refused.
TEST_F(P11KitOverrideTest, BadInputIsRefusedOrPassedOver)
{
    loadProxy();
    FifoTrap fifo({dirs.systemModules[0] + "/fifo.module"});
    ASSERT_TRUE(fifo.made());
    writeFile(dirs.systemModules[0] + "/huge.module",
              "module: " + library + "\n" + std::string(1024 * 1024, '#') + "\n");
    ASSERT_EQ(
        ::symlink((base + "/elsewhere.module").c_str(), (dirs.systemModules[0] + "/link.module").c_str()), 0);
    writeFile(base + "/elsewhere.module", "module: " + library + "\n");
    writeFile(dirs.systemModules[0] + "/.hidden.module", "module: " + library + "\n");
    writeFile(dirs.systemModules[0] + "/not-a-module.conf", "module: " + library + "\n");
    bool written = true;
    EXPECT_TRUE(fifo.ReturnsWithin(
        [&] { EXPECT_EQ(store().keepProxyFromModule("simtoken", library, &written, dirs), StoreOk); }));
    EXPECT_FALSE(written);
    EXPECT_FALSE(exists(dirs.userModules));

    EXPECT_EQ(store().keepProxyFromModule("", library, nullptr, dirs), StoreBadArgument);
    EXPECT_EQ(store().keepProxyFromModule("simtoken", "", nullptr, dirs), StoreBadArgument);

    for (const char *line :
         {"P11KIT\trelative/path\tsimtoken\t0\ttext", "P11KIT\t/a\t\t0\ttext",
          "P11KIT\t/a\tsimtoken\tx\ttext", "P11KIT\t/a\tsimtoken\t0", "P11KIT\t/a\tsimtoken\t10\tt"})
        EXPECT_FALSE(RegistrationRecord::parseOverrideLine(line)) << line;
    const ProxyOverride entry{"/home/u/.config/pkcs11/modules/a b.module", "sim\ttoken", 2, "x: 1\n# %\n"};
    EXPECT_EQ(RegistrationRecord::parseOverrideLine(RegistrationRecord::formatOverrideLine(entry)), entry);

    EXPECT_TRUE(IsP11KitProxyLibrary("p11-kit-proxy.so"));
    EXPECT_TRUE(IsP11KitProxyLibrary("/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so"));
    EXPECT_TRUE(IsP11KitProxyLibrary("/usr/lib/x86_64-linux-gnu/libp11-kit.so.0"));
    EXPECT_FALSE(IsP11KitProxyLibrary("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so"));
}

} // namespace
