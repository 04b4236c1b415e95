// `SessionIdentity`: who this browser session is, made once from the session token and the bound
// port: the token in every path, and the Host and Origin a request must name. The guard is built
// from it and the start prints the page's address from it.
//
// Immutable after construction; any thread reads it without a lock. The token is never logged
// and never part of an error text.
#pragma once

#include <cstdint>
#include <string>

#include "web/http/auth.hpp"

namespace kesa::web {

class SessionIdentity {
 public:
  SessionIdentity(std::string token, std::uint16_t port);

  const std::string& token() const { return guard_.token; }    // 43 characters
  const std::string& host() const { return guard_.host; }      // "127.0.0.1:{port}"
  const std::string& origin() const { return guard_.origin; }  // "http://" + host
  // What the request guard holds every request to.
  const GuardInputs& guard_inputs() const { return guard_; }
  // The page's address, "http://127.0.0.1:{port}/s/{token}/".
  std::string page_url() const;

 private:
  GuardInputs guard_;
};

}  // namespace kesa::web
