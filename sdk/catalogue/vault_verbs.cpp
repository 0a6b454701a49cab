// The verbs of the orvel's vault, which keeps every secret and hands values
// over only sealed to a key; all optional for its holder.
#include "sdk/catalogue/hand_built_inputs.h"
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

// Lists the vault's verbs as light rows and returns them with the optional mark already set. A row
// holds only texts and, for some verbs, a pointer to a builder. BuildVerbs later moves the name
// and description into a Verb and keeps the row, from which BuildInput makes the schema when the
// input is first read. Where .input is set, that builder decides the schema and can add to the
// properties written here: accept lists seven, yet its finished input also has call and sealed,
// and enrolment-token gains tunnel. The order of the rows is the order in which the seat serves
// its verbs.
std::vector<VerbRow> VaultVerbs() {
  // Fields in a row must follow the order in which VerbRow declares them, so .input comes after
  // .required, .switches and .lists. A field left out keeps its default: rotate sets neither
  // .required nor .input, so it gets the plain schema of six text properties with none required. A
  // name in .switches or .lists must also stand in the same row's .properties, or CheckInputNames
  // fails the row and BuildVerbs then returns that error instead of the whole table. That check
  // does not look at .required, so compare those names with .properties by hand when changing a
  // row.
  std::vector<VerbRow> verbs = Rows({
      {.name = "get",
       .description = "Hand over one secret, sealed to the public key given, so that only the holder of the "
                      "matching private key can open it; no value is ever answered in the clear.",
       .properties = {{"name", "the secret's name"}, {"public_key", "the public key to seal the value to"}},
       .required = {"name", "public_key"}},
      {.name = "accept",
       .description = "Take in a secret that a provider hands over for a module's provision, in two steps: the "
                      "first names the secret and who brings it and answers a call with a key to seal to; the "
                      "second brings that call back with the value sealed to its key.",
       .properties =
           {
               {"node", "the node of the module the secret is for"},
               {"module", "the module the secret is for"},
               {"name", "the secret's name"},
               {"provider", "the module that provides the secret"},
               {"provision", "the provision the secret belongs to"},
               {"by", "who brings the secret in, for the record"},
               {"origin", "where the secret comes from"},
           },
       .input = IntakeInput},
      {.name = "secret-ask",
       .description = "Ask for a secret that no module provides: the ask waits at a desk until a person answers "
                      "it, and the second step brings the value sealed to the call's key.",
       .properties =
           {
               {"node", "the node of the module that needs the secret"},
               {"module", "the module that needs the secret"},
               {"name", "the secret's name"},
               {"desk", "the desk the ask waits at"},
               {"asked_by", "who asks, for the record"},
               {"outcome", "how the ask ended, once it has"},
           },
       .input = IntakeInput},
      {.name = "issued",
       .description = "Record what a provider issued for a provision, and which modules on which nodes hold it; "
                      "the second step brings the issued value sealed to the call's key.",
       .properties =
           {
               {"provision", "the provision the value was issued for"},
               {"provider", "the module that issued it"},
               {"module", "the module it was issued to"},
           },
       .input = IssuedInput},
      {.name = "rotate",
       .description = "Rotate a secret: ask its provider for a new value and hand it to the module that holds "
                      "the secret, recording who asked.",
       .properties =
           {
               {"node", "the node of the module that holds the secret"},
               {"module", "the module that holds the secret"},
               {"name", "the secret's name"},
               {"provider", "the module that provides the secret"},
               {"provision", "the provision the secret belongs to"},
               {"by", "who asks for the rotation, for the record"},
           }},
      {.name = "move-in",
       .description = "Move a secret that a module kept on its own node into the vault, in two steps: the first "
                      "says where it stands, which module consumes it, its generation and when it was made; the "
                      "second brings the value sealed to the call's key.",
       .properties =
           {
               {"node", "the node the secret is kept on now"},
               {"module", "the module that keeps it there"},
               {"name", "the secret's name"},
               {"provider", "the module that provides the secret"},
               {"provision", "the provision the secret belongs to"},
               {"consumer", "the node of the module that consumes the secret"},
               {"consumer_module", "the module that consumes the secret"},
               {"local", "the path the secret is kept at on the node"},
               {"origin", "where the secret first came from"},
               {"generation", "the secret's generation, counted from its first value"},
               {"made_at", "when the value was made"},
               {"read_back_to", "where the consumer reads the value back from once it is in the vault"},
           },
       .input = IntakeInput},
      {.name = "node-key",
       .description = "Record a node's public key, the key the vault seals that node's secrets to.",
       .properties = {{"key", "the node's public sealing key"}}},
      {.name = "own",
       .description = "Take over credentials that a module made for itself, so that the vault keeps them and "
                      "answers for them from now on.",
       .properties = {{"credentials", "the credentials to take over, each an object"}},
       .lists = {"credentials"},
       .input = ObjectListsInput},
      {.name = "move-asks",
       .description = "Move secret asks that wait elsewhere into the vault, so that they are answered at its "
                      "desks.",
       .properties = {{"asks", "the asks to move, each an object"}},
       .lists = {"asks"},
       .input = ObjectListsInput},
      {.name = "issue-account",
       .description = "Issue an account for a user, with its credentials kept in the vault.",
       .properties = {{"user", "the account's user name"}},
       .required = {"user"}},
      {.name = "sign",
       .description = "Sign a request of the kind given with the vault's authority, such as a node's serving "
                      "key, and answer the signature, or send it to reply.",
       .properties =
           {
               {"kind", "what is to be signed"},
               {"node", "the node the signature is for"},
               {"serving_key", "the serving key to sign"},
               {"reply", "where to send the signed answer"},
           },
       .required = {"kind"}},
      {.name = "enrolment-token",
       .description = "Issue the token a new node enrols with, valid until expires, with the tunnel it joins "
                      "through. sealed seals the token to the node's key; drop withdraws one issued before.",
       .properties =
           {
               {"node", "the node to enrol"},
               {"expires", "when the token expires"},
               {"sealed", "\"true\": answer the token sealed to the node's key"},
               {"drop", "\"true\": withdraw the node's earlier token"},
           },
       .required = {"node"},
       .switches = {"sealed", "drop"},
       .input = EnrolmentTokenInput},
      {.name = "node-account",
       .description = "Open or update the vault's account of a node, with its sealing key and the digest of its "
                      "keys; retire closes the account.",
       .properties =
           {
               {"node", "the node"},
               {"sealing_key", "the key the node's secrets are sealed to"},
               {"keys_digest", "the digest of the node's keys, to check them by"},
               {"retire", "\"true\": close the node's account"},
           },
       .required = {"node"},
       .switches = {"retire"}},
      {.name = "rotate-node",
       .description = "Rotate every key of one node, a hand act with why, recorded with the act that calls "
                      "for it.",
       .properties =
           {
               {"node", "the node whose keys are rotated"},
               {"why", "why they are rotated"},
               {"act", "the act that calls for the rotation"},
           },
       .required = {"node", "why", "act"}},
      {.name = "node-account-confirm",
       .description = "Confirm the calling node's account once the node has read its keys back, so that the "
                      "vault starts sealing to them."},
      {.name = "abandon",
       .description = "Abandon a node: close its account and forget its keys, so that nothing is sealed to it "
                      "again.",
       .properties = {{"node", "the node to abandon"}},
       .required = {"node"}},
  });
  // The mark is set in one pass, so a row added above becomes optional without saying so, and an
  // .optional = false written in a row would be overwritten here. A verb that a holder must serve
  // would need its mark cleared after this loop. The loop variable has to be a reference, since
  // with a copy the rows would stay mandatory. It must also run before the rows reach BuildVerbs,
  // because verbOf copies the flag into the Verb at that point and later changes to the row would
  // not show.
  for (auto& verb : verbs) verb.optional = true;
  // The caller owns the rows and may move them straight into BuildVerbs, which takes them as an
  // rvalue and empties their names and descriptions into the verbs. Each call of this function
  // builds a new vector, so rows consumed by one caller leave nothing missing for the next. The
  // property names and descriptions are pointers to string literals, which outlive the vector, so
  // the rows stay readable for as long as a verb keeps their block alive.
  return verbs;
}

}  // namespace orvel::catalogue
