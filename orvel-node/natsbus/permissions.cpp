/*
 * Turns a JSON description of an orvel into the authorization block of a nats-server
 * configuration. ReadWorld decodes the text through the Fields templates and checks names, states
 * and subjects. PermissionsConf then gathers publish and subscribe subjects for each node, with
 * Add dropping repeats, and User prints them as one entry. PermissionsConf relies on the checks
 * ReadWorld made, so a World goes through ReadWorld first. Nothing is kept between calls, and the
 * output follows the order of the world's lists, so the same world gives the same text.
 */
#include "orvel-node/natsbus/permissions.h"

#include <set>

#include <fmt/format.h>

#include "orvel-node/jetstream/names.h"
#include "orvel-node/jetstream/server_login.h"
#include "orvel-node/natsbus/subjects.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/record_reader.h"

namespace orvel::node::natsbus {

// The quoted names are the JSON keys. A key may be left out, and its list then stays empty.
template <class V, json::RecordOf<ModuleNeeds> R>
void Fields(V& v, R& r) {
  v.Texts("states", r.States);
  v.Texts("follows", r.Follows);
  v.Texts("hears", r.Hears);
}

template <class V, json::RecordOf<NodeRuns> R>
void Fields(V& v, R& r) {
  v.Text("node", r.Node);
  v.Texts("modules", r.Modules);
}

template <class V, json::RecordOf<World> R>
void Fields(V& v, R& r) {
  v.Records("nodes", r.Nodes);
  v.Texts("operators", r.Operators);
  v.RecordMap("modules", r.Modules);
}

namespace {

Error NotToken(std::string_view what, std::string_view name) {
  return Error::New(fmt::format("permissions: the {} {} is not a name of ASCII letters, digits, '_' and '-'", what,
                                gofmt::Quote(name)));
}

// A subject a user may hear: tokens without blanks, "*" or a last ">".
Error CheckHeard(std::string_view module, std::string_view subject) {
  // An empty subject skips the loop and is refused below.
  bool ok = !subject.empty();
  std::size_t start = 0;
  // The bound is <= so that a trailing dot is caught: in "a." the second token starts at 2, the
  // size, and is empty.
  while (ok && start <= subject.size()) {
    std::size_t dot = subject.find('.', start);
    std::string_view token = subject.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // ">" passes only as the last token, with no dot after it, and inside a longer token it is
    // refused. In "a.>.b" the second token is ">" with a dot behind it, so the subject fails.
    ok = !token.empty() && token.find_first_of(" \t\r\n") == std::string_view::npos &&
         (token == ">" ? dot == std::string_view::npos : token.find('>') == std::string_view::npos);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!ok) {
    return Error::New(fmt::format("permissions: {} hears {}, which is not a subject", module, gofmt::Quote(subject)));
  }
  return Error();
}

// Joins the subjects as quoted strings, one to a line. The first gets no indent because it follows
// the opening bracket on the same line.
std::string Quoted(const std::vector<std::string>& subjects, std::string_view indent) {
  std::string out;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    out += fmt::format("{}{}{}", i == 0 ? "" : indent, gofmt::Quote(subjects[i]), i + 1 < subjects.size() ? ",\n" : "");
  }
  return out;
}

// Keeps the first occurrence and its place. The set only answers whether a subject is new; the
// list holds the order that is printed, so both must belong to the same user and direction.
void Add(std::vector<std::string>& list, std::set<std::string>& seen, std::string subject) {
  if (seen.insert(subject).second) list.push_back(std::move(subject));
}

// What reading a bucket takes.
void ReadBucket(std::vector<std::string>& pub, std::set<std::string>& seen, const jetstream::BucketName& b) {
  Add(pub, seen, "$JS.API.STREAM.INFO." + b.Stream);
  // Made when its first reader or writer opens it.
  Add(pub, seen, "$JS.API.STREAM.CREATE." + b.Stream);
  Add(pub, seen, "$JS.API.DIRECT.GET." + b.Stream);
  // ">" stands for one token or more, so it does not cover the bare subject, which is granted
  // separately above.
  Add(pub, seen, "$JS.API.DIRECT.GET." + b.Stream + ".>");
  Add(pub, seen, "$JS.API.STREAM.MSG.GET." + b.Stream);
  Add(pub, seen, "$JS.API.CONSUMER.CREATE." + b.Stream);
  Add(pub, seen, "$JS.API.CONSUMER.CREATE." + b.Stream + ".>");
  Add(pub, seen, "$JS.API.CONSUMER.INFO." + b.Stream + ".*");
  Add(pub, seen, "$JS.FC." + b.Stream + ".>");
}

// Formats one entry of the users list. The password is written as an unquoted $ variable, which
// nats-server looks up; in quotes it would be taken as literal text. The subscribe list is
// indented two further because "subscribe" is two letters longer than "publish".
std::string User(std::string_view name, const std::vector<std::string>& pub, const std::vector<std::string>& sub,
                 bool answers) {
  constexpr std::string_view kIndent = "                 ";
  return fmt::format(
      "    {{\n"
      "      user: {}\n"
      "      password: ${}\n"
      "      permissions: {{\n"
      "        publish: {{ allow: [{}] }}\n"
      "        subscribe: {{ allow: [{}] }}\n"
      "{}"
      "      }}\n"
      "    }}\n",
      gofmt::Quote(name), PasswordVariable(name), Quoted(pub, kIndent), Quoted(sub, std::string(kIndent) + "  "),
      answers ? "        allow_responses: true\n" : "");
}

}  // namespace

