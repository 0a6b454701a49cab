// Tests of the assembled registry: its rows, flags, lists, JSON document and patterns.
#include "sdk/catalogue/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sdk/catalogue/data_backup.h"
#include "sdk/catalogue/offer_identity.h"
#include "sdk/catalogue/own_secret.h"
#include "sdk/catalogue/registry_json.h"
#include "sdk/catalogue/registry_test_support.h"

namespace orvel::catalogue {
namespace {

// Compares the rows by position, so a seat that is added, dropped or moved fails here until the
// table follows it. An empty "delivers" means the seat's Delivers text is empty.
TEST_F(RegistryTest, SeatsInOrderWithScopeProvisionAndDecision) {
  struct Row {
    const char* name;
    const char* scope;
    const char* delivers;
    const char* decision;
  } want[] = {
      {"orvel-store", "orvel", "postgres-database", "kestrow/hq ADR 0079"},
      {"orvel-broker", "orvel", "orvel-bus", "kestrow/hq ADR 0079"},
      {"orvel-vault", "orvel", "secret", "kestrow/hq ADR 0161"},
      {"orvel-config", "orvel", "", "kestrow/hq ADR 0348, ADR 0565"},
      {"orvel-provisioner", "orvel", "", "kestrow/hq ADR 0349"},
      {"orvel-artifact-store", "orvel", "artifact-store", "kestrow/hq ADR 0075"},
      {"orvel-catalog", "orvel", "", "kestrow/hq ADR 0604"},
      {"orvel-delivery", "orvel", "", "kestrow/hq ADR 0239"},
      {"orvel-placement", "orvel", "", "kestrow/hq ADR 0567"},
      {"orvel-delivery-checker", "orvel", "", "kestrow/hq ADR 0547"},
      {"orvel-conditions", "orvel", "", "kestrow/hq ADR 0564"},
      {"orvel-watchdogs", "orvel", "", "kestrow/hq ADR 0564"},
      {"orvel-self-check", "orvel", "", "kestrow/hq ADR 0564"},
      {"orvel-healers", "orvel", "", "kestrow/hq ADR 0564"},
      {"orvel-wants", "orvel", "", "kestrow/hq ADR 0565"},
      {"orvel-hand-acts", "orvel", "", "kestrow/hq ADR 0565"},
      {"orvel-enrolment", "orvel", "", "kestrow/hq ADR 0587"},
      {"orvel-artifact-sweep", "orvel", "", "kestrow/hq ADR 0571"},
      {"npm-package-registry", "orvel", "npm-package-registry", "kestrow/hq ADR 0109"},
      {"git", "orvel", "git", "kestrow/hq ADR 0111"},
      {"node-build-go", "node", "", "kestrow/hq ADR 0525, ADR 0536, ADR 0553"},
      {"node-build-node", "node", "", "kestrow/hq ADR 0525, ADR 0536, ADR 0553"},
      {"node-build-image", "node", "", "kestrow/hq ADR 0525, ADR 0536, ADR 0553"},
      {"orvel-dns-resolver", "orvel", "wildcard-resolution", "kestrow/hq ADR 0194, ADR 0223"},
      {"node-hostname", "node", "", "kestrow/hq ADR 0199, ADR 0223"},
      {"node-intrusion-prevention", "node", "", "kestrow/hq ADR 0121"},
      {"node-packet-filter", "node", "", "kestrow/hq ADR 0121"},
      {"node-service-manager", "node", "", "kestrow/hq ADR 0177"},
      {"node-package-manager", "node", "", "kestrow/hq ADR 0207"},
      {"node-container-runtime", "node", "", "kestrow/hq ADR 0166, ADR 0207"},
      {"node-environment", "node", "", "kestrow/hq ADR 0203"},
      {"node-provisioner", "node", "", "kestrow/hq ADR 0349"},
      {"node-login-shell", "node", "", "kestrow/hq ADR 0204"},
      {"node-power", "node", "", "kestrow/hq ADR 0211"},
      {"node-hotkeys", "node", "", "kestrow/hq ADR 0212"},
      {"node-message-bus", "node", "", "kestrow/hq ADR 0215"},
      {"node-backup", "node", "", "kestrow/hq ADR 0214"},
      {"the-private-network", "node", "", "kestrow/hq ADR 0110"},
      {"node-uplink", "node", "", "kestrow/hq ADR 0117"},
      {"node-resolver", "node", "", "kestrow/hq ADR 0247"},
      {"node-nfs-server", "node", "", "kestrow/hq ADR 0263"},
      {"node-mounts", "node", "", "kestrow/hq ADR 0263"},
      {"node-reads", "node", "", "kestrow/hq ADR 0310"},
      {"node-files", "node", "", "kestrow/hq ADR 0394"},
      {"node-engine", "node", "", "kestrow/hq ADR 0563"},
      {"node-login-manager", "node", "", "kestrow/hq ADR 0208"},
      {"node-display-server", "node", "", "kestrow/hq ADR 0208"},
      {"node-display-session", "node", "", "kestrow/hq ADR 0208"},
      {"node-terminal-emulator", "node", "", "kestrow/hq ADR 0208"},
      {"node-launcher", "node", "", "kestrow/hq ADR 0208"},
      {"node-notifier", "node", "", "kestrow/hq ADR 0208"},
      {"node-lock-screen", "node", "", "kestrow/hq ADR 0208"},
      {"node-clipboard", "node", "", "kestrow/hq ADR 0208"},
      {"node-bar", "node", "", "kestrow/hq ADR 0208"},
      {"node-compositor", "node", "", "kestrow/hq ADR 0208"},
      {"node-secret-service", "node", "", "kestrow/hq ADR 0208"},
  };
  const auto& seats = registry().seats;
  // An assertion, not an expectation: the loop runs over the seats but indexes the table of 56
  // rows, and a longer registry would read past its end.
  ASSERT_EQ(seats.size(), 56u);
  for (std::size_t i = 0; i < seats.size(); ++i) {
    // A wrong name is reported by its row, counted from one, since the name itself is in doubt.
    // The other checks report the expected name.
    EXPECT_EQ(seats[i].Name, want[i].name) << "row " << i + 1;
    EXPECT_EQ(seats[i].Scope, want[i].scope) << want[i].name;
    EXPECT_EQ(seats[i].Delivers, want[i].delivers) << want[i].name;
    EXPECT_EQ(seats[i].Decision, want[i].decision) << want[i].name;
  }
}

TEST_F(RegistryTest, FlagsListsAndEvents) {
  for (const auto& s : registry().seats) {
    bool build = s.Name.starts_with("node-build-");
    EXPECT_EQ(s.PulledByKind, build) << s.Name;
    EXPECT_EQ(s.Yields, build) << s.Name;
    const std::vector<std::string> accepts = {"delivery", "check", "recheck"};
    EXPECT_EQ(s.Accepts, build ? accepts : std::vector<std::string>()) << s.Name;
    EXPECT_EQ(s.Replicated, s.Name == "orvel-dns-resolver") << s.Name;
    EXPECT_EQ(s.HeldByTheEngine, s.Name == "node-engine") << s.Name;
    for (const auto& v : s.Serves) {
      EXPECT_TRUE(v.Output.is_null()) << s.Name << " " << v.Name;
      EXPECT_FALSE(v.Description.empty()) << s.Name << " " << v.Name;
      EXPECT_TRUE(v.Input.Value().is_object()) << s.Name << " " << v.Name;
    }
  }
  std::map<std::string, std::vector<std::string>> emits;
  for (const auto& s : registry().seats) {
    if (!s.Emits.empty()) emits[s.Name] = s.Emits;
  }
  EXPECT_EQ(emits, (std::map<std::string, std::vector<std::string>>{
                       {"orvel-conditions", {"condition-raised", "condition-changed", "condition-cleared"}},
                       {"orvel-self-check", {"checked"}},
                       {"orvel-healers", {"healer-acted"}},
                       {"orvel-wants", {"policy-changed"}},
                       {"orvel-hand-acts", {"act-recorded"}},
                       {"orvel-enrolment", registry().tables->EnrolmentEvents},
                       {"orvel-artifact-sweep", {"artifacts-gone"}},
                       {"node-engine", {"asked", "done", "refused"}},
                   }));
  EXPECT_EQ(Joined(registry().tables->EnrolmentEvents, " "),
            "enrolment-issued node-enrolled enrolment-refused enrolment-revoked enrolment-expired");
}

TEST_F(RegistryTest, PathsAndReceivables) {
  std::map<std::string, std::string> paths;
  std::map<std::string, std::string> receives;
  for (const auto& s : registry().seats) {
    // A seat's paths are run together without a separator, in their order, so two paths read
    // {"path":"/etc/hosts"}{"path":"/etc/hostname"}. A seat without paths never enters the map.
    for (const auto& p : s.Paths) paths[s.Name] += SeatPathJson(p);
    for (const auto& r : s.Receives) {
      // Folds a receivable into one short text: the kind, then in parentheses the comment and a
      // word for each flag that is set. The bar's block has the comment #, is offered and has a
      // shape, which gives block(# offered shape).
      receives[s.Name] += r.Kind + "(" + r.Comment + (r.Dirs ? " dirs" : "") + (r.Offered ? " offered" : "") +
                          (r.Shape ? " shape" : "") + ")";
    }
  }
  EXPECT_EQ(paths, (std::map<std::string, std::string>{
                       {"node-hostname", R"({"path":"/etc/hosts"}{"path":"/etc/hostname"})"},
                       {"node-uplink", R"({"path":"/etc/resolv.conf","steps-back-for":"node-resolver"})"},
                       {"node-resolver", R"({"path":"/etc/resolv.conf"})"},
                   }));
  EXPECT_EQ(receives, (std::map<std::string, std::string>{
                          {"node-hotkeys", "trigger(#)"},
                          {"node-backup", "backup(# dirs)data(# dirs)"},
                          {"node-display-session", "config(#)"},
                          {"node-bar", "block(# offered shape)"},
                      }));
  const Shape& shape = *seat("node-bar").Receives[0].Shape;
  EXPECT_EQ(shape.Examples.size(), 5u);
  // Stops the test before an unset check would be called on the next line.
  ASSERT_TRUE(shape.Check);
  // The check answers a list of faults. Joining them with a bar keeps a second fault visible, so
  // this also proves that a wrong "shows" yields exactly one message.
  EXPECT_EQ(Joined(shape.Check(ParseJson(R"({"shows":"clock"})")), "|"),
            "a block shows clock; it shows one of battery, command, state");
}

TEST_F(RegistryTest, ListsAndSetsBesideTheSeats) {
  const Registry& r = registry();
  ASSERT_EQ(r.defaultSeats.size(), r.seats.size());
  // Equal addresses and equal sizes mean that the default seats are the registry's own rows and
  // not a copy of them.
  EXPECT_EQ(r.defaultSeats.data(), r.seats.data());
  EXPECT_TRUE(r.aliases.empty());
  EXPECT_EQ(r.KindedBenches, (std::set<std::string>{"channel", "intake"}));
  // An unknown name is answered with a null pointer, so callers have to test the result before
  // using it.
  EXPECT_EQ(r.Find("no-such-seat"), nullptr);

  const Tables& t = *r.tables;
  EXPECT_EQ(t.accountFacts, (std::set<std::string>{"puid", "pgid"}));
  // The ranks rise with the worth of the data, from 0 for none to 4 for irreplaceable, so two
  // classes can be compared by number.
  EXPECT_EQ(t.classRank, (std::map<std::string, int>{
                             {"none", 0}, {"cache", 1}, {"rebuildable", 2}, {"valuable", 3}, {"irreplaceable", 4}}));
  EXPECT_EQ(t.healthAddressKeys, (std::set<std::string>{"port", "address", "host", "url", "ip"}));
  // The tables are const here, so the lookups use at(), which throws on a missing key and so fails
  // the test; the index operator would need a map it may insert into.
  EXPECT_EQ(t.appliedThrough.at("container"), "node-container-runtime");
  EXPECT_EQ(t.appliedThrough.at("service"), "node-service-manager");
  EXPECT_EQ(t.appliedThrough.at("package"), "node-package-manager");
  // The count is in whole seconds: 20775 days of 86400 seconds after the start of 1970. A time
  // point of finer precision would give another number.
  EXPECT_EQ(t.HealthRequiredFrom.time_since_epoch().count(), 1794960000);  // 2026-11-18T00:00:00Z
  // The wire keys are looked up by the C++ type and compared in order, so reordering a type's keys
  // fails here as much as renaming one.
  EXPECT_EQ(Joined(t.wireKeys.at(typeid(OfferIdentity)), " "), "max in");
  EXPECT_EQ(Joined(t.wireKeys.at(typeid(DataBackup)), " "), "dump into");
  EXPECT_EQ(Joined(t.wireKeys.at(typeid(OwnSecret)), " "), "path taken issued-by prompt owner");
  EXPECT_EQ(t.barShows.at("command").at("interval"), (BarOption{"seconds", true}));
  EXPECT_EQ(t.barShows.at("state").at("key"), (BarOption{"text", false}));
  EXPECT_EQ(t.barShows.at("battery").size(), 1u);
}

TEST_F(RegistryTest, AssembleRunsOnceForEveryThread) {
  // The vector has its full size before any thread starts, so the slots never move, and each
  // thread writes only its own slot, which needs no lock.
  std::vector<const Registry*> got(8);
  std::vector<std::thread> threads;
  for (auto& slot : got) {
    threads.emplace_back([&slot] {
      auto r = Assemble();
      // A failed assembly leaves a null pointer, which cannot equal the registry's address and so
      // fails the comparison below.
      slot = r ? *r : nullptr;
    });
  }
  // All threads are joined before the slots are read, which makes their writes visible here. A
  // thread still joinable when destroyed would end the program.
  for (auto& t : threads) t.join();
  // Comparing addresses, not contents, is what shows that every thread was given the same single
  // registry.
  for (const Registry* r : got) EXPECT_EQ(r, &registry());
}

TEST_F(RegistryTest, FreshAssembliesAreAlike) {
  auto fresh = BuildRegistry();
  ASSERT_TRUE(fresh) << fresh.error().text();
  // Shows that the build made a second object, without which the next line would compare the
  // shared registry with itself.
  EXPECT_NE(fresh->get(), &registry());
  // The JSON text stands in for a comparison field by field. It covers the seats and their order,
  // but not the tables, aliases or sets beside them.
  EXPECT_EQ(RegistryJson(**fresh), RegistryJson(registry()));
}

TEST_F(RegistryTest, JsonDocument) {
  auto doc = json::Parse(RegistryJson(registry()));
  ASSERT_TRUE(doc) << doc.error().text();
  ASSERT_TRUE(doc->is_array());
  ASSERT_EQ(doc->size(), 56u);
  const json::Value& store = (*doc)[0];
  EXPECT_EQ(store["name"], "orvel-store");
  EXPECT_TRUE(JsonIs(store["serves"][1], R"({"name":"query","description":)" +
                                             json::Value(verb("orvel-store", "query").Description).dump() +
                                             R"(,"input":)" + verb("orvel-store", "query").Input.Value().dump() +
                                             R"(,"replaces":["psql"],"optional":false})"));
  const json::Value& bar = (*doc)[53];
  EXPECT_TRUE(JsonIs(bar["receives"][0]["shape"]["places"][0], R"({"field":"bar","values":["bottom","top"]})"));
  EXPECT_EQ(bar["receives"][0]["shape"]["examples"].size(), 5u);
  EXPECT_FALSE((*doc)[36]["receives"][0].contains("shape"));
  EXPECT_TRUE(JsonIs((*doc)[38]["paths"], R"([{"path":"/etc/resolv.conf","steps-back-for":"node-resolver"}])"));
  EXPECT_EQ((*doc)[44]["held-by-the-engine"], true);

  // Members stand in the order a reader expects them, not sorted.
  std::string text = RegistryJson(registry());
  const char* order[] = {R"("name":)",    R"("scope":)",    R"("replicated":)",     R"("delivers":)",
                         R"("accepts":)", R"("emits":)",    R"("pulled-by-kind":)", R"("yields":)",
                         R"("serves":)",  R"("receives":)", R"("paths":)",          R"("held-by-the-engine":)",
                         R"("decision":)"};
  std::size_t at = 0;
  for (const char* key : order) {
    std::size_t next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next;
  }
}

TEST(Verbs, JsonFormLeavesOutWhatIsEmpty) {
  Verb bare{.Name = "lock"};
  EXPECT_EQ(VerbJson(bare), R"({"name":"lock"})");
  // An input that is an empty object is left out just like a null one, and "optional" is not
  // written even when set, since it belongs to the seat's use of the verb and RegistryJson adds
  // it.
  Verb empty{.Name = "x", .Input = json::Value::object(), .Optional = true};
  EXPECT_EQ(VerbJson(empty), R"({"name":"x"})");
  // Designated initializers must follow the order in which the members are declared, so these
  // lines cannot be sorted freely.
  Verb full{.Name = "status",
            .Description = "Show <a> & b.",
            .Input = ParseJson(R"({"type":"object","properties":{}})"),
            .Output = ParseJson(R"({"type":"object"})"),
            .Optional = true,
            .Replaces = {"systemctl status"}};
  EXPECT_EQ(
      VerbJson(full),
      R"({"name":"status","description":"Show \u003ca\u003e \u0026 b.","input":{"properties":{},"type":"object"},)"
      R"("output":{"type":"object"},"replaces":["systemctl status"]})");
}

TEST(Patterns, CompileAndMatch) {
  const Patterns& p = CompiledPatterns();
  // Every check below uses a compiled pattern, so the test stops if one did not compile.
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(RE2::FullMatch("seat:node-bar", p.shareTarget));
  EXPECT_FALSE(RE2::FullMatch("seat:-bar", p.shareTarget));
  std::string key;
  // A partial match finds the reference inside a longer text and captures only the key, which may
  // hold dots, underscores and digits. The same string is reused for later captures, each
  // successful match overwriting it.
  EXPECT_TRUE(RE2::PartialMatch("url=${config:db.host_1}/x", p.configRef, &key));
  EXPECT_EQ(key, "db.host_1");
  EXPECT_TRUE(RE2::PartialMatch("${setting:mode}", p.settingRef, &key));
  EXPECT_EQ(key, "mode");
  // White space between the key and its colon is accepted here, and the next line shows the form
  // without it.
  EXPECT_TRUE(RE2::PartialMatch(R"({"takes-config" : {})", p.takesConfigKey));
  EXPECT_TRUE(RE2::PartialMatch(R"({"takes-settings":[]})", p.takesSettingsKey));
  std::string source, target, options;
  // The colon inside ${dir:data} must not be taken for the one that ends the source, so the text
  // splits into ${dir:data}/sub, /var/lib/x and ro.
  EXPECT_TRUE(RE2::FullMatch("${dir:data}/sub:/var/lib/x:ro", p.volumeMount, &source, &target, &options));
  EXPECT_EQ(source, "${dir:data}/sub");
  EXPECT_EQ(target, "/var/lib/x");
  EXPECT_EQ(options, "ro");
  // The options are not required, and RE2 allows fewer captures to be asked for than the pattern
  // has groups.
  EXPECT_TRUE(RE2::FullMatch("/srv:/data", p.volumeMount, &source, &target));
  EXPECT_TRUE(RE2::FullMatch("${dir:cache}", p.dirPlain, &key));
  EXPECT_EQ(key, "cache");
  EXPECT_TRUE(RE2::FullMatch("#  node-bar", p.dataModuleHeader, &key));
  EXPECT_EQ(key, "node-bar");
  EXPECT_TRUE(RE2::FullMatch("/var/lib/orvel/data", p.dataSafePath));
  // Each sample breaks the rule in one way: the first has no leading slash, the others hold a
  // space, a quote, a backslash, a dollar sign or a backtick, which a shell would treat specially.
  for (const char* unsafe : {"relative", "/a b", "/a'b", "/a\"b", "/a\\b", "/a$b", "/a`b"}) {
    EXPECT_FALSE(RE2::FullMatch(unsafe, p.dataSafePath)) << unsafe;
  }
  // Four separate patterns share these rules: hyphens are allowed inside a name, but neither a
  // hyphen nor a capital may begin it.
  for (const Pattern* name : {&p.eventName, &p.memberRest, &p.stateKeyName, &p.stateName}) {
    EXPECT_TRUE(RE2::FullMatch("condition-raised", *name));
    EXPECT_FALSE(RE2::FullMatch("-raised", *name));
    EXPECT_FALSE(RE2::FullMatch("Raised", *name));
  }
  std::string identity = "Node Bar.1";
  RE2::GlobalReplace(&identity, p.identityUnusable, "_");
  // Capitals are replaced, not lowered, and a run of unusable characters becomes one underscore: N
  // gives _, the space and B together give _, and the dot gives _.
  EXPECT_EQ(identity, "_ode_ar_1");
  EXPECT_TRUE(RE2::FullMatch("1000:1000", p.ownerShape));
  // Both numbers are needed; one without the colon is refused.
  EXPECT_FALSE(RE2::FullMatch("1000", p.ownerShape));
  // This is the wording Go's encoding/json uses for an unknown field, and the pattern captures the
  // field's name without its quotes.
  EXPECT_TRUE(RE2::FullMatch(R"(json: unknown field "x-y")", p.unknownFieldText, &key));
  EXPECT_EQ(key, "x-y");
}

}  // namespace
}  // namespace orvel::catalogue
