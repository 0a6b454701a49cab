#include "orvel-node/jetstream/server_login.h"

#include <gtest/gtest.h>

namespace orvel::node::jetstream {
namespace {

TEST(Printable, EveryUrlLosesItsUserInformationAndNothingElse) {
  struct Case {
    const char* url;
    const char* printed;
  } cases[] = {
      {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
      {"nats://node-a:s3cret@127.0.0.1:4222", "nats://127.0.0.1:4222"},
      {"tls://token@host:4222", "tls://host:4222"},
      {"nats://u:p@ss@host:4222", "nats://host:4222"},  // a password holding '@'
      {"nats://a:x@h1:1, nats://b:y@h2:2,nats://h3:3", "nats://h1:1,nats://h2:2,nats://h3:3"},
      {"host:4222", "host:4222"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.url), c.printed) << c.url;
}

ServerLogin L(std::string url, std::string creds = "", std::string ca = "", std::string user = "",
              std::string password = "") {
  return {std::move(url), std::move(creds), std::move(ca), std::move(user), std::move(password), ""};
}

TEST(CheckLogin, RefusesWhatCannotLogIn) {
  struct Case {
    ServerLogin login;
    const char* error;
  } cases[] = {
      {L(""), "no NATS address given"},
      {L("http://u:secret@h:1"), "the NATS address \"http://h:1\" is not nats://host:port or tls://host:port"},
      {L("nats://h:1", "", "", "node-a"), "a NATS user needs its password file, and a password file its user"},
      {L("nats://h:1", "", "", "", "/dev/null"),
       "a NATS user needs its password file, and a password file its user"},
      {L("nats://h:1", "/dev/null", "", "a", "/dev/null"),
       "a NATS user with a password, or a credentials file: not both"},
      {L("nats://h:1", "", "/nonexistent/ca.pem"),
       "the file /nonexistent/ca.pem cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckLogin(c.login).text(), c.error) << c.login.Url;
  EXPECT_FALSE(CheckLogin(L("nats://h:1,tls://h:2")));
}

}  // namespace
}  // namespace orvel::node::jetstream
