// PINs through the SKF library: one retry counter with the PKCS#11 module, PIN change and
// information, and the remote unblock with right and wrong responses.
#include "SkfFixture.h"
#include "store/KeyFile.h"

#include <gtest/gtest.h>

namespace simtoken::skftest {
namespace {

// The simulated key's real PKCS#11 module, loaded as a program would load it.
CK_FUNCTION_LIST_PTR pkcs11()
{
    return test::LoadedModule::get().f;
}

class SkfPinTest : public SkfTest
{
protected:
    void SetUp() override
    {
        SkfTest::SetUp();
        createKey(kSerial, Model::Plain, 3);
        app = openApp(connect(kSerial));
    }

    static constexpr const char *kSerial = "SIMPIN";
    HAPPLICATION app = nullptr;
};

TEST_F(SkfPinTest, VerifyPinSharesTheRetryCounterWithPkcs11)
{
    CK_FUNCTION_LIST_PTR f = pkcs11();
    ASSERT_NE(f, nullptr) << dlerror();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_ULONG n = 1;
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
    ASSERT_EQ(n, 1u);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    auto p11Login = [&](std::string pin) {
        return f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    };

    // One wrong PIN on each side: the SKF side sees both.
    EXPECT_EQ(p11Login("00000000"), CKR_PIN_INCORRECT);
    ULONG retries = 0;
    EXPECT_EQ(verifyPin(app, "11111111", &retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 1u);
    // The right PIN through SKF restores the counter for both.
    EXPECT_EQ(verifyPin(app, kUserPin, &retries), SAR_OK);
    EXPECT_EQ(retries, 3u);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_FALSE(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED));

    // Lock it through SKF; PKCS#11 refuses even the right PIN.
    EXPECT_EQ(verifyPin(app, "22222222", &retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(p11Login("33333333"), CKR_PIN_INCORRECT);
    EXPECT_EQ(verifyPin(app, "44444444", &retries), static_cast<ULONG>(SAR_PIN_LOCKED));
    EXPECT_EQ(retries, 0u);
    EXPECT_EQ(p11Login(kUserPin), CKR_PIN_LOCKED);
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(verifyPin(app, kUserPin, &retries), static_cast<ULONG>(SAR_PIN_LOCKED));
    f->C_Finalize(nullptr);
}

TEST_F(SkfPinTest, ChangesThePinAndReportsItsState)
{
    ULONG max = 0, remaining = 0, retries = 0;
    BOOL isDefault = -1;
    // The default-PIN flag goes with the user PIN's first change.
    ASSERT_EQ(store->update(kSerial,
                            [](KeyRecord &k) {
                                k.defaultPin = true;
                                return Status::Ok;
                            }),
              Status::Ok);
    ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(max, 3u);
    EXPECT_EQ(remaining, 3u);
    EXPECT_EQ(isDefault, TRUE);

    char oldPin[] = "12345678", newPin[] = "87654321", shortPin[] = "123", wrong[] = "00000000";
    EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, oldPin, shortPin, &retries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, wrong, newPin, &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, oldPin, newPin, &retries), SAR_OK);
    ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(remaining, 3u);
    EXPECT_EQ(isDefault, FALSE);
    EXPECT_EQ(verifyPin(app, kUserPin), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(verifyPin(app, newPin), SAR_OK);
    // The administrator PIN is the SO PIN.
    EXPECT_EQ(verifyPin(app, kSoPin, &retries, ADMIN_TYPE), SAR_OK);
}

TEST_F(SkfPinTest, RemoteUnblockWithWrongThenRightResponse)
{
    ULONG retries = 0;
    for (int i = 0; i < 3; ++i)
        verifyPin(app, "00000000", &retries);
    ASSERT_EQ(record(kSerial).userPin.remaining, 0u);
    const std::uint32_t unblockMax = record(kSerial).unblock.maxRetries;

    // A wrong response counts a failure and uses the request up.
    BYTE request[8] = {};
    ASSERT_EQ(SKF_GenRemoteUnblockRequest(app, request, sizeof request), SAR_OK);
    const Bytes firstRequest(request, request + 8);
    const Bytes right = unblockResponse(record(kSerial).unblock.key, firstRequest);
    Bytes wrong = right;
    wrong[0] ^= 0x01;
    EXPECT_EQ(SKF_RemoteUnblockPIN(app, wrong.data(), static_cast<ULONG>(wrong.size()), &retries),
              SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, unblockMax - 1);
    EXPECT_EQ(SKF_RemoteUnblockPIN(app, right.data(), static_cast<ULONG>(right.size()), &retries),
              SAR_NOTINITIALIZEERR);
    EXPECT_EQ(verifyPin(app, kUserPin), static_cast<ULONG>(SAR_PIN_LOCKED));

    // A new request, answered by the help desk (`simtoken unblock-response`), typed back with a
    // line break that reaches the key as a zero byte after the response.
    ASSERT_EQ(SKF_GenRemoteUnblockRequest(app, request, sizeof request), SAR_OK);
    EXPECT_NE(Bytes(request, request + 8), firstRequest);
    QString out;
    ASSERT_EQ(
        runSimtoken({"unblock-response", kSerial, QString::fromStdString(toHex(Bytes(request, request + 8)))},
                    &out),
        0);
    Bytes response;
    ASSERT_TRUE(fromHex(out.trimmed().toStdString(), response));
    ASSERT_EQ(response.size(), 16u);
    response.push_back(0);
    EXPECT_EQ(SKF_RemoteUnblockPIN(app, response.data(), static_cast<ULONG>(response.size()), &retries),
              SAR_OK);
    EXPECT_EQ(retries, 3u);
    EXPECT_EQ(record(kSerial).unblock.remaining, unblockMax);
    EXPECT_EQ(verifyPin(app, kUserPin, &retries), SAR_OK);
    EXPECT_EQ(retries, 3u);
}

TEST_F(SkfPinTest, RemoteUnblockRefusedWhenItsAttemptsAreUsedUp)
{
    ASSERT_EQ(store->update(kSerial,
                            [](KeyRecord &k) {
                                k.unblock.remaining = 1;
                                return Status::Ok;
                            }),
              Status::Ok);
    BYTE request[8];
    ASSERT_EQ(SKF_GenRemoteUnblockRequest(app, request, sizeof request), SAR_OK);
    BYTE nonsense[16] = {};
    ULONG retries = 9;
    EXPECT_EQ(SKF_RemoteUnblockPIN(app, nonsense, sizeof nonsense, &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(retries, 0u);
    EXPECT_EQ(SKF_GenRemoteUnblockRequest(app, request, sizeof request), SAR_PIN_LOCKED);
}

} // namespace
} // namespace simtoken::skftest
