// One orvel-node running orvel-conditions on a NATS server, for the engine
// scenarios.
#include "reliability/keeper_node.h"

#include <dirent.h>
#include <signal.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "reliability/ready_child.h"

namespace orvel::reliability {

using namespace std::chrono_literals;

namespace {

// A word of a shell command line, quoted.
std::string quoted(std::string_view word) {
  // Inside single quotes the shell takes everything literally except the quote itself, so each
  // quote closes the word, adds an escaped one and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The parent's pid in /proc/<pid>/stat: the fourth field, after the
// command's name in parentheses (which may hold anything).
std::optional<pid_t> parentOf(pid_t pid) {
  // One line; getline, unlike a stream iterator, turns a read failing
  // because the process ended meanwhile (ESRCH) into a failed stream rather
  // than an exception.
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The last parenthesis is the one that counts, as the name may hold others: from "12 (a) b) S 7"
  // the rest is " S 7", giving state S and parent 7.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

}  // namespace

Result<std::unique_ptr<KeeperNode>> KeeperNode::Start(const KeeperNodeOptions& options, const std::string& http) {
  std::unique_ptr<KeeperNode> n(new KeeperNode(options));
  // Through a shell only to send standard error to the file: exec leaves the
  // node program in its place, with its pid.
  std::string engine = options.url.empty() ? "" : " --nats " + quoted(options.url);
  if (!options.etcd.empty()) engine += " --etcd " + quoted(options.etcd);
  if (!http.empty()) engine += " --http " + quoted(http);
  // Every path and address passes through quoted(), so spaces or shell characters in them stay
  // part of one word. The >> keeps what earlier runs of the same node wrote.
  const std::string command = fmt::format("exec {} --node {}{} --module orvel-conditions -- {} 2>>{}",
                                          quoted(options.nodeProgram), quoted(options.node), engine,
                                          quoted(options.keeperProgram), quoted(options.diagnostics));
  // The callbacks hold the bare pointer; moving the unique_ptr out to the caller does not move the
  // object, so it stays valid.
  KeeperNode* self = n.get();
  // With a console, its address comes after the keeper's greeting.
  ReadyLines lines{&self->mu_, &self->said_, &self->ended_,
                   [self](std::string line) { self->onLine(std::move(line)); },
                   [self, console = !http.empty()] { return self->ready_ && (!console || !self->console_.empty()); },
                   [self, node = options.node] {
                     return Error::New(fmt::format("{} did not start its keeper: {}", node,
                                                   self->endedLine_.empty() ? "it said nothing" : self->endedLine_));
                   }};
  // The two readiness callbacks run with mu_ already held, which is why they read the fields
  // without locking. On failure n is destroyed here, and its destructor stops a node that was
  // spawned but never became ready.
  if (Error err = StartAndAwaitReady(n->pipes_, "/bin/sh", {"-c", command}, lines, 20s)) return Fail(err);
  return n;
}

KeeperNode::~KeeperNode() {
  if (pipes_) (void)Stop();
}

void KeeperNode::onLine(std::string line) {
  std::lock_guard lock(mu_);
  // Checked apart from the chain below, so a line can answer Ask and still update the counters.
  // Clearing awaited_ keeps the first match; later lines with the same prefix don't overwrite it.
  if (!awaited_.empty() && line.starts_with(awaited_)) {
    answer_ = line;
    awaited_.clear();
  }
  if (line.starts_with("published ")) {
    ++published_;
  } else if (line.starts_with("console ")) {
    console_ = line.substr(8);
  } else if (line.starts_with("ready ")) {
    ready_ = true;
  } else if (line.starts_with("refused ")) {
    std::int64_t n = 0;
    std::string_view digits = std::string_view(line).substr(8);
    // "refused 12" stores 12; text that is no number leaves refused_ unset, so Refused goes on
    // waiting.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec == std::errc()) refused_ = n;
  } else if (line.starts_with("ended ")) {
    endedLine_ = line;
  }
  said_.notify_all();
}

bool KeeperNode::RefuseEvery(std::string_view method, int every) {
  return pipes_ &&
         pipes_->Send(fmt::format("refuse-every {} {} nats: no responders available for request", method, every));
}

std::optional<std::int64_t> KeeperNode::Refused(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mu_);
    // Cleared before the request goes out, or the wait below would return at once with the count
    // of an earlier call.
    refused_.reset();
  }
  if (!pipes_ || !pipes_->Send("refused")) return std::nullopt;
  std::unique_lock lock(mu_);
  said_.wait_for(lock, timeout, [&] { return refused_.has_value() || ended_; });
  return refused_;
}

bool KeeperNode::Call(std::string_view tool, std::string_view arguments) {
  return pipes_ && pipes_->Send(fmt::format("call {} {}", tool, arguments));
}

bool KeeperNode::Send(std::string_view line) { return pipes_ && pipes_->Send(line); }

// There is one awaited_ and one answer_, hence one Ask at a time. The prefix must not be empty,
// since onLine takes an empty awaited_ to mean that nobody waits.
std::optional<std::string> KeeperNode::Ask(std::string_view line, std::string_view prefix,
                                           std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mu_);
    // Set before the line is sent, so that an answer arriving before the wait begins is still
    // caught.
    awaited_ = std::string(prefix);
    answer_.reset();
  }
  if (!Send(line)) return std::nullopt;
  std::unique_lock lock(mu_);
  said_.wait_for(lock, timeout, [&] { return answer_.has_value() || ended_; });
  // After a timeout this keeps a late line from being stored as an answer.
  awaited_.clear();
  return answer_;
}

