// The verbs of a node's network seats: its host names, intrusion prevention
// and packet filter (written by the assembly itself), its uplink and its
// resolver.
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

// Describes how a node's names, bans, filter rules and resolver routes are read and changed, as
// rows that pair each verb with its inputs and, for most seats, the shell commands it replaces.
// Nothing here touches the node: the functions only return data. One command can stand under two
// verbs, as "resolvectl dns" does for both reading and setting routes, so a replaced command does
// not always point to a single verb.
std::vector<VerbRow> HostnameVerbs() {
  return Rows({
      {.name = "entries",
       .description = "List the node's host entries, each name with the address it resolves to, and the "
                      "node's own name.",
       .replaces = {"cat /etc/hosts", "getent hosts"}},
      {.name = "add",
       .description = "Add a host entry: a name that resolves to an address on this node.",
       .properties = {{"name", "the host name"}, {"address", "the address it resolves to"}},
       .replaces = {"edit /etc/hosts", "HOSTALIASES"}},
      {.name = "remove",
       .description = "Remove a host entry by its name.",
       .properties = {{"name", "the host name to remove"}},
       .replaces = {"sed -i /etc/hosts"}},
  });
}

// An empty jail widens unban to every jail, while ban needs a jail to act in. That is why unban
// replaces two commands: "fail2ban-client unban" lifts an address everywhere, and the set form
// lifts it in one jail. The command texts leave out the jail name that comes between set and banip
// on a real command line.
std::vector<VerbRow> IntrusionPreventionVerbs() {
  return Rows({
      {.name = "status",
       .description = "Show the intrusion prevention's jails, each with its failures and bans so far.",
       .properties = {{"jail", "only this jail"}},
       .replaces = {"fail2ban-client status"}},
      {.name = "banned",
       .description = "List the addresses banned now, each with its jail and when its ban ends.",
       .properties = {{"jail", "only this jail"}},
       .replaces = {"fail2ban-client banned"}},
      {.name = "ban",
       .description = "Ban an address in a jail now.",
       .properties = {{"address", "the address to ban"}, {"jail", "the jail to ban it in"}},
       .replaces = {"fail2ban-client set banip"}},
      {.name = "unban",
       .description = "Lift an address's ban, in one jail or in every jail.",
       .properties = {{"address", "the address to unban"}, {"jail", "only this jail; every jail when empty"}},
       .replaces = {"fail2ban-client unban", "fail2ban-client set unbanip"}},
  });
}

// Leaving chain empty makes remove much wider: table "filter" with chain "input" takes away that
// one chain, but table "filter" alone takes the table with all its chains. A removal changes only
// the rules that stand, so a later reload brings back whatever the node's configuration still
// holds.
std::vector<VerbRow> PacketFilterVerbs() {
  return Rows({
      {.name = "rules",
       .description = "Show the packet filter's rules as they stand: every table, chain and rule.",
       .properties = {{"table", "only this table"}},
       .replaces = {"nft list ruleset", "iptables -L", "iptables-save"}},
      {.name = "reload",
       .description = "Load the packet filter's rules again from the node's configuration, replacing what "
                      "stands.",
       .replaces = {"nft -f"}},
      {.name = "remove",
       .description = "Remove a table of the packet filter, or one chain of it.",
       .properties = {{"table", "the table"}, {"chain", "only this chain; the whole table when empty"}},
       .replaces = {"nft delete", "iptables -X"}},
  });
}

// Both verbs only read. The first tells whether the uplink or the resolver seat is in charge of
// the resolver file, which is worth knowing before routes are changed through the resolver's
// verbs.
std::vector<VerbRow> UplinkVerbs() {
  return Rows({
      {.name = "resolvers",
       .description = "Show the name servers the uplink learned, and whether it writes the node's resolver "
                      "file or steps back for the resolver seat.",
       .optional = true},
      {.name = "links",
       .description = "List the node's uplinks, each with its addresses, gateway and state.",
       .optional = true},
  });
}

// The servers property is one text, so two name servers go in it with a space between them. An
// empty domain routes every domain to the link. Undoing is coarser than setting: unroute takes
// only a link, so after two domains are routed on one link, a single unroute takes back both.
std::vector<VerbRow> ResolverVerbs() {
  return Rows({
      {.name = "routes",
       .description = "Show how the node resolves names: each link's name servers and the domains routed to "
                      "them.",
       .replaces = {"resolvectl status", "resolvectl dns", "resolvectl domain"}},
      {.name = "route",
       .description = "Route a domain's names to name servers on a link.",
       .properties =
           {
               {"link", "the link to route through"},
               {"servers", "the name servers, separated by spaces"},
               {"domain", "the domain to route; every domain when empty"},
           },
       .replaces = {"resolvectl dns", "resolvectl domain", "resolvectl default-route"}},
      {.name = "unroute",
       .description = "Take back the routes set on a link, leaving it with what it learned by itself.",
       .properties = {{"link", "the link"}},
       .replaces = {"resolvectl revert"}},
  });
}

}  // namespace orvel::catalogue
