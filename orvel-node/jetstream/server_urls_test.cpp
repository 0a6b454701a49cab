#include "orvel-node/jetstream/server_urls.h"

#include <gtest/gtest.h>

namespace orvel::node::jetstream {
namespace {

TEST(ServerUrls, SplitsAtCommasAndDropsBlanksAndEmptyEntries) {
  struct Case {
    const char* urls;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"nats://a:1", {"nats://a:1"}},
           {"nats://a:1,nats://b:2", {"nats://a:1", "nats://b:2"}},
           {" nats://a:1 , tls://u:p@b:2 ,", {"nats://a:1", "tls://u:p@b:2"}},
           {"", {}},
       }) {
    EXPECT_EQ(SplitServerUrls(c.urls), c.want) << c.urls;
  }
}

// The fault this mends: libnats handed "a,b" as one URL finds no server.
TEST(ServerUrls, SeveralUrlsBecomeAListOfServersLibnatsTakes) {
  natsOptions* o = nullptr;
  ASSERT_EQ(natsOptions_Create(&o), NATS_OK);
  EXPECT_EQ(SetServerUrls(o, "nats://127.0.0.1:1,nats://127.0.0.1:2"), NATS_OK);
  EXPECT_EQ(SetServerUrls(o, "nats://127.0.0.1:1"), NATS_OK);
  natsOptions_Destroy(o);
}

}  // namespace
}  // namespace orvel::node::jetstream