Result<World> ReadWorld(std::string_view json) {
  auto world = json::DecodeRecord<World>(json);
  if (!world) return Fail(Error::Wrap("permissions: the world", world.error()));
  // Nodes and operators share this set because both become users in one list: a node "a" and an
  // operator "a" would collide.
  std::set<std::string> users;
  for (const NodeRuns& n : world->Nodes) {
    if (!NameToken(n.Node)) return Fail(NotToken("node", n.Node));
    if (!users.insert(n.Node).second) {
      return Fail(Error::New(fmt::format("permissions: the user {} is named twice", gofmt::Quote(n.Node))));
    }
    for (const std::string& m : n.Modules) {
      if (!world->Modules.contains(m)) {
        return Fail(Error::New(fmt::format("permissions: {} runs {}, which the world does not describe",
                                           gofmt::Quote(n.Node), gofmt::Quote(m))));
      }
    }
  }
  for (const std::string& o : world->Operators) {
    if (!NameToken(o)) return Fail(NotToken("operator", o));
    if (!users.insert(o).second) {
      return Fail(Error::New(fmt::format("permissions: the user {} is named twice", gofmt::Quote(o))));
    }
  }
  // Every described module is checked, even one that no node runs.
  for (const auto& [module, needs] : world->Modules) {
    if (!NameToken(module)) return Fail(NotToken("module", module));
    for (const std::string& state : needs.States) {
      // Own states are listed without their owner, so the module's name is put in front before the
      // bucket name is tried. The bucket itself is not needed here, only whether it can be named.
      if (auto b = jetstream::BucketFor(module + "." + state); !b) return Fail(Error::Wrap("permissions", b.error()));
    }
    for (const std::string& state : needs.Follows) {
      // A followed state belongs to some other module, so it has to carry that name itself:
      // "findings" is refused, "orvel-self-check.findings" passes.
      if (state.find('.') == std::string::npos) {
        return Fail(Error::New(fmt::format("permissions: {} follows {}, which names no owner (<module>.<state>)",
                                           gofmt::Quote(module), gofmt::Quote(state))));
      }
      if (auto b = jetstream::BucketFor(state); !b) return Fail(Error::Wrap("permissions", b.error()));
    }
    for (const std::string& subject : needs.Hears) {
      if (Error err = CheckHeard(module, subject)) return Fail(err);
    }
  }
  return world;
}

std::string PasswordVariable(std::string_view user) {
  std::string name = "ORVEL_PASSWORD_";
  for (char c : user) {
    // Digits, underscores and capitals pass unchanged: "node-a" ends as NODE_A, "op_1" as OP_1.
    name += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return name;
}

Result<std::string> PermissionsConf(const World& world) {
  std::string users;
  for (const NodeRuns& n : world.Nodes) {
    std::vector<std::string> pub, sub;
    std::set<std::string> seenPub, seenSub;
    Add(sub, seenSub, jetstream::InboxPrefixOf(n.Node) + ".>");
    for (const std::string& m : n.Modules) {
      // The wildcards leave the asked module and tool open, while the last two tokens pin the
      // asker to this node and module. ask-on has one wildcard more, for the node asked.
      Add(pub, seenPub, fmt::format("orvel.ask.*.*.{}.{}", n.Node, m));
      Add(pub, seenPub, fmt::format("orvel.ask-on.*.*.*.{}.{}", n.Node, m));
      Add(pub, seenPub, fmt::format("orvel.seat.{}.>", m));
      Add(pub, seenPub, m + ".>");
      Add(sub, seenSub, fmt::format("orvel.ask.{}.>", m));
      Add(sub, seenSub, fmt::format("orvel.ask-on.{}.{}.>", n.Node, m));
      // Its own topics, wherever they are published.
      Add(sub, seenSub, m);
      Add(sub, seenSub, m + ".>");
    }
    // A second pass, so the asks and topics of all the node's modules come before the bucket
    // subjects in the output. A bucket that one module owns and another on the same node follows
    // is listed once.
    for (const std::string& m : n.Modules) {
      // at() throws for a module the world does not describe; ReadWorld has refused such a world.
      const ModuleNeeds& needs = world.Modules.at(m);
      for (const std::string& state : needs.States) {
        auto b = jetstream::BucketFor(m + "." + state);
        if (!b) return Fail(b.error());
        // Only a module's own states get this write subject; the followed ones below get
        // ReadBucket alone.
        Add(pub, seenPub, b->SubjectPrefix + ">");
        ReadBucket(pub, seenPub, *b);
      }
      for (const std::string& state : needs.Follows) {
        auto b = jetstream::BucketFor(state);
        if (!b) return Fail(b.error());
        ReadBucket(pub, seenPub, *b);
      }
      for (const std::string& subject : needs.Hears) Add(sub, seenSub, subject);
    }
    // Answers go to the asker's inbox, which is not in the publish list, so nodes need
    // allow_responses. Operators only ask and go without it.
    users += User(n.Node, pub, sub, true);
  }
  for (const std::string& o : world.Operators) {
    // The last token is left open, so the operator "operator" may ask as "operator.orvel-call" or
    // under any other name after its own.
    users += User(o, {fmt::format("orvel.ask.*.*.{}.*", o), fmt::format("orvel.ask-on.*.*.*.{}.*", o)},
                  {jetstream::InboxPrefixOf(o) + ".>"}, false);
  }
  // Doubled braces print as single ones. The users' text goes in as an argument, so its own braces
  // are not read as format fields.
  return fmt::format(
      "# Written by `orvel-node permissions`: each node's user may do only what the\n"
      "# modules it runs need (orvel-node/natsbus/permissions.h says what that is).\n"
      "# Each password is the server's environment variable named after the user.\n"
      "authorization {{\n"
      "  users = [\n"
      "{}"
      "  ]\n"
      "}}\n",
      users);
}

}  // namespace orvel::node::natsbus
