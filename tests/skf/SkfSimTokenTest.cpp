// The SKF binding against the simulated key's SKF library (added when that library exists).
#include "SkfBinding.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(SkfSimTokenTest, LibraryPresent)
{
    if (!QFile::exists(QStringLiteral(TOKEN_BIN_DIR "/libsimtoken-skf.so")))
        GTEST_SKIP() << "libsimtoken-skf.so not built";
    TSkfBinding skf;
    EXPECT_TRUE(skf.Load(QStringLiteral(TOKEN_BIN_DIR "/libsimtoken-skf.so")));
}

} // namespace
