// The motion of a delivery from its want and its have.
#include "sdk/delivery/motion.h"

#include <gtest/gtest.h>

namespace orvel::delivery {
namespace {

// Runs a table of wants and haves through MotionOf and compares the whole Motion, then Ended() on
// its own. The builders below default to kFp1 and kD1, so a have built with kFp1 matches the want
// unless its row passes another composition. kFp0 stands for a node still on another fingerprint.
const std::string kFp1 = "src2:" + std::string(64, 'a');
const std::string kFp0 = "src2:" + std::string(64, '0');
const std::string kD1 = "sha256:" + std::string(64, '1');
const std::string kD2 = "sha256:" + std::string(64, '2');

// An empty fp gives the want that MotionOf answers with an empty Motion, as if nothing were
// wanted.
Want want(const std::string& fp = kFp1) {
  Want w;
  w.V = 1;
  w.FP = fp;
  w.Composed = kD1;
  return w;
}

// The composition defaults to the one want() asks for; rows pass kD2 for a mismatch or an empty
// string for a node that tells none.
Have have(const std::string& fp, const std::string& phase, const std::string& health, const std::string& composed = kD1,
          const std::string& detail = "") {
  Have h;
  h.V = 1;
  h.FP = fp;
  h.Phase = phase;
  h.Health = health;
  h.Composed = composed;
  h.Detail = detail;
  return h;
}

TEST(MotionOf, TellsWhereADeliveryStands) {
  // Keeps its fingerprint, so the row shows that Removed alone empties the motion, even against a
  // healthy running have.
  Want removed = want();
  removed.Removed = true;
  struct Case {
    std::string name;
    Want w;
    bool wanted;
    Have h;
    bool has;
    bool stuck;
    Motion motion;
    // Stated apart from the motion because Ended() joins two flags: an older fingerprint in phase
    // failed is still Delivering, yet ended because Failed is set.
    bool ended;
  } cases[] = {
      {"no want", want(), false, have(kFp1, "running", "ok"), true, false, {}, true},
      {"removed want", removed, true, have(kFp1, "running", "ok"), true, false, {}, true},
      {"want without fingerprint", want(""), true, have("", "running", "ok"), true, false, {}, true},
      {"no have", want(), true, {}, false, false, {"moving", "", "", true, false}, false},
      {"settled",
       want(),
       true,
       have(kFp1, "running", "ok"),
       true,
       false,
       {"settled", "running", "", false, false},
       true},
      {"settled with no composition told",
       want(),
       true,
       have(kFp1, "running", "ok", ""),
       true,
       false,
       {"settled", "running", "", false, false},
       true},
      {"running another composition",
       want(),
       true,
       have(kFp1, "running", "ok", kD2),
       true,
       false,
       {"moving", "", "", false, false},
       true},
      {"applying", want(), true, have(kFp1, "applying", "waits"), true, false, {"moving", "", "", true, false}, false},
      {"held",
       want(),
       true,
       have(kFp0, "held", "ok", kD1, "disk full"),
       true,
       false,
       {"stuck", "stopped", "disk full", true, false},
       false},
      {"failed phase",
       want(),
       true,
       have(kFp1, "failed", "unknown", kD1, "exit 1"),
       true,
       false,
       {"stuck", "failed", "exit 1", false, true},
       true},
      {"failed health",
       want(),
       true,
       have(kFp1, "running", "failed", kD1, "crash"),
       true,
       false,
       {"stuck", "failed", "crash", false, true},
       true},
      {"older fingerprint failed",
       want(),
       true,
       have(kFp0, "failed", "failed"),
       true,
       false,
       {"moving", "", "", true, true},
       true},
      {"older fingerprint with failed health only",
       want(),
       true,
       have(kFp0, "running", "failed"),
       true,
       false,
       {"moving", "", "", true, false},
       false},
      {"stuck by the caller",
       want(),
       true,
       have(kFp1, "checking", "waits"),
       true,
       true,
       {"stuck", "stopped", "caller's words", false, false},
       true},
      {"settled outranks the caller's stuck",
       want(),
       true,
       have(kFp1, "running", "ok"),
       true,
       true,
       {"settled", "running", "", false, false},
       true},
  };
  for (const auto& c : cases) {
    // Words go in just for rows with stuck set. The settled row among them expects empty Words,
    // since settling is tested before the caller's reason.
    Motion m = MotionOf(c.w, c.wanted, c.h, c.has, c.stuck ? "caller's words" : "", c.stuck);
    // Motion declares no stream operator, so the message spells out its five fields.
    EXPECT_EQ(m, c.motion) << c.name << ": " << m.State << "/" << m.Outcome << "/" << m.Words << " delivering "
                           << m.Delivering << " failed " << m.Failed;
    EXPECT_EQ(m.Ended(), c.ended) << c.name;
  }
}

}  // namespace
}  // namespace orvel::delivery
