// The built-in table of homes: every kind of condition with its source and
// its observer, or, for kinds that ended with the controller, why.
#include "modules/orvel-conditions/keeper/homes.h"

#include <initializer_list>
#include <string_view>

namespace orvel::conditions {

namespace {

constexpr std::string_view kWatchman = "orvel-delivery-watchman";
constexpr std::string_view kSelfCheck = "orvel-self-check";

// One reason is shared by all the rows it applies to; each row gets its own copy in Why.
constexpr std::string_view kEndedWithGrants =
    "ended with the controller on 2026-11-02; the grants part says its account consumers' "
    "differences and delays (issue 1126)";
constexpr std::string_view kDroppedByOperator =
    "dropped 2026-10-30 by the operator; the owning module declares its own check later (research 074)";

// Adds one row per kind, all with the same source and observer, and never marked as carried. As
// emplace leaves an existing entry alone, a kind listed twice would silently keep its first row
// and make the table smaller than its lists.
void observed(HomeTable& t, std::initializer_list<std::string_view> kinds, std::string_view source,
              std::string_view observer, bool controller = true) {
  for (std::string_view kind : kinds) {
    t.emplace(std::string(kind), Home{std::string(source), controller, std::string(observer), false, false, ""});
  }
}

// Adds kinds that no observer raises any more. The empty observer and the Carried flag belong
// together: a kind with an observer must not be marked so, or the keeper would clear at start a
// condition that can still be withdrawn.
void carried(HomeTable& t, std::initializer_list<std::string_view> kinds, std::string_view source,
             std::string_view why = "") {
  for (std::string_view kind : kinds) {
    t.emplace(std::string(kind), Home{std::string(source), true, "", true, false, std::string(why)});
  }
}

// Groups the rows by observer first, then the carried ones. The order has no effect on the
// finished map, which sorts by kind, unless a kind appears twice.
HomeTable build() {
  HomeTable t;
  observed(t, {"silent"}, "S1", kWatchman);
  observed(t, {"max-deliveries", "slow-consumer", "refused", "connection-closed", "bus-faults-unread"}, "S9",
           kWatchman);
  observed(t, {"tools-silent"}, "S11", kWatchman);
  observed(t, {"apply-failing"}, "S21", kWatchman);
  observed(t, {"module-unhealthy", "needs-operator", "relogin-needed", "directory-used-as-found"}, "health", kWatchman);
  observed(t, {"stuck"}, "DM", kWatchman);
  observed(t, {"provider-failing", "provider-silent"}, "S8", kWatchman);
  observed(t, {"self-check-silent"}, "S10", kWatchman);
  observed(t, {"secret-given"}, "desk", kWatchman);
  observed(t, {"machine-network", "network-rewritten", "network-unreachable", "machine-units"}, "node", kWatchman);

  observed(t, {"lease-split"}, "D5", kSelfCheck);
  observed(t, {"stream-wrong"}, "D7", kSelfCheck);
  observed(t, {"own-address-banned"}, "D8", kSelfCheck);
  // The source belongs to the group, not to one kind: eight kinds share D13 here, and each gets
  // its own row.
  observed(t,
           {"data-unmeasured", "data-shrank", "empty-replacement", "data-quiet", "backup-stale", "data-missing",
            "array-degraded", "protection-missing"},
           "D13", kSelfCheck);
  observed(t, {"bus-reconnects"}, "D15", kSelfCheck);
  observed(t, {"bucket-or-log-filling", "bucket-or-log-unread"}, "fill", kSelfCheck);
  observed(t, {"watchdogs-silent"}, "DW", kSelfCheck);
  observed(t, {"core-unhealthy"}, "H-bus", kSelfCheck);
  observed(t, {"agent-can-become-root"}, "DA", kSelfCheck);
  observed(t, {"probe-failed"}, "doctor", kSelfCheck);

  observed(t, {"healer-wanted"}, "S15", "orvel-healers");
  observed(t, {"healers-braked"}, "healers", "orvel-healers");
  observed(t, {"bus-maintenance"}, "bus", "orvel-delivery-assigner");
  observed(t, {"retire-waiting", "retire-rejected"}, "retire", "orvel-provisioner");
  observed(t, {"asks-undelivered"}, "asks", "messenger");
  observed(t, {"image-missing"}, "S25", "artifact-store-tools");
  // These are the rows that give up the default for the controller flag, as the controller did not
  // raise them. They share the source "config" with a carried kind further down.
  observed(t, {"rename-refused", "rename-window-held", "retirement-held", "retiring-unanswered"}, "config",
           "orvel-config", /*controller=*/false);

  // Rows given no reason leave Why empty, which means that none is recorded, not that the kind is
  // still raised.
  carried(t, {"controller-deaf"}, "S4");
  carried(t, {"lease-lost"}, "S12");
  carried(t, {"call-hung"}, "S7");
  carried(t, {"stale-writer"}, "S13");
  carried(t, {"facts-stale"}, "S14");
  carried(t, {"status-slow"}, "D9");
  carried(t, {"vault-silent", "declaration-files-not-put", "left-out", "bus-objects-unasserted"}, "send");
  carried(t, {"config-not-followed"}, "config");
  carried(t, {"assignment-not-made"}, "assign");
  carried(t, {"builds-not-laid-out", "sent-builds-not-copied"}, "start");
  carried(t, {"fingerprint-not-composed"}, "done keys");
  carried(t, {"take-in-not-consumed", "take-in-stalled"}, "take-in");
  carried(t, {"new-module-waits"}, "register");
  carried(t, {"declaration-refused"}, "D1");
  carried(t, {"unknown-field"}, "read");
  carried(t, {"bus-upgrade-failed"}, "DB");
  carried(t, {"plan-failed"}, "S23");
  carried(t, {"stalled"}, "D14");
  carried(t, {"consumer-wrong", "consumer-lost", "consumer-behind"}, "D6", kEndedWithGrants);
  carried(t, {"resolver-wrong"}, "D2", kDroppedByOperator);
  carried(t, {"holder-silent"}, "D3", kDroppedByOperator);
  carried(t, {"archives-missing", "archives-unheld"}, "D4", kDroppedByOperator);
  carried(t, {"binding-kept", "binding-moved", "binding-moving"}, "D12", kDroppedByOperator);
  carried(t, {"grant-composes-nothing"}, "withheld", kDroppedByOperator);
  carried(t, {"root-not-free"}, "D-root", kDroppedByOperator);
  carried(t, {"cleanup-waiting"}, "D11", kDroppedByOperator);
  // The source does not decide whether a kind is carried: D13 also stands behind kinds that the
  // self-check still raises, such as "data-quiet". Look a home up by its kind, never by its
  // source.
  carried(t, {"data-held-twice"}, "D13", kDroppedByOperator);

  // Written out by hand because neither helper can set Replaced. The row has no observer and is
  // not carried, so the keeper does not clear it at start.
  t.emplace("core-behind", Home{"D10", true, "", false, true, ""});
  return t;
}

}  // namespace

const HomeTable& BuiltInHomes() {
  // A local static is built on the first call, and the language makes other threads calling at
  // that moment wait until it is finished. The reference stays valid after the call, so callers
  // need not copy the table.
  static const HomeTable table = build();
  return table;
}

}  // namespace orvel::conditions
