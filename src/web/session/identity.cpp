#include "web/session/identity.hpp"

#include <utility>

namespace kesa::web {

SessionIdentity::SessionIdentity(std::string token, std::uint16_t port) {
  guard_.host = "127.0.0.1:" + std::to_string(port);
  guard_.origin = "http://" + guard_.host;
  guard_.token = std::move(token);
}

std::string SessionIdentity::page_url() const { return guard_.origin + "/s/" + guard_.token + "/"; }

}  // namespace kesa::web
