/*
 * Checks how environment variables and caller options become a database folder and a record
 * folder, and which folders get created on disk. The table-driven test points HOME at a temporary
 * folder or a deliberately unusable value, resolves once and compares the paths with the row's
 * patterns. Its guards must outlive the ResolveLocation call, because the environment is shared by
 * the whole process. The last test resolves the default location first and then creates it.
 */
#include "StoreLocation.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

using namespace certstore;

namespace {

// Sets or clears an environment variable for the lifetime of the guard.
class EnvGuard
{
public:
    // setenv copies the value, so a caller may pass the c_str() of a temporary. The name is kept
    // as a bare pointer and must outlive the guard, as a string literal does.
    EnvGuard(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char *name_;
    // Holds no value when the variable was unset, which differs from set but empty; the destructor
    // restores either state.
    std::optional<std::string> old_;
};

struct LocationCase
{
    const char *name;
    const char *envDb;      // TOKEN_NSSDB, null: unset
    const char *explicitDb; // StoreOptions::database
    const char *home;       // "@" = the test's home folder, null: unset
    const char *xdgConfig;  // "@" = <home>/xdg, null: unset
    int32_t result;
    const char *dbDir;     // expected, "@" prefix = relative to the home folder
    const char *recordDir; // expected, "@" prefix = relative to the home folder
};

class StoreLocationTest : public ::testing::TestWithParam<LocationCase>
{
};

// With home /tmp/t, "@/.pki/nssdb" becomes "/tmp/t/.pki/nssdb"; a pattern without a leading @
// comes back as it is.
std::string expand(const char *pattern, const std::string &home)
{
    std::string s = pattern;
    return s.starts_with("@") ? home + s.substr(1) : s;
}

TEST_P(StoreLocationTest, ResolvesDatabaseAndRecord)
{
    const LocationCase &c = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string home = tmp.path().toStdString();
    const std::string xdg = home + "/xdg";
    EnvGuard h("HOME", c.home ? expand(c.home, home).c_str() : nullptr);
    EnvGuard x("XDG_CONFIG_HOME", c.xdgConfig ? expand(c.xdgConfig, xdg).c_str() : nullptr);
    EnvGuard e("TOKEN_NSSDB", c.envDb);

    StoreOptions options;
    if (c.explicitDb)
        options.database = c.explicitDb;
    ResolvedLocation loc;
    ASSERT_EQ(ResolveLocation(options, loc), c.result);
    if (c.result != StoreOk)
        return;
    EXPECT_EQ(loc.databaseDir, expand(c.dbDir, home));
    EXPECT_EQ(loc.recordDir, expand(c.recordDir, home));
}

// An explicit option beats TOKEN_NSSDB, which beats HOME, and moving the database leaves the
// record in the config folder. The third row shows the clean-up of a path: sql:/tmp/elsewhere/db/
// loses its prefix and its trailing slash. Unacceptable paths give StoreBadArgument, an unusable
// home gives StoreNoLocation.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLocationTest,
    ::testing::Values(
        LocationCase{"DefaultFollowsHome", nullptr, nullptr, "@", nullptr, StoreOk, "@/.pki/nssdb",
                     "@/.config/TokenDesk"},
        LocationCase{"XdgConfigHoldsRecord", nullptr, nullptr, "@", "@", StoreOk, "@/.pki/nssdb",
                     "@/xdg/TokenDesk"},
        LocationCase{"EnvironmentMovesDatabase", "sql:/tmp/elsewhere/db/", nullptr, "@", nullptr, StoreOk,
                     "/tmp/elsewhere/db", "@/.config/TokenDesk"},
        LocationCase{"ExplicitBeatsEnvironment", "sql:/tmp/env", "/tmp/explicit", "@", nullptr, StoreOk,
                     "/tmp/explicit", "@/.config/TokenDesk"},
        LocationCase{"MissingHome", nullptr, nullptr, "/nonexistent/home/dir", nullptr, StoreNoLocation, "",
                     ""},
        LocationCase{"UnsetHome", nullptr, nullptr, nullptr, nullptr, StoreNoLocation, "", ""},
        LocationCase{"RelativePathRefused", "nssdb", nullptr, "@", nullptr, StoreBadArgument, "", ""},
        LocationCase{"LegacyFormatRefused", "dbm:/tmp/db", nullptr, "@", nullptr, StoreBadArgument, "", ""},
        LocationCase{"QuoteCannotEscapeSpec", "/tmp/a' flags=readOnly '", nullptr, "@", nullptr,
                     StoreBadArgument, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StoreLocationDirs, DefaultDatabaseFolderIsCreatedPrivateBelowExistingHomeOnly)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string home = tmp.path().toStdString();
    {
        EnvGuard h("HOME", home.c_str());
        EnvGuard e("TOKEN_NSSDB", nullptr);
        ResolvedLocation loc;
        ASSERT_EQ(ResolveLocation({}, loc), StoreOk);
        ASSERT_EQ(EnsureDatabaseDir(loc), StoreOk);
        EXPECT_TRUE(QDir(QString::fromStdString(home + "/.pki/nssdb")).exists());
        // 0x0077 covers Qt's group and other permission bits, so access for anyone but the owner
        // makes this nonzero.
        EXPECT_EQ(QFile::permissions(QString::fromStdString(home + "/.pki/nssdb")) & 0x0077, 0);
    }
    // An explicit location gets its last folder only: a missing parent is an error, not a tree.
    ResolvedLocation loc;
    loc.databaseDir = home + "/missing/parent/db";
    EXPECT_EQ(EnsureDatabaseDir(loc), StoreNoLocation);
    EXPECT_FALSE(QDir(QString::fromStdString(home + "/missing")).exists());
}

} // namespace
