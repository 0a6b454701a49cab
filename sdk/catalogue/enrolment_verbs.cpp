// The verbs of the enrolment seat, through which a new node joins the orvel
// with a one-time token.
#include "sdk/catalogue/hand_built_inputs.h"
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

// Describes the course of an enrolment, from a one-time token to a node that answers. The usual
// order is issue, redeem, confirm; revoke may come in whether the token is open or already
// redeemed, and again starts over after an expiry or a refusal. Apart from redeem, the rows that
// act on one enrolment find it by the node property, not by the token. The row for redeem names
// RedeemInput instead of listing properties, so its fields are changed there. By default tokens
// shows open ones, and its history switch adds the closed.
std::vector<VerbRow> EnrolmentVerbs() {
  return Rows({
      {.name = "issue",
       .description = "Issue an enrolment for a new node: a one-time token that the node redeems to join the "
                      "orvel before it expires.",
       .properties =
           {
               {"node", "the node to enrol"},
               {"expires", "how long the token stays good"},
               {"why", "why the node joins, for the record"},
           }},
      {.name = "redeem",
       .description = "Redeem an enrolment token: the new node proves that it holds the token, hands over its "
                      "public keys, and is enrolled.",
       .input = RedeemInput},
      {.name = "confirm",
       .description = "Confirm that an enrolled node came up and answers, which ends its enrolment.",
       .properties = {{"node", "the enrolled node"}}},
      {.name = "revoke",
       .description = "Revoke a node's enrolment, whether its token is still open or already redeemed, "
                      "recording why.",
       .properties = {{"node", "the node whose enrolment is revoked"}, {"why", "why it is revoked"}}},
      {.name = "tokens",
       .description = "List the enrolment tokens still open, each with its node and when it expires; with "
                      "history, the redeemed, revoked and expired ones too.",
       .properties = {{"history", "\"true\": closed tokens too"}},
       .switches = {"history"}},
      {.name = "again",
       .description = "Issue a new enrolment for a node whose enrolment expired or was refused.",
       .properties = {{"node", "the node to enrol again"}}},
  });
}

}  // namespace orvel::catalogue
