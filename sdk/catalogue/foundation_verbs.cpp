// The verbs of the orvel's foundation seats that the assembly writes itself:
// the store, the config and the provisioner. (The vault's stand in
// vault_verbs.cpp.)
#include "sdk/catalogue/hand_built_inputs.h"
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

// Builds the verb rows of three foundation seats as plain data. Each function hands a braced list
// to Rows and returns the vector by value, so the tables share no state and can be built in any
// order. A row's texts and property names feed the input schema, and replaces names the shell
// commands a verb stands in for.
std::vector<VerbRow> StoreVerbs() {
  return Rows({
      {.name = "databases",
       .description = "List the databases the orvel's store keeps, each with the module it serves and its size.",
       .replaces = {"psql -l"}},
      {.name = "query",
       .description = "Run one SQL statement in one of the store's databases and answer the rows it gives, "
                      "without a shell on the store's node.",
       .properties = {{"database", "the database to run the statement in"}, {"sql", "the SQL statement to run"}},
       .replaces = {"psql"}},
  });
}

// One verb covers four actions, so which property belongs to which action is told in the property
// texts alone: limit goes with list, value with set. ConfigVerbInput builds the schema from these
// properties, since value takes any JSON value and not just a text.
std::vector<VerbRow> ConfigVerbs() {
  return Rows({
      {.name = "config",
       .description = "Read and change the orvel's configuration: list its keys, get one, or set or unset one "
                      "for the whole orvel, one module or one node. A change records why and by whom.",
       .properties =
           {
               {"action", "what to do: list, get, set or unset"},
               {"key", "the configuration key"},
               {"value", "set: the new value, any JSON value"},
               {"module", "only this module's configuration"},
               {"node", "only this node's configuration"},
               {"why", "set and unset: why, for the record"},
               {"by", "set and unset: who asks for the change"},
               {"limit", "list: at most this many keys"},
           },
       .input = ConfigVerbInput,
       .optional = true},
  });
}

// The module property only narrows the answer, so the row is optional: without it there are still
// the provisions of every module to show.
std::vector<VerbRow> ProvisionerVerbs() {
  return Rows({
      {.name = "provisioning",
       .description = "Show what the provisioner has set up: each module's provisions, who provides each, and "
                      "whether it is in place yet.",
       .properties = {{"module", "only this module's provisions"}},
       .optional = true},
  });
}

}  // namespace orvel::catalogue
