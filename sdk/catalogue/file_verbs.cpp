// The verbs of the file seats of a node: node-reads, which reads as its
// holder's own account, and node-files, which reads the same way as the
// node's operator account and also changes files.
#include <string_view>

#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {
namespace {

// Builds the verb rows of two file seats from one shared table of reads. ReadsVerbs ends each
// description with this sentence; FilesVerbs takes the same rows, has asOperator swap the sentence
// for the operator account's, and then appends the verbs that change files and those for the
// object store and the trash. fileChanging adds what the changing verbs have in common. This
// sentence is both written into the rows and searched for in them, so both sides must use this one
// constant: a copy typed into a row would stay behind once the wording changes.
constexpr std::string_view kReadsAccount =
    "Read as the holder's own account, which holds no secret: a component it may not reach says so.";
// Starts with a space, unlike kReadsAccount, because asOperator appends it directly to trimmed
// text.
constexpr std::string_view kFilesAccount =
    " Read as the node's operator account, through sudo -n where its rights do not reach; a place a secret is "
    "kept, or a known credential file, is refused by name.";

// Puts in the space between the two sentences, so `what` should end with its full stop and no
// blank. Both views become strings first, since + does not join two string views.
std::string readsDescription(std::string_view what) { return std::string(what) + " " + std::string(kReadsAccount); }

// The result is a view into the characters of `s`, not a copy, so it must not outlive the string
// behind it.
std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  auto begin = s.find_first_not_of(kBlanks);
  // Text that is empty or all blanks ends here; going on would call substr with npos as its start,
  // which throws std::out_of_range.
  if (begin == std::string_view::npos) return {};
  // The search from the end cannot fail here, as a character that is not blank was already found.
  // For " ab " begin is 1 and the last such character is at 2, so the length is 2 - 1 + 1 = 2 and
  // the result is "ab".
  return s.substr(begin, s.find_last_not_of(kBlanks) - begin + 1);
}

// A node-reads description as node-files reads: as the operator account.
std::string asOperator(const std::string& description) {
  // Works on a copy, because erase changes the string in place and the description comes in as
  // const.
  std::string rest = description;
  // Removes the first occurrence only, which is enough as readsDescription adds the sentence once.
  // A description without it is left whole and still gets the operator's sentence below.
  if (auto at = rest.find(kReadsAccount); at != std::string::npos) rest.erase(at, kReadsAccount.size());
  // Erasing leaves the space that readsDescription put before the sentence, and the trim takes it
  // away. "Read a text file whole, or a range of its lines. " thus loses its last blank, and
  // kFilesAccount brings the single space that follows "lines."
  return std::string(trimSpace(rest)) + std::string(kFilesAccount);
}

// A verb that changes files: its own properties and sentence, plus the audit
// reason and the override for a path a module owns.
VerbRow fileChanging(VerbRow verb) {
  // Both properties go after the verb's own, so write ends up with path, content, mode, reason,
  // override. A row passed in must not list either of them itself, or it would hold them twice.
  verb.properties.push_back({"reason", "why the file is changed, for the audit trail"});
  verb.properties.push_back({"override", "a reason, to change a path a module owns anyway (optional)"});
  // Only the reason becomes required; override stays out, as its text calls it optional. For write
  // the list becomes path, content, reason.
  verb.required.push_back("reason");
  // The added text begins with a space, so the row's own description has to end as a full sentence
  // without a trailing blank.
  verb.description +=
      " Refuses a path a module owns unless override names a reason; done as the node's "
      "operator account, through sudo -n where its rights do not reach.";
  return verb;
}

}  // namespace

// These rows serve both seats: a verb added or changed here changes in FilesVerbs too. Pass each
// description through readsDescription, or node-reads would not say whose account it reads as. The
// texts must hold for either account, since only the closing sentence is swapped.
std::vector<VerbRow> ReadsVerbs() {
  return Rows({
      {.name = "stat",
       .description = readsDescription(
           "Show a path's type, mode, owner, size and times, the owner and mode of each component on the way "
           "to it, and the mount it lies on; with follow, of what a final link points to."),
       .properties = {{"path", "the path"}, {"follow", "\"true\": follow a final symbolic link"}},
       .switches = {"follow"},
       .replaces = {"stat", "ls -ld", "namei -l", "findmnt -T"}},
      {.name = "readlink",
       .description = readsDescription("Show where a symbolic link points, and the path it resolves to in the end."),
       .properties = {{"path", "the link"}},
       .replaces = {"readlink", "readlink -f", "realpath"}},
      {.name = "list",
       .description = readsDescription("List a directory's entries, each with its type, mode, owner, size and "
                                       "time of change."),
       .properties = {{"path", "the directory"}},
       .replaces = {"ls", "ls -la"}},
      {.name = "read",
       .description = readsDescription("Read a text file whole, or a range of its lines."),
       .properties =
           {
               {"path", "the file"},
               {"from", "the first line to read (1 by default); counted from the end when negative"},
               {"lines", "how many lines at most"},
           },
       .replaces = {"cat", "head", "tail", "less"}},
      {.name = "search",
       .description = readsDescription("Find the lines that hold a text, in a file or in every file under a "
                                       "directory, each with its file and line number; with case, letter "
                                       "case must match."),
       .properties =
           {
               {"path", "the file or directory to search"},
               {"text", "the text to find, taken as it is"},
               {"case", "\"true\": match letter case exactly"},
           },
       .switches = {"case"},
       .replaces = {"grep", "grep -r", "grep -F"}},
      {.name = "account",
       .description = readsDescription("Show an account as the node knows it: a user's number, groups, home "
                                       "and shell, or a group's number and members."),
       .properties = {{"name", "a user or group, by name or number"}},
       .replaces = {"getent passwd", "getent group", "id", "groups"}},
  });
}

