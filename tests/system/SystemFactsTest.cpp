/*
 * Checks how the os-release text is parsed, how the system name is composed from it, and the form
 * of the program's version. Parsing and composing run on fixed inputs. One test asks the real
 * machine and therefore expects only a non-empty name and a word size of 32 or 64.
 */
#include "SystemFacts.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using platform::OsRelease;

// An input text and the three fields expected from it. An empty string stands for a field the text
// does not supply.
struct OsReleaseCase
{
    const char *text;
    const char *name;
    const char *version;
    const char *pretty;
};

class OsReleaseParse : public ::testing::TestWithParam<OsReleaseCase>
{
};

TEST_P(OsReleaseParse, ReadsFields)
{
    const auto &c = GetParam();
    const OsRelease r = platform::parseOsRelease(QByteArray(c.text));
    EXPECT_EQ(r.name, QString::fromUtf8(c.name));
    EXPECT_EQ(r.version, QString::fromUtf8(c.version));
    EXPECT_EQ(r.prettyName, QString::fromUtf8(c.pretty));
}

// In the first case both version keys are present and VERSION wins over VERSION_ID. Comments,
// blank lines, lines without "=" and lines without a key are skipped without losing the fields
// around them. A carriage return before the line end must not become part of the value.
INSTANTIATE_TEST_SUITE_P(
    Files, OsReleaseParse,
    ::testing::Values(
        OsReleaseCase{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                      "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
                      "Debian GNU/Linux", "12 (bookworm)", "Debian GNU/Linux 12 (bookworm)"},
        // VERSION missing: VERSION_ID stands in; single quotes and escapes are undone.
        OsReleaseCase{"NAME='Arch Linux'\nVERSION_ID=20240101\n", "Arch Linux", "20240101", ""},
        OsReleaseCase{"# comment\n\nNAME=\"A \\\"quoted\\\" OS\"\nbroken line\n=novalue\n", "A \"quoted\" OS",
                      "", ""},
        OsReleaseCase{"NAME=统信UOS\r\nVERSION=\"20\"\r\n", "统信UOS", "20", ""},
        OsReleaseCase{"", "", "", ""}));

TEST(OperatingSystemName, ComposesNameVersionAndWordSize)
{
    // The pretty name "x" is ignored here because a name is given; it is used only when the name
    // is empty, as in the third check.
    EXPECT_EQ(platform::operatingSystemName({"Debian GNU/Linux", "12 (bookworm)", "x"}, 64),
              "Debian GNU/Linux 12 (bookworm) (64-bit)");
    EXPECT_EQ(platform::operatingSystemName({"Ubuntu", "", ""}, 32), "Ubuntu (32-bit)");
    EXPECT_EQ(platform::operatingSystemName({"", "", "Some Linux 1"}, 64), "Some Linux 1 (64-bit)");
    // Without any os-release information there is no word-size suffix.
    EXPECT_EQ(platform::operatingSystemName({}, 64), "Linux ?");
}

TEST(OperatingSystemName, ThisMachineHasANameAndWordSize)
{
    const QString name = platform::operatingSystemName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_TRUE(platform::systemWordSize() == 32 || platform::systemWordSize() == 64);
}

TEST(ProgramFileVersion, IsFourNumbers)
{
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(platform::programFileVersion())
                    .hasMatch())
        << platform::programFileVersion().toStdString();
    // The build's version string may have fewer than four numbers, so only the start is compared.
    EXPECT_TRUE(platform::programFileVersion().startsWith(QStringLiteral(TOKEN_VERSION_STRING)));
}
