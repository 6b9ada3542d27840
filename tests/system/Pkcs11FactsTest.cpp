/*
 * Checks two facts about PKCS#11 libraries: whether a p11-kit module file registers a name, and
 * which version a library has. Registration is tested on temporary folders passed in as the search
 * list. Versions come from a file name, from the target of a link, or from a real SoftHSM module.
 * For the last, a fixture writes a configuration and points SOFTHSM2_CONF at it before the module
 * is initialised.
 */
#include "Pkcs11Facts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

namespace {

// Returns the first of the known install places that exists. An empty result makes SetUp fail, so
// a machine without the module shows up as a failure, not as a skipped test.
QString softHsmModule()
{
    for (const char *p :
         {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
        if (QFile::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    }
    return {};
}

// A SoftHSM configuration with a token folder of its own, so C_Initialize succeeds.
class SoftHsmEnv : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = softHsmModule();
        ASSERT_FALSE(module.isEmpty()) << "SoftHSM2 is installed by scripts/install-deps.sh";
        ASSERT_TRUE(dir.isValid());
        // The token folder must exist before the module starts, because the configuration written
        // next names it.
        QDir().mkpath(dir.filePath("tokens"));
        QFile conf(dir.filePath("softhsm2.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("directories.tokendir = " + QFile::encodeName(dir.filePath("tokens")) +
                   "\nobjectstore.backend = file\nlog.level = ERROR\n");
        conf.close();
        qputenv("SOFTHSM2_CONF", QFile::encodeName(conf.fileName()));
    }
    QTemporaryDir dir;
    QString module;
};

} // namespace

TEST(P11KitRegistration, FindsModuleFilesByPlainName)
{
    QTemporaryDir user, system;
    // A folder with a matching name, to show that the suffix alone is not enough.
    QDir(user.path()).mkpath("dir.module");
    QFile f(system.filePath("vendor-token.module"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("module: /usr/lib/libvendor.so\n");
    f.close();
    // Placed beside the system folder, where "../outside-..." would lead from inside it. The file
    // really exists, so the refusal below comes from the check of the name and not from a missing
    // file.
    QFile outside(QFileInfo(system.path()).absolutePath() + "/outside-" +
                  QFileInfo(system.path()).fileName() + ".module");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    const QStringList dirs{user.path(), system.path()};

    EXPECT_TRUE(platform::isP11KitModuleRegistered("vendor-token", dirs));
    EXPECT_FALSE(platform::isP11KitModuleRegistered("Vendor-Token", dirs));
    EXPECT_FALSE(platform::isP11KitModuleRegistered("other", dirs));
    EXPECT_FALSE(platform::isP11KitModuleRegistered("dir", dirs)) << "a folder is no module file";
    EXPECT_FALSE(platform::isP11KitModuleRegistered("", dirs));
    // A name may not step out of the module folders.
    EXPECT_FALSE(
        platform::isP11KitModuleRegistered("../outside-" + QFileInfo(system.path()).fileName(), dirs));
    // Lies outside both temporary folders, so their clean-up does not remove it.
    outside.remove();
}

TEST(P11KitRegistration, UserFolderFollowsXdgConfigHome)
{
    const QStringList dirs = platform::p11KitModuleDirectories();
    // The test program has to be run with XDG_CONFIG_HOME set; the expected first folder is built
    // from it.
    ASSERT_FALSE(qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty());
    EXPECT_EQ(dirs.first(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/pkcs11/modules");
    EXPECT_TRUE(dirs.contains("/usr/share/p11-kit/modules"));
    EXPECT_TRUE(dirs.contains("/etc/pkcs11/modules"));
}

TEST(LibraryVersion, FromVersionedFileName)
{
    EXPECT_EQ(platform::versionFromFileName("/usr/lib/libfoo.so.1.2.3"), "1.2.3");
    EXPECT_EQ(platform::versionFromFileName("libfoo.so.7"), "7");
    EXPECT_EQ(platform::versionFromFileName("libfoo.so"), "");
    // The numbers must run to the end of the name, so a backup copy does not pass as version
    // 1.2.3.
    EXPECT_EQ(platform::versionFromFileName("libfoo.so.1.2.3.bak"), "");

    // A file that cannot be loaded still tells its version through the name its link points to.
    QTemporaryDir dir;
    QFile real(dir.filePath("libvendor.so.4.5.6"));
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    // Plain text makes loading fail, which leaves only the name: libvendor.so links to
    // libvendor.so.4.5.6, giving 4.5.6.
    real.write("not an ELF file");
    real.close();
    ASSERT_TRUE(QFile::link(real.fileName(), dir.filePath("libvendor.so")));
    EXPECT_EQ(platform::libraryVersion(dir.filePath("libvendor.so")), "4.5.6");
    EXPECT_EQ(platform::libraryVersion("libvendor.so", dir.path()), "4.5.6") << "relative to the base folder";
    EXPECT_EQ(platform::libraryVersion(dir.filePath("missing.so")), "");
    EXPECT_EQ(platform::libraryVersion(""), "");
}

TEST_F(SoftHsmEnv, ModuleReportsItsVersion)
{
    const QString v = platform::libraryVersion(module);
    EXPECT_TRUE(QRegularExpression("^2\\.\\d+$").match(v).hasMatch()) << v.toStdString();
}

TEST_F(SoftHsmEnv, ModuleInUseStaysInitialised)
{
    // Loading the same file again gives the same module with the same state, so this test and
    // libraryVersion share one initialisation. If the version query finalised a module it had not
    // initialised itself, it would end this session too.
    void *h = dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(h, "C_GetFunctionList"));
    ASSERT_NE(getList, nullptr);
    CK_FUNCTION_LIST_PTR fn = nullptr;
    ASSERT_EQ(getList(&fn), CKR_OK);
    ASSERT_EQ(fn->C_Initialize(nullptr), CKR_OK);

    EXPECT_FALSE(platform::libraryVersion(module).isEmpty());

    // The module is still initialised for its first user.
    CK_ULONG count = 0;
    // Would answer CKR_CRYPTOKI_NOT_INITIALIZED if the query had finalised the module.
    EXPECT_EQ(fn->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(fn->C_Finalize(nullptr), CKR_OK);
}
