// The login belongs to the plugged key: a login through the PKCS#11 module (PIN or finger) is a
// login for the SKF library in the same process and the reverse, and pulling the key ends it.
#include "SkfFixture.h"

#include <gtest/gtest.h>

namespace simtoken::skftest {
namespace {

class SharedLoginTest : public SkfTest
{
protected:
    void SetUp() override
    {
        SkfTest::SetUp();
        f = test::LoadedModule::get().f;
        ASSERT_NE(f, nullptr) << dlerror();
        createKey(kSerial, Model::Fingerprint);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_ULONG n = 1;
        ASSERT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
        ASSERT_EQ(n, 1u);
        dev = connect(kSerial);
        app = openApp(dev);
    }

    void TearDown() override
    {
        if (f)
            f->C_Finalize(nullptr);
        SkfTest::TearDown();
    }

    CK_SESSION_HANDLE openSession()
    {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        return h;
    }

    CK_RV p11Login(CK_SESSION_HANDLE h, std::string pin, CK_USER_TYPE type = CKU_USER)
    {
        return f->C_Login(h, type, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    }

    CK_STATE state(CK_SESSION_HANDLE h)
    {
        CK_SESSION_INFO info{};
        EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_OK);
        return info.state;
    }

    // Whether the SKF side counts the user as logged in: deleting a finger that is not enrolled
    // needs the user's login and changes nothing.
    bool skfUserLoggedIn(HAPPLICATION a)
    {
        const ULONG rv = SKF_DeleteFinger(a, USER_TYPE, 9);
        EXPECT_TRUE(rv == SAR_USER_NOT_LOGGED_IN || rv == SAR_FINGER_NOT_ENROLLED) << std::hex << rv;
        return rv == SAR_FINGER_NOT_ENROLLED;
    }

    static constexpr const char *kSerial = "SIMSHARED";
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SLOT_ID slot = 0;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
};

TEST_F(SharedLoginTest, Pkcs11LoginWithPinOrFingerIsAnSkfLogin)
{
    const CK_SESSION_HANDLE h = openSession();
    EXPECT_FALSE(skfUserLoggedIn(app));
    ASSERT_EQ(p11Login(h, kUserPin), CKR_OK);
    EXPECT_TRUE(skfUserLoggedIn(app));
    // The enrolment a fingerprint page starts after the login.
    EXPECT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 5), SAR_OK);
    ASSERT_EQ(f->C_Logout(h), CKR_OK);
    EXPECT_FALSE(skfUserLoggedIn(app));

    // The key's own sensor in place of the PIN (protected authentication path).
    present(kSerial, SensorKind::Finger, 2);
    ASSERT_EQ(f->C_Login(h, CKU_USER, nullptr, 0), CKR_OK);
    EXPECT_TRUE(skfUserLoggedIn(app));
    EXPECT_EQ(SKF_DeleteFinger(app, USER_TYPE, 1), SAR_OK);

    // Closing the module's last session logs the key out, for both sides.
    ASSERT_EQ(f->C_CloseSession(h), CKR_OK);
    EXPECT_FALSE(skfUserLoggedIn(app));
}

TEST_F(SharedLoginTest, SkfLoginAndLogoutAreSeenByPkcs11)
{
    const CK_SESSION_HANDLE h = openSession();
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    EXPECT_EQ(state(h), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(p11Login(h, kUserPin), CKR_USER_ALREADY_LOGGED_IN);
    ASSERT_EQ(SKF_ClearSecureState(app), SAR_OK);
    EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);

    // The SKF administrator is the PKCS#11 security officer.
    ASSERT_EQ(verifyPin(app, kSoPin, nullptr, ADMIN_TYPE), SAR_OK);
    EXPECT_EQ(state(h), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(p11Login(h, kUserPin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    ASSERT_EQ(f->C_Logout(h), CKR_OK);
    EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);

    // A wrong PIN through SKF ends the login on both sides.
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    EXPECT_EQ(verifyPin(app, "00000000"), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);

    // An SKF login made while the module holds no session survives the module's end.
    ASSERT_EQ(f->C_CloseSession(h), CKR_OK);
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_TRUE(skfUserLoggedIn(app));
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

TEST_F(SharedLoginTest, PullingTheKeyEndsTheLoginOnBothSides)
{
    const CK_SESSION_HANDLE h = openSession();
    ASSERT_EQ(p11Login(h, kUserPin), CKR_OK);
    ASSERT_TRUE(skfUserLoggedIn(app));

    ASSERT_EQ(store->unplug(kSerial), Status::Ok);
    ASSERT_EQ(store->plug(kSerial), Status::Ok);
    // Old handles of both sides are dead; new ones start logged out.
    EXPECT_EQ(SKF_DeleteFinger(app, USER_TYPE, 9), SAR_DEVICE_REMOVED);
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_DEVICE_REMOVED);
    HAPPLICATION again = openApp(connect(kSerial));
    EXPECT_FALSE(skfUserLoggedIn(again));
    CK_ULONG n = 1;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
    const CK_SESSION_HANDLE fresh = openSession();
    EXPECT_EQ(state(fresh), CKS_RW_PUBLIC_SESSION);

    // Logged in on the new plugging through SKF: the PKCS#11 side agrees.
    ASSERT_EQ(verifyPin(again, kUserPin), SAR_OK);
    EXPECT_EQ(state(fresh), CKS_RW_USER_FUNCTIONS);
}

} // namespace
} // namespace simtoken::skftest
