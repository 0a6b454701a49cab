// The seats of a node's graphical session, written whole: login manager,
// display server and session, terminal, launcher, notifier, lock screen,
// clipboard, bar, compositor and secret service.
#include "sdk/catalogue/hand_built_inputs.h"
#include "sdk/catalogue/seat_row.h"

namespace orvel::catalogue {
namespace {

// The rows moved into their vector rather than copied from a braced list.
template <std::size_t N>
std::vector<FullSeatRow> Seats(FullSeatRow (&&rows)[N]) {
  // N is deduced from the braced list, so eleven rows give an array of eleven. Inside the function
  // rows is a named value and so an lvalue, and without the move iterators each row would be
  // copied with its strings and vectors. A std::initializer_list would force the same copies,
  // because its elements are const. The array is a temporary that lives until the caller's full
  // expression ends, so moving out of it here is sound.
  return std::vector<FullSeatRow>(std::make_move_iterator(rows), std::make_move_iterator(rows + N));
}

// Every row below carries this one text through sessionRow, so a change here reaches all of them.
// The view points at a literal, which lives as long as the program.
constexpr std::string_view kDecision = "kestrow/hq ADR 0208";

// Fills the seat fields that all rows here have in common, leaving only the name to the caller.
// The values are positional and all of them texts, so two swapped by mistake would still compile;
// keep them in the order SeatRow declares its fields. Callers pass string literals, so the view
// taken here never outlives its characters.
SeatRow sessionRow(std::string_view name) { return {name, "node", "", kDecision}; }

}  // namespace

// Each row joins a seat from sessionRow with the verbs it serves and the files it receives; the
// last two seats have neither, and the bar only receives. The layout verb requires action alone,
// because name matters to save and apply but not to list. Its enumProperty must name a listed
// property, or assembling the registry fails, and its enumValues must stay in step with the
// description. The menu verb lists no properties because MenuInput writes its whole schema and
// ignores them. Adding or dropping a seat changes the seat count the registry states.
std::vector<FullSeatRow> GraphicalSessionSeats() {
  return Seats({
      {.row = sessionRow("node-login-manager"),
       .serves =
           Rows({
               {.name = "sessions",
                .description = "List the sessions open on this node, each with its user, seat and display."},
           })},
      {.row = sessionRow("node-display-server"),
       .serves =
           Rows({
               {.name = "displays",
                .description = "List the displays connected to this node, each with its mode, position and "
                               "scale."},
               {.name = "layout",
                .description = "List, save or apply display layouts: save keeps how the displays are arranged "
                               "now under a name, and apply puts a saved arrangement back.",
                .properties =
                    {
                        {"action", "list, save or apply"},
                        {"name", "save and apply: the layout's name"},
                    },
                .required = {"action"},
                .enumProperty = "action",
                .enumValues = {"list", "save", "apply"}},
           })},
      {.row = sessionRow("node-display-session"),
       .serves =
           Rows({
               {.name = "reload", .description = "Load the session's configuration again, without ending the session."},
               {.name = "workspaces", .description = "List the session's workspaces, each with the windows on it."},
               {.name = "windows",
                .description = "List the session's windows, each with its title, application and workspace."},
           }),
       .receives = {{.kind = "config", .comment = "#"}}},
      {.row = sessionRow("node-terminal-emulator"),
       .serves =
           Rows({
               {.name = "open",
                .description = "Open a terminal window on this node's display, running a command or the "
                               "login shell.",
                .properties =
                    {
                        {"command", "the command to run in it; the login shell when empty"},
                        {"directory", "the directory to start in"},
                    }},
           })},
      {.row = sessionRow("node-launcher"),
       .serves =
           Rows({
               {.name = "menu",
                .description = "Show a menu of choices on this node's display and answer the one picked, or "
                               "nothing when the menu is dismissed.",
                .input = MenuInput},
               {.name = "secret",
                .description = "Ask the person at this node's display for a secret, typed without echo and "
                               "answered without being kept.",
                .properties = {{"prompt", "the text shown to the person asked"}},
                .optional = true},
           })},
      {.row = sessionRow("node-notifier"),
       .serves =
           Rows({
               {.name = "send",
                .description = "Show a notification on this node's display.",
                .properties =
                    {
                        {"title", "the notification's title"},
                        {"body", "the text under the title"},
                        {"urgency", "low, normal or critical"},
                    },
                .required = {"title"},
                .enumProperty = "urgency",
                .enumValues = {"low", "normal", "critical"}},
               {.name = "history", .description = "List the notifications shown lately, newest first."},
           })},
      {.row = sessionRow("node-lock-screen"),
       .serves =
           Rows({
               {.name = "lock", .description = "Lock this node's screen now."},
           })},
      {.row = sessionRow("node-clipboard"),
       .serves =
           Rows({
               {.name = "history", .description = "List the clipboard's recent entries, newest first."},
               {.name = "copy",
                .description = "Put a text on the clipboard.",
                .properties = {{"text", "the text to put on the clipboard"}}},
           })},
      {.row = sessionRow("node-bar"),
       .receives = {{.kind = "block", .comment = "#", .offered = true, .barBlock = true}}},
      {.row = sessionRow("node-compositor")},
      {.row = sessionRow("node-secret-service")},
  });
}

}  // namespace orvel::catalogue