// Returns the reads first, then the verbs that change files, then the object store and the trash.
// The steps build on one list, and the order matters for the descriptions: the reads are rewritten
// while they are still alone in it.
std::vector<VerbRow> FilesVerbs() {
  std::vector<VerbRow> verbs = ReadsVerbs();
  // Only the description changes; names, properties, switches and replaced commands stay as
  // ReadsVerbs gave them. Run after the appends below, this loop would also add the reading
  // account's sentence to verbs that write.
  for (auto& verb : verbs) verb.description = asOperator(verb.description);
  // fileChanging wraps each row before Rows receives the list, so Rows already sees the added
  // reason and override.
  std::vector<VerbRow> changing = Rows({
      fileChanging({.name = "write",
                    .description = "Write a file whole with the content given, making it when it is missing.",
                    .properties =
                        {
                            {"path", "the file"},
                            {"content", "the file's whole new content"},
                            {"mode", "the file's mode, such as 0644 (optional)"},
                        },
                    .required = {"path", "content"},
                    .replaces = {"tee", ">"}}),
      fileChanging({.name = "copy",
                    .description = "Copy a file or a directory, keeping modes and owners.",
                    .properties = {{"from", "the path to copy"}, {"to", "where the copy goes"}},
                    .required = {"from", "to"},
                    .replaces = {"cp", "cp -a", "ssh <node> cp"}}),
      fileChanging({.name = "move",
                    .description = "Move or rename a file or a directory.",
                    .properties = {{"from", "the path to move"}, {"to", "where it goes"}},
                    .required = {"from", "to"},
                    .replaces = {"mv"}}),
      fileChanging(
          {.name = "delete",
           .description = "Delete a file, or with recursive a directory and all it holds; what is "
                          "deleted goes to the trash.",
           .properties = {{"path", "the path to delete"}, {"recursive", "\"true\": a directory and all it holds"}},
           .required = {"path"},
           .switches = {"recursive"},
           .replaces = {"rm", "rm -r"}}),
      fileChanging(
          {.name = "mkdir",
           .description = "Make a directory; with parents, every missing one on the way too.",
           .properties = {{"path", "the directory to make"}, {"parents", "\"true\": make missing parents too"}},
           .required = {"path"},
           .switches = {"parents"},
           .replaces = {"mkdir", "mkdir -p"}}),
      fileChanging({.name = "chmod",
                    .description = "Change a path's mode; with recursive, of everything under it too.",
                    .properties =
                        {
                            {"path", "the path"},
                            {"mode", "the new mode, such as 0640 or g+w"},
                            {"recursive", "\"true\": everything under the path too"},
                        },
                    .required = {"path", "mode"},
                    .switches = {"recursive"},
                    .replaces = {"chmod"}}),
      fileChanging({.name = "chown",
                    .description = "Change a path's owner, and its group when one is given; with recursive, of "
                                   "everything under it too.",
                    .properties =
                        {
                            {"path", "the path"},
                            {"owner", "the new owner, by name or number"},
                            {"group", "the new group, by name or number (optional)"},
                            {"recursive", "\"true\": everything under the path too"},
                        },
                    .required = {"path", "owner"},
                    .switches = {"recursive"},
                    .replaces = {"chown", "chgrp"}}),
  });
  // Moves the rows out instead of copying them; `changing` is not read again after this loop.
  for (auto& verb : changing) verbs.push_back(std::move(verb));
  // Not wrapped in fileChanging, because the file on this node is only read: the call needs no
  // reason and has no override. This row and the ones after it are appended directly and do not
  // pass through Rows here.
  verbs.push_back({
      .name = "upload",
      .description = "Upload a file of this node to a bucket of the object store, under the key given or "
                     "under the file's SHA-256.",
      .properties =
          {
              {"path", "the file to upload"},
              {"bucket", "the bucket to upload it to"},
              {"key", "the object's key; the file's SHA-256 when not given"},
          },
      .required = {"path", "bucket"},
  });
  // Writes a file on this node, so it asks for a reason and offers override, but it spells out
  // both, and the refusal sentence, by itself. Wrapping the row in fileChanging as it stands would
  // list the two properties and require the reason twice.
  verbs.push_back({
      .name = "download",
      .description = "Download an object from a bucket of the object store into a file on this node, checked "
                     "against its SHA-256 when one is given. Refuses a path a module owns unless override "
                     "names a reason.",
      .properties =
          {
              {"bucket", "the bucket the object is in"},
              {"key", "the object's key"},
              {"path", "the file to write"},
              {"reason", "why the file is changed, for the audit trail"},
              {"sha256", "the content's SHA-256, checked before the file is written (optional)"},
              {"override", "a reason, to change a path a module owns anyway (optional)"},
          },
      .required = {"bucket", "key", "path", "reason"},
  });
  // Gives the ids that restore takes; it changes nothing and so has no reason to give.
  verbs.push_back({
      .name = "trash",
      .description = "List what is in the trash: each deleted item with its id, where it was deleted from and "
                     "when.",
      .replaces = {"ls ~/.local/share/Trash"},
  });
  // Putting an item back writes to the place it was deleted from, so this counts as a change of
  // files: with the wrapper its required list becomes id, reason, and override covers a path that
  // a module owns.
  verbs.push_back(fileChanging({
      .name = "restore",
      .description = "Put an item back from the trash where it was deleted from.",
      .properties = {{"id", "the item's id, as trash lists it"}},
      .required = {"id"},
      .replaces = {"trash-restore"},
  }));
  return verbs;
}

}  // namespace orvel::catalogue
