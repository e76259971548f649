/*
 * Counts places in use overall and per user, with each successful take() matched by one
 * give_back().
 */
#include "client_slots.h"

namespace tirn::service {

bool ClientSlots::take(const std::string& user) {
    if (used_ >= total_) return false;
    auto it = by_user_.find(user);
    if (it != by_user_.end() && it->second >= per_user_) return false;
    ++by_user_[user];
    ++used_;
    return true;
}

void ClientSlots::give_back(const std::string& user) {
    auto it = by_user_.find(user);
    if (it == by_user_.end()) return;
    // Dropping the entry at zero keeps only users who hold places.
    if (--it->second == 0) by_user_.erase(it);
    --used_;
}

}  // namespace tirn::service
