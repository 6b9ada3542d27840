// The fixture of tests that work on an NSS database of their own: a private temporary folder
// (base) with the places of the user's database (db, base/nssdb) and of the registration record
// (rec, base/record). Neither exists yet: the store under test, or the test, makes them.
#pragma once

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

class TempNssDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        base = tmp.path().toStdString();
        db = base + "/nssdb";
        rec = base + "/record";
    }

    QTemporaryDir tmp;
    std::string base, db, rec;
};
