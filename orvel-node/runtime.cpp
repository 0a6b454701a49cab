// The runtime: its parts put together, the routing of the modules'
// requests to them, and the runtime's own callers' API.
#include "orvel-node/runtime.h"

#include "sdk/wire/methods.h"

namespace orvel::node {

namespace {

// Picks where the kept states live: a backend handed in wins, otherwise a new KeptStates that
// measures lifetimes by `clock`. The constructor relies on this choice when it casts states_ to
// KeptStates, which is valid only because options.states was null; a third kind of backend
// returned here would break that cast.
std::shared_ptr<StateBackend> StatesOf(const Options& options, Clock& clock) {
  if (options.states) return options.states;
  return std::make_shared<KeptStates>(clock);
}

}  // namespace

// The members are initialised in the order the header declares them, and several depend on it:
// clock_ is read from options_, StatesOf needs clock_, memory_ needs states_, and link_ takes
// references to faults_ and progress_. The parameter has been moved from by then, so everything
// after options_ must read options_ instead. The hooks given to link_ use bus_ and stateService_,
// which are made after it; they must not run before construction is complete, and no module is
// attached until Start or AttachInProcess is called.
Runtime::Runtime(Options options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : SteadyClock()),
      states_(StatesOf(options_, clock_)),
      memory_(options_.states ? nullptr : static_cast<KeptStates*>(states_.get())),
      link_(ModuleLink::Hooks{
                [this](const Reply& reply, const std::string& method, const json::RawObject& params) {
                  handle(reply, method, params);
                },
                [this](const LinkedModule& m) {
                  // Both parts hold things on behalf of a module, so both must be told to let go
                  // of it. A new part that keeps per-module data needs its own call here.
                  stateService_.Forget(m);
                  bus_.Forget(m);
                },
                options_.onEnded,
                [this](std::string_view line) { logLine(diagnostics::Level::Warn, line); },
            },
            faults_, progress_, options_.greeting, options_.record ? ModuleLink::kKeepEverything : options_.kept,
            options_.waits != nullptr ? *options_.waits : SteadyClock(), &metrics_),
      bus_(options_.node, link_, progress_, options_.onPublication, options_.bus,
           options_.record ? ModuleLink::kKeepEverything : options_.kept, &metrics_),
      stateService_(
          states_, memory_ ? StateService::Serving::OnReader : StateService::Serving::OnWorkers, link_,
          [this](std::string_view line) { logLine(diagnostics::Level::Error, line); }, &metrics_) {
  // memory_ is null when a backend was handed in, and then neither the onChange observer nor the
  // sweeper is set up.
  if (memory_ != nullptr) {
    if (options_.onChange) memory_->Observe(options_.onChange);
    // With a clock of the caller's own no thread removes entries, so a test that moves its clock
    // decides itself when they go.
    if (options_.clock == nullptr) sweeper_ = std::make_unique<ExpirySweeper>(*memory_);
  }
}

// The order matters. The sweeper goes first, since it works on the states by reference. Then every
// module is stopped while all members still exist: members are destroyed in reverse order, so bus_
// and stateService_ would otherwise be gone while link_ could still call its hooks. The observer
// is removed last, so changes made while the modules stop are still reported.
Runtime::~Runtime() {
  sweeper_.reset();
  link_.StopAll();
  if (memory_ != nullptr) memory_->Observe(nullptr);
}

// A log function in the options replaces the diagnostics output altogether and receives the text
// without its level.
void Runtime::logLine(diagnostics::Level level, std::string_view text) {
  if (options_.log) {
    options_.log(text);
    return;
  }
  diagnostics::Say(level, text);
}

// Routes one module request by its method name. State methods are asked for first through
// StateService::Serves, so the list of them is kept there and not here. The part chosen is given
// `reply` and is left to answer; only pings and unknown methods are answered on the spot.
void Runtime::handle(const Reply& reply, const std::string& method, const json::RawObject& params) {
  if (StateService::Serves(method)) {
    stateService_.Handle(reply, method, params);
  } else if (method == wire::kSubscribe) {
    bus_.Subscribe(reply, params);
  } else if (method == wire::kAsk) {
    bus_.Ask(reply, params);
  } else if (method == wire::kSeatPublish) {
    bus_.PublishSeat(reply, params);
  } else if (method == wire::kPing) {
    reply.Answer("{}");
  } else {
    // Answering an unknown method spares the module from waiting for nothing: a request "x/y"
    // comes back refused with "no x/y".
    reply.Refuse(kCodeNoMethod, "no " + method);
  }
}

bool Runtime::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return progress_.WaitUntil(done, timeout);
}

