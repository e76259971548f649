// Places for pipe clients being served: a total and a per-user limit, so one
// user's idle connections can never take every place and turn another user's
// request away. Not synchronised: the pipe server's lock guards it.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace tirn::service {

class ClientSlots {
  public:
    ClientSlots(size_t total, size_t per_user) : total_(total), per_user_(per_user) {}

    // Takes a place for a client of `user`; false when all places are taken
    // or the user already holds their share.
    bool take(const std::string& user);
    // Gives back a place `user` took.
    void give_back(const std::string& user);

    size_t total() const { return total_; }
    size_t per_user() const { return per_user_; }

  private:
    const size_t total_;
    const size_t per_user_;
    size_t used_ = 0;
    std::map<std::string, size_t> by_user_;
};

}  // namespace tirn::service
