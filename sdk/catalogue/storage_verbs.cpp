// The verbs of the shared storage seats: a node's NFS server and its mounts.
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

std::vector<VerbRow> NfsServerVerbs() {
  return Rows({
      {.name = "exports",
       .description = "List the NFS exports: each path with the clients it is shared with and their options.",
       .replaces = {"exportfs -v", "cat /etc/exports", "zfs get sharenfs"}},
      {.name = "clients",
       .description = "List the clients connected to the NFS server, each with its address and what it "
                      "mounts.",
       .replaces = {"ss -tn sport = :2049", "cat /proc/fs/nfsd/clients/*/info"}},
      {.name = "test",
       .description = "Check that the server offers an export as a client would see it.",
       .properties = {{"path", "the exported path"}},
       .replaces = {"showmount -e"}},
      {.name = "reload",
       .description = "Export again what the configuration says, dropping exports no longer in it.",
       .replaces = {"exportfs -ra"}},
      {.name = "adopt",
       .description = "Take over an export that was set up by hand, turning off its ZFS share so that this "
                      "seat serves it; without confirm, only show what would change.",
       .properties =
           {
               {"path", "the exported path"},
               {"confirm", "\"true\": adopt it; otherwise only show what would change"},
           },
       .switches = {"confirm"},
       .replaces = {"zfs set sharenfs=off"}},
  });
}

std::vector<VerbRow> MountsVerbs() {
  return Rows({
      {.name = "list",
       .description = "List the node's mounts: each source, mount point and type, and whether it is mounted "
                      "now.",
       .replaces = {"cat /etc/fstab", "findmnt", "systemctl list-units --type=mount"}},
      {.name = "test",
       .description = "Check that a source can be reached and is offered, before mounting it.",
       .properties = {{"source", "the source, such as host:/path"}},
       .replaces = {"showmount -e", "ping"}},
      {.name = "mount",
       .description = "Mount one of the node's mounts now.",
       .properties = {{"target", "the mount point"}},
       .replaces = {"mount"}},
      {.name = "unmount",
       .description = "Unmount one of the node's mounts now.",
       .properties = {{"target", "the mount point"}},
       .replaces = {"umount"}},
      {.name = "adopt",
       .description = "Take over a mount that was set up by hand in the node's fstab, so that this seat keeps "
                      "it; without confirm, only show what would change.",
       .properties =
           {
               {"target", "the mount point"},
               {"confirm", "\"true\": adopt it; otherwise only show what would change"},
           },
       .switches = {"confirm"},
       .replaces = {"sed -i /etc/fstab"}},
  });
}

}  // namespace orvel::catalogue
