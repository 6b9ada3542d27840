// TFingerVerifyForm: logs in to a key with a finger. The login goes through the token library
// with an empty PIN (the key's own sensor takes the place of the PIN); the opener reads Result()
// (0 = logged in).
#pragma once

#include "FingerDialog.h"

#include <memory>
#include <thread>

class TokenGatewayApi;

namespace manager {

class TFingerVerifyForm : public TFingerDialog
{
    Q_OBJECT

public:
    TFingerVerifyForm(FingerSensorApi &sensor, TokenGatewayApi &gateway, const TFingerPictures &pictures,
                      int keyIndex, HAPPLICATION application, ULONG userType, QWidget *parent = nullptr);
    ~TFingerVerifyForm() override;

    int32_t Result() const { return result_; }

protected:
    void Run() override;

private:
    TokenGatewayApi &gateway_;
    int keyIndex_;
    int32_t result_ = -1;
    QLabel *Label1 = nullptr;
    std::thread login_;
};

} // namespace manager
