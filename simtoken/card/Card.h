// What a plugged key keeps while it stays plugged in: its security state (who is logged in).
// On a real key that state lives in the key, so a login through the PKCS#11 module is a login
// for the SKF library in the same process and the reverse. The two libraries reach one shared
// table through the small library libsimtoken-card.so that both link, which the dynamic loader
// maps once per process.
//
// A state belongs to one plugging of the key (PlugId): a key pulled out, or pulled and plugged in
// again, is logged out.
#pragma once

#include "store/KeyStore.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" {
// The exported functions of libsimtoken-card.so. `key` names the key (store folder and serial);
// a state kept for another plugging than the one given reads as 0 (nobody logged in).
int simtoken_card_login(const char *key, std::uint64_t device, std::uint64_t inode, std::int64_t changeNs);
void simtoken_card_set_login(const char *key, std::uint64_t device, std::uint64_t inode,
                             std::int64_t changeNs, int login);
}

namespace simtoken::card {

enum class Login : int
{
    None = 0,
    User = 1,
    So = 2 // the SO of PKCS#11, the administrator of SKF
};

inline std::string cardKey(const std::filesystem::path &home, std::string_view serial)
{
    return home.string() + '\n' + std::string(serial);
}

// Who is logged in to this plugging of the key.
inline Login login(const std::filesystem::path &home, std::string_view serial, const PlugId &plug)
{
    const int v = simtoken_card_login(cardKey(home, serial).c_str(), plug.device, plug.inode, plug.changeNs);
    return v == 1 ? Login::User : v == 2 ? Login::So : Login::None;
}

inline void setLogin(const std::filesystem::path &home, std::string_view serial, const PlugId &plug,
                     Login login)
{
    simtoken_card_set_login(cardKey(home, serial).c_str(), plug.device, plug.inode, plug.changeNs,
                            static_cast<int>(login));
}

} // namespace simtoken::card