// ---- Modules

Error Runtime::AttachInProcess(const std::string& name, ModulePipes::Serve serve) {
  // The lambda borrows `serve`, a parameter of this call, so it must not be kept or run after this
  // function returns.
  Error err = link_.Attach(name,
                           [&](ModulePipes::LineSink sink) { return ModulePipes::InProcess(serve, std::move(sink)); });
  // An Error is true when it holds a failure, so the metrics and the bus hear only of modules that
  // were attached successfully.
  if (!err) {
    metrics_.Attached(name);
    bus_.Attached(name);
  }
  return err;
}

Error Runtime::Start(const std::string& name, const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = env;
  // Set after the copy of `env`, so it overrides an entry of the same name from the caller: the
  // child's name always agrees with the one it is attached under.
  all["ORVEL_SERVED_MODULE"] = name;
  Error err = link_.Attach(
      name, [&](ModulePipes::LineSink sink) { return ModulePipes::Spawn(path, args, all, std::move(sink)); });
  if (!err) {
    metrics_.Attached(name);
    bus_.Attached(name);
  }
  return err;
}

Error Runtime::Stop(const std::string& name) { return link_.Stop(name); }

std::vector<std::string> Runtime::Tools(const std::string& module) { return link_.Tools(module); }

bool Runtime::Running(const std::string& module) {
  auto m = link_.Find(module);
  // A module can still be found after its output has ended, so finding it is not enough to call it
  // running.
  return m != nullptr && !m->ended;
}

std::vector<SentRequest> Runtime::Sent(const std::string& module) { return link_.Sent(module); }

void Runtime::ExpireWaits() { link_.Expire(); }

// Writes the running counts first and then gauges read at this moment. The gauges come from
// separate calls, so while modules are working they may describe slightly different instants.
void Runtime::WriteMetrics(metrics::Exposition& out) {
  using metrics::Exposition;
  metrics_.Write(out);
  out.Family("orvel_node_modules_running", Exposition::Type::Gauge, "Modules attached whose output has not ended.");
  out.Sample({}, static_cast<double>(link_.Running().size()));
  out.Family("orvel_node_watches_open", Exposition::Type::Gauge, "Watches of kept states the modules hold open.");
  out.Sample({}, static_cast<double>(stateService_.WatchesOpen()));
  // Each method is read once and used in two families below, so its count and its oldest wait come
  // from the same reading.
  const auto changes = link_.WaitingFor(wire::kStateChange);
  const auto events = link_.WaitingFor(wire::kEvent);
  out.Family("orvel_node_unanswered", Exposition::Type::Gauge,
             "Changes of watched states and bus events handed to the modules and not answered yet.");
  out.Sample({{"method", std::string(wire::kStateChange)}}, static_cast<double>(changes.count));
  out.Sample({{"method", std::string(wire::kEvent)}}, static_cast<double>(events.count));
  out.Family("orvel_node_unanswered_oldest_seconds", Exposition::Type::Gauge,
             "How long the oldest change or event not answered yet has waited: how far the modules lag.");
  // The conversion to a duration of double gives seconds with their fraction: a wait of 1500 ms is
  // written as 1.5.
  out.Sample({{"method", std::string(wire::kStateChange)}}, std::chrono::duration<double>(changes.oldest).count());
  out.Sample({{"method", std::string(wire::kEvent)}}, std::chrono::duration<double>(events.oldest).count());
}

