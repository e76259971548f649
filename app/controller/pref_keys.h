// Every key of the preference store, with the value its readers assume when
// the key is absent. One table: writers and readers name keys only through it.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace tirn::pref {

template <typename T>
struct Key {
    const char* name;
    T fallback;
};

using OptText = std::optional<QString>;
using OptInt = std::optional<qint64>;

struct ListKey {
    const char* name;  // absent reads as an empty list
};

inline constexpr Key<OptText> bearer_token{"bearer_token", std::nullopt};  // "" = signed out
inline constexpr Key<OptText> cached_user{"cached_user", std::nullopt};
inline constexpr Key<bool> is_pin_set{"is_pin_set", false};
inline constexpr Key<bool> is_pin_enabled{"is_pin_enabled", false};
inline constexpr Key<bool> is_duress_pin_set{"is_duress_pin_set", false};
inline constexpr Key<bool> is_duress_pin_enabled{"is_duress_pin_enabled", false};
inline constexpr Key<OptText> pin_hash_local{"pin_hash_local", std::nullopt};
inline constexpr Key<OptText> duress_pin_hash_local{"duress_pin_hash_local", std::nullopt};
// Held in memory only (SkipPinWindow): a stored value is dropped at load and
// never written, so no restart can leave the PIN re-lock switched off.
inline constexpr const char* skip_pin_check = "skip_pin_check";
inline constexpr Key<bool> is_biometric_enabled{"is_biometric_enabled", false};
inline constexpr Key<bool> notification{"notification", true};
inline constexpr Key<bool> vpn_data_consent_given{"vpn_data_consent_given", false};
inline constexpr Key<OptText> privacy_policy{"privacy_policy", std::nullopt};
inline constexpr Key<OptText> terms_condition{"terms_condition", std::nullopt};
inline constexpr Key<OptText> contract_url{"contract_url", std::nullopt};
inline constexpr Key<OptText> faq_url{"faq_url", std::nullopt};
inline constexpr Key<std::optional<bool>> dark_mode{"dark_mode", std::nullopt};
inline constexpr Key<OptText> vpn_protocol{"vpn_protocol", std::nullopt};  // "auto" when absent
inline constexpr Key<OptText> win_active_protocol{"win_active_protocol", std::nullopt};
inline constexpr Key<bool> kill_switch{"kill_switch", false};
inline constexpr Key<bool> kill_switch_armed{"kill_switch_armed", false};
inline constexpr Key<bool> kill_switch_blocking{"kill_switch_blocking", false};
inline constexpr Key<OptText> selected_server{"selected_server", std::nullopt};
inline constexpr Key<bool> auto_connect{"auto_connect", false};
inline constexpr Key<bool> save_last_server{"save_last_server", true};
inline constexpr Key<OptInt> vpnConnectedStartTime{"vpnConnectedStartTime", std::nullopt};
// The backend's id for the running connection, kept so that a later run of
// the app (or another `tirnvpn` call) can report its end.
inline constexpr Key<OptInt> connection_id{"connection_id", std::nullopt};
inline constexpr Key<bool> multi_hop{"multi_hop", false};
inline constexpr ListKey multi_hop_servers{"multi_hop_servers"};
inline constexpr Key<bool> rotating_vpn{"rotating_vpn", false};
inline constexpr Key<qint64> rotating_vpn_interval{"rotating_vpn_interval", 10};
inline constexpr Key<OptInt> nextRotationTime{"nextRotationTime", std::nullopt};
inline constexpr Key<OptText> ikev2_ca_cert{"ikev2_ca_cert", std::nullopt};
inline constexpr Key<OptInt> ikev2_ca_cert_fetched_at{"ikev2_ca_cert_fetched_at", std::nullopt};
// Wrong PINs entered at the PIN lock since the last unlock; counted before
// each check, so a restart (or a kill mid-check) never resets the limit.
inline constexpr Key<qint64> pin_failed_attempts{"pin_failed_attempts", 0};
// An account deletion asked for by the duress PIN that the backend has not
// confirmed yet: JSON text {"token", "duress_pin"}, sent when it answers.
inline constexpr Key<OptText> pending_account_deletion{"pending_account_deletion", std::nullopt};

// Keys this system never writes; sign-out removes them all the same.
inline constexpr const char* user_name = "user_name";
inline constexpr const char* user_email = "user_email";
inline constexpr const char* user_id = "user_id";
inline constexpr const char* login_mode = "login_mode";
inline constexpr const char* user_pin = "user_pin";
inline constexpr const char* duress_pin = "duress_pin";

// Values sealed for the user at rest: the token, the records that carry
// VPN passwords or WireGuard private keys, the PIN hashes and a queued
// account deletion (which carries a token and the duress PIN).
inline constexpr std::array<const char*, 6> kSealedKeys = {
    bearer_token.name,   selected_server.name,       cached_user.name,
    pin_hash_local.name, duress_pin_hash_local.name, pending_account_deletion.name};

// Keys that are never kept in the file.
inline constexpr std::array<const char*, 1> kNeverStored = {skip_pin_check};

// Removed on sign-out, in this order (the token is set to "" first); the
// failed-PIN count goes with the PIN it counted against.
inline constexpr std::array<const char*, 14> kSignOutRemovals = {cached_user.name,
                                                                 user_name,
                                                                 user_email,
                                                                 user_id,
                                                                 login_mode,
                                                                 user_pin,
                                                                 is_pin_set.name,
                                                                 is_pin_enabled.name,
                                                                 duress_pin,
                                                                 is_duress_pin_set.name,
                                                                 is_duress_pin_enabled.name,
                                                                 pin_hash_local.name,
                                                                 duress_pin_hash_local.name,
                                                                 pin_failed_attempts.name};

}  // namespace tirn::pref