std::string KeeperNode::ConsoleUrl() {
  std::lock_guard lock(mu_);
  return console_;
}

pid_t KeeperNode::NodePid() const { return pipes_ ? pipes_->pid() : -1; }

std::optional<pid_t> KeeperNode::KeeperPid() { return pipes_ ? keeperPid() : std::nullopt; }

std::int64_t KeeperNode::Published() {
  std::lock_guard lock(mu_);
  return published_;
}

// Looks through /proc for a process whose parent is the node. It needs pipes_ to be set; callers
// check that first.
std::optional<pid_t> KeeperNode::keeperPid() {
  const pid_t nodePid = pipes_->pid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<pid_t> found;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view name = e->d_name;
    // Skips entries that don't begin with a number, such as "self".
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    // A process that ended during the scan yields nullopt, which never equals nodePid.
    if (parentOf(pid) == nodePid) found = pid;
  }
  ::closedir(proc);
  return found;
}

Error KeeperNode::KillKeeper() {
  if (!pipes_) return Error::New(fmt::format("{} is not running", options_.node));
  auto pid = keeperPid();
  if (!pid) return Error::New(fmt::format("{} runs no keeper process", options_.node));
  if (::kill(*pid, SIGKILL) != 0) return Error::New(fmt::format("{}'s keeper could not be killed", options_.node));
  // The node sees its module's output end and ends by itself.
  {
    std::unique_lock lock(mu_);
    // On a timeout pipes_ is kept, so Stop or the destructor can still end the node.
    if (!said_.wait_for(lock, 20s, [&] { return ended_; })) {
      return Error::New(fmt::format("{} went on after its keeper was killed", options_.node));
    }
  }
  (void)pipes_->Wait();
  pipes_.reset();
  return Error();
}

Error KeeperNode::PauseKeeper() {
  auto pid = pipes_ ? keeperPid() : std::nullopt;
  if (!pid || ::kill(*pid, SIGSTOP) != 0)
    return Error::New(fmt::format("{}'s keeper could not be stopped", options_.node));
  // Remembered so that ResumeKeeper signals this very process without another scan.
  paused_ = *pid;
  return Error();
}

Error KeeperNode::ResumeKeeper() {
  // The check on paused_ must come first: kill with -1 would signal every process this one may
  // signal.
  if (paused_ <= 0 || ::kill(paused_, SIGCONT) != 0) {
    return Error::New(fmt::format("{}'s keeper could not be let go on", options_.node));
  }
  paused_ = -1;
  return Error();
}

Error KeeperNode::Stop() {
  // A stopped keeper can't react to its input closing, so it has to run again before the wait
  // below.
  if (paused_ > 0) (void)ResumeKeeper();
  if (!pipes_) return Error();
  pipes_->CloseInput();
  Error err = pipes_->Wait();
  // With pipes_ empty, a second Stop returns success at once and the destructor does nothing.
  pipes_.reset();
  return err;
}

std::string KeeperNode::Diagnostics(const std::string& path) {
  // A file that can't be opened reads as an empty string.
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace orvel::reliability
