// DER encoding of an OpenSSL object through its i2d_ function (the first call measures, the
// second writes). Empty when the object cannot be encoded.
#pragma once

#include "store/KeyStore.h"

namespace simtoken {

template <typename T, typename F> Bytes toDer(T *object, F i2d)
{
    const int len = i2d(object, nullptr);
    if (len <= 0)
        return {};
    Bytes out(static_cast<std::size_t>(len));
    unsigned char *p = out.data();
    i2d(object, &p);
    return out;
}

} // namespace simtoken
