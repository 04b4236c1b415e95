// Unit: identity (`SessionIdentity`).
#include "web/session/identity.hpp"

#include <gtest/gtest.h>

#include <string>

#include "web/http/auth.hpp"

namespace kesa::web {
namespace {

TEST(SessionIdentity, HostOriginAndAddressAreMadeFromThePortAndToken) {
  const std::string token(43, 'k');
  const SessionIdentity identity(token, 49152);
  EXPECT_EQ(identity.token(), token);
  EXPECT_EQ(identity.host(), "127.0.0.1:49152");
  EXPECT_EQ(identity.origin(), "http://127.0.0.1:49152");
  EXPECT_EQ(identity.page_url(), "http://127.0.0.1:49152/s/" + token + "/");
  EXPECT_EQ(identity.guard_inputs().host, identity.host());
  EXPECT_EQ(identity.guard_inputs().origin, identity.origin());
  EXPECT_EQ(identity.guard_inputs().token, token);
}

// The guard built from the identity lets the session's own page through and holds another
// port's page to its Host.
TEST(SessionIdentity, TheGuardAdmitsOnlyThisSessionsOwnHost) {
  const SessionIdentity identity(std::string(43, 'k'), 8080);
  const SessionIdentity other(std::string(43, 'k'), 8081);
  HttpRequest request;
  request.method = "GET";
  request.path = "/s/" + identity.token() + "/api/v1/meta";
  request.headers.push_back({"host", identity.host()});
  EXPECT_FALSE(check_request(identity.guard_inputs(), request).has_value());
  const auto refused = check_request(other.guard_inputs(), request);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 403);
}

}  // namespace
}  // namespace kesa::web
