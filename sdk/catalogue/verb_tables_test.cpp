// Tests of the seats' verb tables: order, names, inputs, switches and the verbs built by rule.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sdk/catalogue/registry_test_support.h"
#include "sdk/catalogue/tables.h"

namespace orvel::catalogue {
namespace {

// Each seat's verbs in order, "*" marking an optional one.
std::string verbLine(const Seat& seat) {
  // Stays empty for a seat that serves nothing, which is what the order test expects of a seat
  // missing from its map. Names are parted by one blank with none at the end, so a required "a"
  // and an optional "b" give "a b*".
  std::string line;
  for (const auto& v : seat.Serves) {
    if (!line.empty()) line += ' ';
    line += v.Name + (v.Optional ? "*" : "");
  }
  return line;
}

// Pins the order of the verbs and their optional marks together, since both are part of the
// compared line. Adding, moving or renaming a verb, or changing its mark, means changing the
// seat's entry here.
TEST_F(RegistryTest, VerbsOfEachSeatInOrder) {
  std::map<std::string, std::string> want = {
      {"orvel-store", "databases query"},
      {"orvel-vault",
       "get* accept* secret-ask* issued* rotate* move-in* node-key* own* move-asks* issue-account* sign* "
       "enrolment-token* node-account* rotate-node* node-account-confirm* abandon*"},
      {"orvel-config", "config*"},
      {"orvel-provisioner", "provisioning*"},
      {"orvel-catalog", "modules* module* provides* dependents*"},
      {"orvel-delivery",
       "deliveries times* show groups what-if* checks* table stalled recheck release* stop* close "
       "retire-history* settle*"},
      {"orvel-placement", "placement* proposals* propose* withdraw* again*"},
      {"orvel-delivery-checker", "try* try-read* try-end*"},
      {"orvel-conditions", "conditions silence resync"},
      {"orvel-watchdogs", "signals stuck presence dead-letters resync"},
      {"orvel-self-check", "doctor probes"},
      {"orvel-healers", "healers heal drill"},
      {"orvel-wants", "upgrade bus"},
      {"orvel-hand-acts", "hand-act hand-acts warranted"},
      {"orvel-enrolment", "issue redeem confirm revoke tokens again"},
      {"orvel-artifact-sweep", "artifacts held collect mirrors images"},
      {"node-build-go", "current pause resume"},
      {"node-build-node", "current pause resume"},
      {"node-build-image", "current pause resume"},
      {"node-hostname", "entries add remove"},
      {"node-intrusion-prevention", "status banned ban unban"},
      {"node-packet-filter", "rules reload remove"},
      {"node-service-manager",
       "units status start stop restart enable disable journal failed* reset-failed wanted-by unlink-dangling"},
      {"node-login-shell", "execute*"},
      {"node-backup", "backed-up now restore"},
      {"node-uplink", "resolvers* links*"},
      {"node-resolver", "routes route unroute"},
      {"node-nfs-server", "exports clients test reload adopt"},
      {"node-mounts", "list test mount unmount adopt"},
      {"node-reads", "stat readlink list read search account"},
      {"node-files",
       "stat readlink list read search account write copy move delete mkdir chmod chown upload download trash "
       "restore"},
      {"node-engine",
       "hand-over access-act judge-directories setuid-search root-free acts packages* composition* compose* "
       "compose-candidate*"},
      {"node-login-manager", "sessions"},
      {"node-display-server", "displays layout"},
      {"node-display-session", "reload workspaces windows"},
      {"node-terminal-emulator", "open"},
      {"node-launcher", "menu secret*"},
      {"node-notifier", "send history"},
      {"node-lock-screen", "lock"},
      {"node-clipboard", "history copy"},
  };
  std::size_t verbs = 0, idle = 0;
  // Walks the registry, not the map, so the lines alone would not show a seat that is in the map
  // but gone from the registry. The totals below cover that: losing node-clipboard with its two
  // verbs would give 170 instead of 172.
  for (const auto& s : registry().seats) {
    verbs += s.Serves.size();
    if (s.Serves.empty()) ++idle;
    auto line = want.find(s.Name);
    // A seat without an entry is expected to serve nothing, so a new seat with verbs fails here
    // until it is entered in the map.
    EXPECT_EQ(verbLine(s), line == want.end() ? "" : line->second) << s.Name;
  }
  EXPECT_EQ(verbs, 172u);
  // Seats with no verbs need no entry in the map, so this count is what notices one being added or
  // removed.
  EXPECT_EQ(idle, 16u);
}

TEST_F(RegistryTest, NamesRepeatAcrossSeatsButNeverWithinOne) {
  std::map<std::string, int> seatsServing;
  for (const auto& s : registry().seats) {
    // Made anew for each seat, because a name may return in another seat but not in the same one.
    std::set<std::string> names;
    for (const auto& v : s.Serves) {
      // insert() reports false in `second` when the name is already in the set, so the second of
      // two equal names is the one that fails.
      EXPECT_TRUE(names.insert(v.Name).second) << s.Name << " serves " << v.Name << " twice";
      ++seatsServing[v.Name];
    }
  }
  for (const char* name : {"stat", "readlink", "list", "read", "search", "account", "resync", "again", "history",
                           "copy", "reload", "remove", "restore", "test", "adopt", "status", "stop"}) {
    // A name that no seat serves is created with the count 0 by operator[] and fails as well.
    // "adopt", for example, reaches 2 through node-nfs-server and node-mounts.
    EXPECT_GE(seatsServing[name], 2) << name;
  }
}

// Compares the shell commands of the verbs named in the table, in order. A verb that is not listed
// is not looked at here, so a new verb with commands of its own needs a row to be covered. An
// empty text stands for a verb that replaces no command, such as try-read.
TEST_F(RegistryTest, Replaces) {
  struct Case {
    const char* seat;
    const char* verb;
    const char* replaces;  // joined by "|"
  } cases[] = {
      {"orvel-store", "databases", "psql -l"},
      {"orvel-store", "query", "psql"},
      {"orvel-delivery-checker", "try", "sh merge-check.sh|docker run postgres"},
      {"orvel-delivery-checker", "try-read", ""},
      {"node-hostname", "entries", "cat /etc/hosts|getent hosts"},
      {"node-hostname", "add", "edit /etc/hosts|HOSTALIASES"},
      {"node-hostname", "remove", "sed -i /etc/hosts"},
      {"node-intrusion-prevention", "status", "fail2ban-client status"},
      {"node-intrusion-prevention", "banned", "fail2ban-client banned"},
      {"node-intrusion-prevention", "ban", "fail2ban-client set banip"},
      {"node-intrusion-prevention", "unban", "fail2ban-client unban|fail2ban-client set unbanip"},
      {"node-packet-filter", "rules", "nft list ruleset|iptables -L|iptables-save"},
      {"node-packet-filter", "reload", "nft -f"},
      {"node-packet-filter", "remove", "nft delete|iptables -X"},
      {"node-service-manager", "units", "systemctl list-units"},
      {"node-service-manager", "status", "systemctl status|systemctl is-active"},
      {"node-service-manager", "start", "systemctl start"},
      {"node-service-manager", "stop", "systemctl stop"},
      {"node-service-manager", "restart", "systemctl restart"},
      {"node-service-manager", "enable", "systemctl enable"},
      {"node-service-manager", "disable", "systemctl disable"},
      {"node-service-manager", "journal", "journalctl"},
      {"node-service-manager", "failed", "systemctl --failed"},
      {"node-service-manager", "reset-failed", "systemctl reset-failed"},
      {"node-service-manager", "wanted-by",
       "systemctl list-dependencies --reverse|systemctl show -p WantedBy|ls ~/.config/systemd/user/*.wants"},
      {"node-service-manager", "unlink-dangling",
       "rm ~/.config/systemd/user/*.wants/<unit>|unlink /etc/systemd/system/*.wants/<unit>"},
      {"node-backup", "backed-up", "restic snapshots"},
      {"node-backup", "now", "restic backup"},
      {"node-backup", "restore", "restic restore"},
      {"node-resolver", "routes", "resolvectl status|resolvectl dns|resolvectl domain"},
      {"node-resolver", "route", "resolvectl dns|resolvectl domain|resolvectl default-route"},
      {"node-resolver", "unroute", "resolvectl revert"},
      {"node-nfs-server", "exports", "exportfs -v|cat /etc/exports|zfs get sharenfs"},
      {"node-nfs-server", "clients", "ss -tn sport = :2049|cat /proc/fs/nfsd/clients/*/info"},
      {"node-nfs-server", "test", "showmount -e"},
      {"node-nfs-server", "reload", "exportfs -ra"},
      {"node-nfs-server", "adopt", "zfs set sharenfs=off"},
      {"node-mounts", "list", "cat /etc/fstab|findmnt|systemctl list-units --type=mount"},
      {"node-mounts", "test", "showmount -e|ping"},
      {"node-mounts", "mount", "mount"},
      {"node-mounts", "unmount", "umount"},
      {"node-mounts", "adopt", "sed -i /etc/fstab"},
      {"node-reads", "stat", "stat|ls -ld|namei -l|findmnt -T"},
      {"node-reads", "readlink", "readlink|readlink -f|realpath"},
      {"node-reads", "list", "ls|ls -la"},
      {"node-reads", "read", "cat|head|tail|less"},
      {"node-reads", "search", "grep|grep -r|grep -F"},
      {"node-reads", "account", "getent passwd|getent group|id|groups"},
      {"node-files", "write", "tee|>"},
      {"node-files", "copy", "cp|cp -a|ssh <node> cp"},
      {"node-files", "move", "mv"},
      {"node-files", "delete", "rm|rm -r"},
      {"node-files", "mkdir", "mkdir|mkdir -p"},
      {"node-files", "chmod", "chmod"},
      {"node-files", "chown", "chown|chgrp"},
      {"node-files", "upload", ""},
      {"node-files", "download", ""},
      {"node-files", "trash", "ls ~/.local/share/Trash"},
      {"node-files", "restore", "trash-restore"},
  };
  // The six reading verbs of node-files have no rows in the table, because
  // NodeFilesTakesNodeReadsVerbsAsTheOperator compares their commands with those of node-reads.
  for (const auto& c : cases)
    EXPECT_EQ(Joined(verb(c.seat, c.verb).Replaces, "|"), c.replaces) << c.seat << " " << c.verb;
}

TEST_F(RegistryTest, RemovedDeliveryVerbsNameTheirReplacement) {
  // The expected descriptions are put together from this same table, so a reworded replacement
  // needs no change in the loop below. Only the text of retire-history is also written out here,
  // which ties the table to one fixed wording.
  const auto& removed = registry().tables->RemovedDeliveryVerbs;
  ASSERT_EQ(removed.size(), 5u);
  EXPECT_EQ(removed.at("retire-history"), "nothing to retire: the gate keeps no delivery after its merge");
  for (const auto& [name, replacement] : removed) {
    // A removed verb must still be among the verbs of orvel-delivery, as it is looked up there by
    // name. It has to be optional and take no arguments.
    const Verb& v = verb("orvel-delivery", name);
    EXPECT_TRUE(v.Optional) << name;
    EXPECT_EQ(v.Description, "Removed in R6 (ADR 0539): refused by name, naming its replacement: " + replacement);
    EXPECT_TRUE(JsonIs(v.Input.Value(), R"({"type":"object","properties":{}})")) << name;
  }
}

// Takes the Go seat as the pattern: its three descriptions are written out, and those of the other
// two build seats are derived from them by changing one word. A change of wording therefore has to
// be made here once, for Go.
TEST_F(RegistryTest, BuildSeatsDifferOnlyInTheirWord) {
  const auto& go = seat("node-build-go").Serves;
  // Stops the test on a wrong count, since the elements 0 to 2 are read without a further check.
  ASSERT_EQ(go.size(), 3u);
  EXPECT_EQ(go[0].Description,
            "The Go asks this node runs now (each ask's id, kind, module and when it started), its build capacity, "
            "and whether it is paused, taking no new ask.");
  EXPECT_EQ(go[1].Description,
            "Take no new Go ask on this node until resumed; an ask running here ends in its place. Kept across a "
            "restart of the build module (its pause key). A capacity of 0 is the lasting way to keep a node from "
            "building.");
  EXPECT_EQ(go[2].Description, "Take Go asks again on this node.");
  for (const auto& [name, word] : {std::pair{"node-build-node", "Node"}, std::pair{"node-build-image", "image"}}) {
    const auto& other = seat(name).Serves;
    // The loop indexes both lists with the same i, so a shorter list has to end the test before it
    // is read past its end.
    ASSERT_EQ(other.size(), go.size());
    for (std::size_t i = 0; i < go.size(); ++i) {
      EXPECT_EQ(other[i].Name, go[i].Name);
      // The first comparison fixes the schema as an object without properties; the second holds
      // the seat to Go's, whatever that is.
      EXPECT_EQ(other[i].Input.Value(), ParseJson(R"({"type":"object","properties":{}})"));
      EXPECT_EQ(other[i].Input.Value(), go[i].Input.Value());
      EXPECT_EQ(other[i].Optional, go[i].Optional);
      std::string expected = go[i].Description;
      // Replaces the first " Go " with its blanks, four characters, so "Take Go asks again"
      // becomes "Take Node asks again" or "Take image asks again". Each Go description has to
      // contain the word between blanks: when find() gives npos, replace() throws.
      expected.replace(expected.find(" Go "), 4, std::string(" ") + word + " ");
      EXPECT_EQ(other[i].Description, expected) << name;
    }
  }
}

TEST_F(RegistryTest, NodeFilesTakesNodeReadsVerbsAsTheOperator) {
  // Has no leading blank, while filesAccount below has one because it is appended to a sentence.
  // The comparison at the end of the loop relies on that difference.
  const std::string readsAccount =
      "Read as the holder's own account, which holds no secret: a component it may not reach says so.";
  const std::string filesAccount =
      " Read as the node's operator account, through sudo -n where its rights do not reach; a place a secret is "
      "kept, or a known credential file, is refused by name.";
  const auto& reads = seat("node-reads").Serves;
  const auto& files = seat("node-files").Serves;
  ASSERT_EQ(reads.size(), 6u);
  // The six verbs of node-reads come first, followed by eleven of node-files' own. The loop below
  // covers the first six by position, so a verb put in front of them would break each pair.
  ASSERT_EQ(files.size(), 17u);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(files[i].Name, reads[i].Name);
    EXPECT_EQ(files[i].Input.Value(), reads[i].Input.Value()) << reads[i].Name;
    EXPECT_EQ(files[i].Replaces, reads[i].Replaces) << reads[i].Name;
    EXPECT_EQ(files[i].Optional, reads[i].Optional) << reads[i].Name;
    // Checked both ways: the sentence on the account must be in the node-reads text and gone from
    // the node-files text, or the latter would name two accounts at once.
    EXPECT_NE(reads[i].Description.find(readsAccount), std::string::npos) << reads[i].Name;
    EXPECT_EQ(files[i].Description.find(readsAccount), std::string::npos) << reads[i].Name;
    ASSERT_TRUE(files[i].Description.ends_with(filesAccount)) << files[i].Description;
    std::string base = reads[i].Description;
    // Cuts the sentence out wherever it stands. The blank that came before it may then be left at
    // the end; the next step drops it, since filesAccount brings its own. "Show it. Read as the
    // holder's..." thus becomes "Show it." before the new ending is added.
    base.erase(base.find(readsAccount), readsAccount.size());
    while (!base.empty() && base.back() == ' ') base.pop_back();
    EXPECT_EQ(files[i].Description, base + filesAccount);
  }
}

// Holds the verbs that change files to one rule: the same closing sentence, a required reason, and
// an optional override with fixed descriptions. The table gives only what differs from verb to
// verb.
TEST_F(RegistryTest, FileChangingVerbsTakeAReasonAndAnOverride) {
  const std::string refusal =
      " Refuses a path a module owns unless override names a reason; done as the node's operator account, "
      "through sudo -n where its rights do not reach.";
  // reason is left out of the properties column but stays in the required one, where it comes
  // last. override is in neither, because it is never required.
  struct Case {
    const char* verb;
    const char* required;    // in order
    const char* switches;    // sorted
    const char* properties;  // sorted, besides reason and override
  } cases[] = {
      {"write", "path content reason", "", "content mode path"},
      {"copy", "from to reason", "", "from to"},
      {"move", "from to reason", "", "from to"},
      {"delete", "path reason", "recursive", "path recursive"},
      {"mkdir", "path reason", "parents", "parents path"},
      {"chmod", "path mode reason", "recursive", "mode path recursive"},
      {"chown", "path owner reason", "recursive", "group owner path recursive"},
      {"restore", "id reason", "", "id"},
  };
  for (const auto& c : cases) {
    const Verb& v = verb("node-files", c.verb);
    EXPECT_TRUE(v.Description.ends_with(refusal)) << c.verb;
    EXPECT_EQ(RequiredOf(v.Input.Value()), c.required) << c.verb;
    std::vector<std::string> own, switches;
    // The JSON object hands out its keys in sorted order, so both lists come out sorted and the
    // table has to be written that way. For delete the keys are override, path, reason and
    // recursive, which leaves "path recursive" as its own properties and "recursive" as its
    // switch.
    for (const auto& [name, p] : v.Input.Value()["properties"].items()) {
      EXPECT_EQ(p["type"], "string") << c.verb << " " << name;
      if (name != "reason" && name != "override") own.push_back(name);
      // Counts a property with any enum as a switch; that the values are "true" and "false" is
      // checked in SwitchesAreExactlyThoseNamed.
      if (p.contains("enum")) switches.push_back(name);
    }
    EXPECT_EQ(Joined(own, " "), c.properties) << c.verb;
    EXPECT_EQ(Joined(switches, " "), c.switches) << c.verb;
    EXPECT_EQ(v.Input.Value()["properties"]["reason"]["description"], "why the file is changed, for the audit trail");
    EXPECT_EQ(v.Input.Value()["properties"]["override"]["description"],
              "a reason, to change a path a module owns anyway (optional)");
  }
  // upload and download stand outside the table because their required names follow another
  // pattern. upload asks for no reason, and its key may be left out; download does require a
  // reason and also takes an override.
  EXPECT_TRUE(JsonIs(verb("node-files", "upload").Input.Value()["required"], R"(["path","bucket"])"));
  EXPECT_TRUE(verb("node-files", "upload").Input.Value()["properties"].contains("key"));
  EXPECT_TRUE(JsonIs(verb("node-files", "download").Input.Value()["required"], R"(["bucket","key","path","reason"])"));
  EXPECT_TRUE(verb("node-files", "download").Input.Value()["properties"].contains("sha256"));
  EXPECT_TRUE(verb("node-files", "download").Input.Value()["properties"].contains("override"));
  EXPECT_TRUE(JsonIs(verb("node-files", "trash").Input.Value(), R"({"type":"object","properties":{}})"));
}

// Checks the finished schemas, not the rows, so what the builders add shows up. For issued the row
// lists module, provider and provision, while the schema also has call, holders and sealed.
TEST_F(RegistryTest, VaultInputs) {
  struct Case {
    const char* verb;
    const char* properties;  // sorted
    // Order matters here, since the required names are compared as the schema lists them:
    // node-account requires only "node", but rotate-node must read "node why act". An empty text
    // means that nothing is required, as in both steps of accept.
    const char* required;    // in order
  } cases[] = {
      {"get", "name public_key", "name public_key"},
      {"accept", "by call module name node origin provider provision sealed", ""},
      {"secret-ask", "asked_by call desk module name node outcome sealed", ""},
      {"issued", "call holders module provider provision sealed", ""},
      {"rotate", "by module name node provider provision", ""},
      {"move-in",
       "call consumer consumer_module generation local made_at module name node origin provider provision read_back_to "
       "sealed",
       ""},
      {"node-key", "key", ""},
      {"own", "credentials", ""},
      {"move-asks", "asks", ""},
      {"issue-account", "user", "user"},
      {"sign", "kind node reply serving_key", "kind"},
      {"enrolment-token", "drop expires node sealed tunnel", "node"},
      {"node-account", "keys_digest node retire sealing_key", "node"},
      {"rotate-node", "act node why", "node why act"},
      {"node-account-confirm", "", ""},
      {"abandon", "node", "node"},
  };
  for (const auto& c : cases) {
    const json::Value& input = verb("orvel-vault", c.verb).Input.Value();
    EXPECT_EQ(PropertyNames(input), c.properties) << c.verb;
    EXPECT_EQ(RequiredOf(input), c.required) << c.verb;
    // The vault's inputs leave unknown arguments open at the top level. The tunnel object inside
    // enrolment-token is closed, as checked further down.
    EXPECT_FALSE(input.contains("additionalProperties")) << c.verb;
  }
  // holders is a list of objects, each with a module and a node, so one issued value can be
  // recorded for several modules on several nodes.
  const json::Value& holders = verb("orvel-vault", "issued").Input.Value()["properties"]["holders"];
  EXPECT_EQ(holders["type"], "array");
  EXPECT_EQ(PropertyNames(holders["items"]), "module node");
  EXPECT_TRUE(
      JsonIs(verb("orvel-vault", "own").Input.Value()["properties"]["credentials"]["items"], R"({"type":"object"})"));
  EXPECT_TRUE(
      JsonIs(verb("orvel-vault", "move-asks").Input.Value()["properties"]["asks"]["items"], R"({"type":"object"})"));
  // The tunnel is all or nothing. Its required names are the same five as its properties, and
  // additionalProperties is false, so an object with a part missing or one too many does not match
  // the schema.
  const json::Value& tunnel = verb("orvel-vault", "enrolment-token").Input.Value()["properties"]["tunnel"];
  EXPECT_EQ(tunnel["additionalProperties"], false);
  EXPECT_TRUE(JsonIs(tunnel["required"], R"(["address","hub_endpoint","hub_key","key","range"])"));
  EXPECT_EQ(PropertyNames(tunnel), "address hub_endpoint hub_key key range");
  EXPECT_EQ(verb("orvel-vault", "accept").Input.Value()["properties"]["sealed"]["description"],
            "the second step: the value sealed to the call's key — never the value");
}

// Checks the inputs that hold more than free text: lists, nested objects, numbers and properties
// limited to a few values. The comparisons of "required" and "enum" are of JSON arrays, so the
// order of the names counts too.
TEST_F(RegistryTest, HandBuiltInputs) {
  const json::Value& settle = verb("orvel-delivery", "settle").Input.Value();
  EXPECT_EQ(settle["additionalProperties"], false);
  EXPECT_TRUE(JsonIs(settle["required"], R"(["ids","why"])"));
  EXPECT_EQ(settle["properties"]["ids"]["type"], "array");
  EXPECT_TRUE(JsonIs(settle["properties"]["ids"]["items"], R"({"type":"string"})"));
  // With minItems 1 an empty list of ids does not match the schema, although ids itself is given.
  EXPECT_EQ(settle["properties"]["ids"]["minItems"], 1);
  EXPECT_EQ(PropertyNames(settle), "ids why");

  const json::Value& propose = verb("orvel-placement", "propose").Input.Value();
  EXPECT_EQ(propose["additionalProperties"], false);
  EXPECT_TRUE(JsonIs(propose["required"], R"(["why","changes"])"));
  const json::Value& changes = propose["properties"]["changes"];
  EXPECT_EQ(changes["type"], "array");
  EXPECT_EQ(changes["minItems"], 1);
  EXPECT_EQ(changes["items"]["type"], "object");
  // A change needs only op and node at this level, so the schema alone does not tell which further
  // members belong to which op.
  EXPECT_TRUE(JsonIs(changes["items"]["required"], R"(["op","node"])"));
  const json::Value& warrant = propose["properties"]["warrant"];
  EXPECT_EQ(warrant["type"], "object");
  EXPECT_TRUE(JsonIs(warrant["required"], R"(["node","address","ask","warrant"])"));
  EXPECT_EQ(PropertyNames(propose), "changes warrant why");

  const json::Value& redeem = verb("orvel-enrolment", "redeem").Input.Value();
  EXPECT_EQ(redeem["additionalProperties"], false);
  // Four of the eight properties are required, so a node may redeem without a profile, a tunnel,
  // an overlay_key or a serving_key and still match the schema.
  EXPECT_TRUE(JsonIs(redeem["required"], R"(["node","public_key","sealing_key","proof"])"));
  EXPECT_EQ(PropertyNames(redeem), "node overlay_key profile proof public_key sealing_key serving_key tunnel");
  EXPECT_EQ(redeem["properties"]["profile"]["type"], "object");
  EXPECT_EQ(redeem["properties"]["tunnel"]["type"], "object");
  EXPECT_EQ(redeem["properties"]["overlay_key"]["type"], "string");

  const json::Value& held = verb("orvel-artifact-sweep", "held").Input.Value();
  EXPECT_TRUE(JsonIs(held["required"], R"(["references"])"));
  EXPECT_EQ(held["properties"]["references"]["type"], "array");
  EXPECT_TRUE(JsonIs(held["properties"]["references"]["items"], R"({"type":"string"})"));

  const json::Value& config = verb("orvel-config", "config").Input.Value();
  EXPECT_EQ(PropertyNames(config), "action by key limit module node value why");
  EXPECT_FALSE(config.contains("required"));
  // Without a "type" a JSON Schema takes a value of any kind, so a setting may be a number, a list
  // or an object as well as a text. Adding a type here would narrow what can be set.
  EXPECT_FALSE(config["properties"]["value"].contains("type"));
  EXPECT_TRUE(config["properties"]["value"].contains("description"));
  EXPECT_EQ(config["properties"]["limit"]["type"], "number");
  EXPECT_EQ(config["properties"]["action"]["type"], "string");

  const json::Value& layout = verb("node-display-server", "layout").Input.Value();
  EXPECT_TRUE(JsonIs(layout["required"], R"(["action"])"));
  // An enum with other values than "true" and "false", so this property is not counted among the
  // switches in the test below.
  EXPECT_TRUE(JsonIs(layout["properties"]["action"]["enum"], R"(["list","save","apply"])"));

  const json::Value& send = verb("node-notifier", "send").Input.Value();
  EXPECT_TRUE(JsonIs(send["required"], R"(["title"])"));
  EXPECT_TRUE(JsonIs(send["properties"]["urgency"]["enum"], R"(["low","normal","critical"])"));
  EXPECT_FALSE(send["properties"]["title"].contains("enum"));

  const json::Value& menu = verb("node-launcher", "menu").Input.Value();
  EXPECT_TRUE(JsonIs(menu["required"], R"(["choices"])"));
  EXPECT_EQ(menu["properties"]["choices"]["type"], "array");
  EXPECT_TRUE(JsonIs(menu["properties"]["choices"]["items"], R"({"type":"string"})"));
  EXPECT_EQ(menu["properties"]["prompt"]["type"], "string");
}

TEST_F(RegistryTest, SwitchesAreExactlyThoseNamed) {
  // Every property restricted to "true" and "false", outside the vault and
  // node-files' rule verbs (tested with their inputs).
  std::set<std::string> want = {
      "orvel-delivery deliveries all",
      "orvel-delivery groups all",
      "orvel-wants upgrade compare",
      "orvel-hand-acts hand-acts warrants",
      "orvel-conditions conditions history",
      "orvel-self-check doctor run",
      "orvel-placement placement history",
      "orvel-placement placement seats",
      "orvel-enrolment tokens history",
      "orvel-artifact-sweep artifacts collected",
      "orvel-artifact-sweep collect confirm",
      "node-nfs-server adopt confirm",
      "node-mounts adopt confirm",
      "node-reads stat follow",
      "node-reads search case",
      "node-files stat follow",
      "node-files search case",
      "node-engine packages write",
      "node-engine compose-candidate input",
      "node-files delete recursive",
      "node-files mkdir parents",
      "node-files chmod recursive",
      "node-files chown recursive",
      "orvel-vault enrolment-token sealed",
      "orvel-vault enrolment-token drop",
      "orvel-vault node-account retire",
  };
  // Gathers "seat verb property" for each switch in the whole registry, such as "node-reads stat
  // follow". Comparing complete sets at the end shows a missing switch and an unexpected one
  // alike.
  std::set<std::string> got;
  for (const auto& s : registry().seats) {
    for (const auto& v : s.Serves) {
      // Reads through a const value, so [] adds nothing and the key has to exist. Each verb's
      // input must therefore be an object with "properties", even when that is empty; a null input
      // would throw here.
      for (const auto& [name, p] : v.Input.Value()["properties"].items()) {
        // Asks for exactly these two values in this order. An enum written as false before true
        // would not count, and its switch would be reported as missing.
        if (p.contains("enum") && p["enum"] == ParseJson(R"(["true","false"])")) {
          got.insert(s.Name + " " + v.Name + " " + name);
          EXPECT_EQ(p["type"], "string");
        }
      }
    }
  }
  EXPECT_EQ(got, want);
}

TEST_F(RegistryTest, PlainInputsAreTextPropertiesOnly) {
  // Verbs whose inputs are built otherwise than by the plain schema.
  const std::set<std::string> special = {
      "orvel-config config",       "orvel-delivery settle",      "orvel-placement propose", "orvel-enrolment redeem",
      "orvel-artifact-sweep held", "node-launcher menu",         "orvel-vault issued",      "orvel-vault own",
      "orvel-vault move-asks",     "orvel-vault enrolment-token"};
  for (const auto& s : registry().seats) {
    for (const auto& v : s.Serves) {
      // Named one by one, so a new verb with a list or a nested object fails below until it is
      // added to the set. accept, secret-ask and move-in have a builder too but are not excepted,
      // because the call and sealed it adds have to be texts as well.
      if (special.contains(s.Name + " " + v.Name)) continue;
      EXPECT_EQ(v.Input.Value()["type"], "object") << s.Name << " " << v.Name;
      EXPECT_FALSE(v.Input.Value().contains("additionalProperties")) << s.Name << " " << v.Name;
      for (const auto& [name, p] : v.Input.Value()["properties"].items()) {
        EXPECT_EQ(p["type"], "string") << s.Name << " " << v.Name << " " << name;
        // is_string() comes first because get<std::string>() throws on a value of another kind.
        EXPECT_TRUE(p["description"].is_string() && !p["description"].get<std::string>().empty())
            << s.Name << " " << v.Name << " " << name;
      }
      if (v.Input.Value().contains("required")) {
        // A verb that requires nothing leaves the member out; an empty list in its place is
        // refused.
        EXPECT_FALSE(v.Input.Value()["required"].empty()) << s.Name << " " << v.Name;
        for (const auto& r : v.Input.Value()["required"]) {
          // Catches a required name that no property carries. CheckInputNames compares only
          // switches, lists and the enum, so a misspelt required name in a table is looked for
          // here.
          EXPECT_TRUE(v.Input.Value()["properties"].contains(r.get<std::string>())) << s.Name << " " << v.Name;
        }
      }
    }
  }
}

TEST_F(RegistryTest, DescriptionsAreSentencesOfTheirOwn) {
  // Maps each description to the first verb that used it, so that a repeat can be reported with
  // both places.
  std::map<std::string, std::string> seen;
  for (const auto& s : registry().seats) {
    bool build = s.Name.starts_with("node-build-");
    for (const auto& v : s.Serves) {
      const std::string& d = v.Description;
      // These texts end with the replacement, which need not close with a full stop: the one for
      // retire-history ends in "after its merge" and would fail the check below.
      if (d.starts_with("Removed in R6")) continue;
      // The size is tested first, so d[0] and d.back() are not read on an empty text. The cast is
      // needed because isupper() is undefined for a negative char, which a byte outside ASCII can
      // be.
      EXPECT_TRUE(d.size() > 10 && std::isupper(static_cast<unsigned char>(d[0])) && d.back() == '.')
          << s.Name << " " << v.Name << ": " << d;
      // Placed after the check of form, so these seats still have to write full sentences and are
      // excused only from being unique.
      if (s.Name == "node-files" || build) continue;
      // emplace() leaves an existing entry as it is and returns its position, so `at` points to
      // the verb that had the description first when `fresh` is false.
      auto [at, fresh] = seen.emplace(d, s.Name + " " + v.Name);
      EXPECT_TRUE(fresh) << s.Name << " " << v.Name << " repeats " << at->second;
    }
  }
}

}  // namespace
}  // namespace orvel::catalogue