std::size_t Runtime::Waiting() { return link_.Waiting(); }

// ---- Kept states

Result<std::uint64_t> Runtime::Put(const std::string& state, const std::string& key, std::string_view value,
                                   std::optional<std::chrono::seconds> ttl) {
  return stateService_.Put(state, key, value, ttl);
}

Result<std::uint64_t> Runtime::Create(const std::string& state, const std::string& key, std::string_view value,
                                      std::optional<std::chrono::seconds> ttl) {
  return stateService_.Create(state, key, value, ttl);
}

Result<std::uint64_t> Runtime::Update(const std::string& state, const std::string& key, std::string_view value,
                                      std::uint64_t revision) {
  return stateService_.Update(state, key, value, revision);
}

std::optional<std::uint64_t> Runtime::Delete(const std::string& state, const std::string& key) {
  return stateService_.Delete(state, key);
}

std::optional<StoredEntry> Runtime::Get(const std::string& state, const std::string& key) {
  return stateService_.Get(state, key);
}

std::vector<std::string> Runtime::Keys(const std::string& state) { return stateService_.Keys(state); }

void Runtime::ExpireDue() {
  // Does nothing over a backend that was handed in, which keeps its own lifetimes.
  if (memory_ != nullptr) memory_->ExpireDue();
}

// ---- The bus

Error Runtime::Publish(const std::string& topic, std::string_view body,
                       const std::map<std::string, std::string>& headers, const std::string& node) {
  return bus_.Publish(topic, body, headers, node);
}

Result<CallAnswer> Runtime::CallTool(const std::string& module, const std::string& tool, std::string_view arguments,
                                     const std::string& caller, std::chrono::milliseconds timeout) {
  return bus_.CallTool(module, tool, arguments, caller, timeout);
}

std::vector<Publication> Runtime::Publications() { return bus_.Publications(); }

std::size_t Runtime::PublicationCount() { return bus_.PublicationCount(); }

std::vector<std::string> Runtime::Subscriptions(const std::string& module) { return bus_.Subscriptions(module); }

// ---- Faults

void Runtime::RefuseNext(const std::string& method, int count, std::string text, std::int64_t code,
                         const std::string& module) {
  // The fields of a Fault are its kind, the refusal's text, its code and the delay; a refusal
  // leaves the delay at zero.
  faults_.Add(method, module, count, Fault{Fault::Kind::Refuse, std::move(text), code, {}});
}

void Runtime::RefuseNextIn(const std::string& state, const std::string& method, int count, std::string text,
                           std::int64_t code, const std::string& module) {
  // The trailing `state` is what narrows the fault; the other calls leave it out and so apply
  // whatever state a request names.
  faults_.Add(method, module, count, Fault{Fault::Kind::Refuse, std::move(text), code, {}}, state);
}

void Runtime::DelayNext(const std::string& method, int count, std::chrono::milliseconds delay,
                        const std::string& module) {
  // Only the delay has a meaning here, so the text is empty and the code 0.
  faults_.Add(method, module, count, Fault{Fault::Kind::Delay, "", 0, delay});
}

void Runtime::DropNext(const std::string& method, int count, const std::string& module) {
  faults_.Add(method, module, count, Fault{Fault::Kind::Drop, "", 0, {}});
}

void Runtime::RefuseEvery(const std::string& method, int every, std::string text, std::int64_t code,
                          const std::string& module) {
  // Goes through AddEvery because this fault is not used up by a count: with `every` 2, the first
  // matching request is taken and the second refused, and so on.
  faults_.AddEvery(method, module, every, Fault{Fault::Kind::Refuse, std::move(text), code, {}});
}

std::int64_t Runtime::FaultsApplied() { return faults_.Applied(); }

}  // namespace orvel::node
