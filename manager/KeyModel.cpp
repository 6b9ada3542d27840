#include "KeyModel.h"

#include "common/gateway/TokenGatewayApi.h"

#include <algorithm>

namespace manager {

void TKeyModel::Clear()
{
    records_.clear();
    current_ = 0;
    fingerCapable_ = false;
    fingerVein_ = false;
    // The cached PIN belongs to a login that a search ends.
    cachedPin_.Wipe();
}

TKeyModel::SearchResult TKeyModel::Search(TokenGatewayApi &gateway)
{
    Clear();
    SearchResult result;
    int32_t count = 0;
    const int32_t found = gateway.FindKeys(count);
    count = std::clamp<int32_t>(count, 0, kMaxKeys);
    if (count == 0) {
        result.rtn = found != 0 ? found : TokenGateway::NoKeyFound;
        return result;
    }
    // One key that does not answer (a failed connect, a damaged key) must not hide the others:
    // each key is read on its own and only the keys that answered are listed.
    for (int32_t slot = 0; slot < count; ++slot) {
        TKeyRecord record;
        record.slot = slot;
        const int32_t rtn = gateway.token_get_info_ex(slot, record.info);
        if (rtn != 0) {
            if (result.unread++ == 0)
                result.rtn = rtn;
            continue;
        }
        record.loginState = LoginPresent;
        records_.push_back(std::move(record));
    }
    return result;
}

void TKeyModel::SetFingerCapability(bool fingerprint, bool fingerVein)
{
    fingerCapable_ = fingerprint;
    fingerVein_ = fingerVein;
    for (TKeyRecord &record : records_) {
        record.fingerCapable = fingerprint;
        record.fingerVein = fingerVein;
    }
}

} // namespace manager
