// Set-up of the PKCS#11 module tests: a private store folder and the real module, initialised
// and finalised by every test.
#pragma once

#include "SimKeyTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace simtoken::test {

// Gives a test its own empty key store in a temporary folder and starts the real module on that
// folder. SetUp sets SIMTOKEN_HOME before C_Initialize, so the store object and the module work on
// the same key files: a test changes keys through store and watches the effect through f. Helpers
// such as open and find check return codes with EXPECT, so a failing call is reported while the
// test goes on with a zero handle or an empty list.
class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        qputenv("SIMTOKEN_HOME", home_.path().toUtf8());
        m_ = &LoadedModule::get();
        ASSERT_NE(m_->f, nullptr) << dlerror();
        f = m_->f;
        store = std::make_unique<KeyStore>(home_.path().toStdString());
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    }

    void TearDown() override
    {
        // f is still null when SetUp stopped at an early ASSERT, and TearDown runs even then. The
        // result goes unchecked, so a test may finalise the module itself.
        if (f)
            f->C_Finalize(nullptr);
    }

    // A key made through the store (no certificates): fast set-up for PIN and plug tests.
    void createKey(const std::string &serial, Model model = Model::Plain, std::uint32_t retries = 3,
                   bool defaultPin = false)
    {
        KeyRecord k = testKeyRecord(serial, model, retries);
        k.defaultPin = defaultPin;
        ASSERT_EQ(store->create(k), Status::Ok);
        ASSERT_EQ(store->plug(serial), Status::Ok);
    }

    std::vector<CK_SLOT_ID> slotList()
    {
        // A null list asks for the count, then the buffer is filled. The resize below follows the
        // second count, which can be lower if a key went away in between.
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
        std::vector<CK_SLOT_ID> list(n);
        if (n) {
            EXPECT_EQ(f->C_GetSlotList(CK_TRUE, list.data(), &n), CKR_OK);
        }
        list.resize(n);
        return list;
    }

    CK_SLOT_ID onlySlot()
    {
        auto list = slotList();
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? 0 : list[0];
    }

    CK_SESSION_HANDLE open(CK_SLOT_ID slot, bool rw = true)
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(
            f->C_OpenSession(slot, CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0), nullptr, nullptr, &h),
            CKR_OK);
        return h;
    }

    CK_RV login(CK_SESSION_HANDLE h, const std::string &pin, CK_USER_TYPE user = CKU_USER)
    {
        // The code is returned unchecked, since many callers expect a refusal.
        return f->C_Login(h, user, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data())),
                          pin.size());
    }

    CK_FLAGS tokenFlags(CK_SLOT_ID slot)
    {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        return info.flags;
    }

    // The objects matching a template, in one search of up to 64 handles.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> tmpl)
    {
        EXPECT_EQ(f->C_FindObjectsInit(h, tmpl.data(), tmpl.size()), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> out(64);
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_FindObjects(h, out.data(), out.size(), &n), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
        out.resize(n);
        return out;
    }

    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls)
    {
        // cls is a parameter held by value, so its address stays good for the whole search.
        return find(h, {{CKA_CLASS, &cls, sizeof cls}});
    }

    QTemporaryDir home_;
    LoadedModule *m_ = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    std::unique_ptr<KeyStore> store;
};

} // namespace simtoken::test
