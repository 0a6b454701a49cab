// The contents of the catalogue's fixed tables.
#include "sdk/catalogue/tables.h"

#include "sdk/catalogue/data_backup.h"
#include "sdk/catalogue/offer_identity.h"
#include "sdk/catalogue/own_secret.h"

namespace orvel::catalogue {
namespace {

// Fills one local Tables value and returns it to GlobalTables, which keeps it in a function-local
// static. The first call builds it, and other threads calling meanwhile wait for it to finish.
// Code that runs during static initialisation can therefore use the tables too, whatever the order
// of the source files.
Tables makeTables() {
  using namespace std::chrono;
  Tables t;
  t.accountFacts = {"puid", "pgid"};
  t.classRank = {{"none", 0}, {"cache", 1}, {"rebuildable", 2}, {"valuable", 3}, {"irreplaceable", 4}};
  t.RemovedDeliveryVerbs = {
      {"times", "the delivery view (tarn-delivery): each machine's want and have, and since when"},
      {"what-if", "the merge check's composition, which composes every machine a change touches"},
      {"release", "the assigner's asks (hold, restore, backup, record), answered on the phone or in the delivery view"},
      {"stop", "a bad fingerprint is held and its canary set back by the assigner (ADR 0429 §6, ADR 0539 clause 18)"},
      {"retire-history", "nothing to retire: the gate keeps no delivery after its merge"},
  };
  // Each option reads {kind, required}: a command block must carry both command and interval,
  // while a battery block may leave out device.
  t.barShows = {
      {"battery", {{"device", {"text", false}}}},
      {"command", {{"command", {"text", true}}, {"interval", {"seconds", true}}}},
      {"state", {{"state", {"text", true}}, {"key", {"text", false}}}},
  };
  t.HealthRequiredFrom = sys_days{year{2026} / November / 18};
  t.healthAddressKeys = {"port", "address", "host", "url", "ip"};
  // The keys are the C++ types themselves, so a lookup needs the same typeid, not a name.
  t.wireKeys = {
      {typeid(OfferIdentity), {"max", "in"}},
      {typeid(DataBackup), {"dump", "into"}},
      {typeid(OwnSecret), {"path", "taken", "issued-by", "prompt", "owner"}},
  };
  t.appliedThrough = {
      {"service", "node-service-manager"},
      {"package", "node-package-manager"},
      {"container", "node-container-runtime"},
  };
  t.EngineEvents = {"asked", "done", "refused"};
  t.EnrolmentEvents = {"enrolment-issued", "node-enrolled", "enrolment-refused", "enrolment-revoked",
                       "enrolment-expired"};
  return t;
}

}  // namespace

const Tables& GlobalTables() {
  // The returned reference stays valid until static objects are destroyed at exit.
  static const Tables tables = makeTables();
  return tables;
}

}  // namespace orvel::catalogue
