/*
 * Spreads calls over the members of an etcd cluster and decides when a failed one may be sent
 * again. Connect builds the channels and reads the files once; after that the member list stays
 * fixed, and threads share only the index of the preferred member and the user's token. Reads and
 * compactions go through retried, which moves round the list until patience ends, while Txn
 * resends only what was refused or never sent. Both move the shared index on after a passing
 * failure, so later calls start elsewhere.
 */
#include "orvel-node/etcd/client.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "orvel-node/etcd/etcd_faults.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::node::etcd {
namespace {

using namespace std::chrono_literals;

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in.good()) return Fail(Error::New(fmt::format("the file {} cannot be read: {}", path, std::strerror(errno))));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text is looked at as well as the code, so a refusal that arrives under another status code
// still leads to a new token.
bool tokenRefused(const grpc::Status& status) {
  return status.error_code() == grpc::StatusCode::UNAUTHENTICATED ||
         status.error_message().find("invalid auth token") != std::string::npos;
}

}  // namespace

Result<std::vector<std::string>> EtcdClient::ParseEndpoints(std::string_view urls) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= urls.size()) {
    std::size_t comma = urls.find(',', start);
    std::string_view one = urls.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    // The length of the scheme, 7 or 8; 0 marks an address without one and is refused below.
    std::size_t hostAt = one.starts_with("http://") ? 7 : one.starts_with("https://") ? 8 : 0;
    std::string_view rest = one.substr(hostAt);
    while (rest.ends_with("/")) rest.remove_suffix(1);
    std::size_t colon = rest.rfind(':');
    // A colon at 0 means no host, one at the very end no port; a slash still left means a path.
    if (hostAt == 0 || colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size() ||
        rest.find('/') != std::string_view::npos) {
      return Fail(Error::New(
          fmt::format("the etcd address {} is not http://host:port or https://host:port", gofmt::Quote(one))));
    }
    out.push_back(std::string(one.substr(0, hostAt)) + std::string(rest));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return Fail(Error::New("no etcd address given"));
  return out;
}

Result<std::unique_ptr<EtcdClient>> EtcdClient::Connect(ClientOptions options) {
  if (options.Endpoints.empty()) return Fail(Error::New("no etcd address given"));
  std::unique_ptr<EtcdClient> client(new EtcdClient(std::move(options)));
  if (Error err = client->build()) return Fail(err);
  return client;
}

Error EtcdClient::build() {
  bool secure = false;
  for (const auto& e : options_.Endpoints) secure = secure || e.starts_with("https://");
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  if (secure) {
    grpc::SslCredentialsOptions ssl;
    if (!options_.CaFile.empty()) {
      auto ca = readFile(options_.CaFile);
      if (!ca) return ca.error();
      ssl.pem_root_certs = *ca;
    }
    // Naming either file makes both be read, so a certificate without its key, or the reverse,
    // fails here on the empty path.
    if (!options_.CertFile.empty() || !options_.KeyFile.empty()) {
      auto cert = readFile(options_.CertFile);
      if (!cert) return cert.error();
      auto key = readFile(options_.KeyFile);
      if (!key) return key.error();
      ssl.pem_cert_chain = *cert;
      ssl.pem_private_key = *key;
    }
    credentials = grpc::SslCredentials(ssl);
  }
  if (!options_.User.empty()) {
    auto password = readFile(options_.PasswordFile);
    if (!password) return password.error();
    // Text files commonly end in a newline that is no part of the password; spaces are kept.
    password_ = *password;
    while (!password_.empty() && (password_.back() == '\n' || password_.back() == '\r')) password_.pop_back();
  }
  for (const auto& e : options_.Endpoints) {
    if (e.starts_with("http://") && secure) {
      return Error::New("the etcd addresses mix http:// and https://: a cluster speaks one of them");
    }
    grpc::ChannelArguments args;
    // -1 lifts gRPC's default limit of 4 MB on a received message, which a large range could pass.
    args.SetMaxReceiveMessageSize(-1);
    // A member cut off is noticed by the missing answers to pings (etcd
    // takes them no oftener than every 5 s); a member killed, at once.
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 6000);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 3000);
    // Pings go out on a channel without calls too, and the 0 below lifts the cap on pings sent
    // without data, so that a quiet watch is still probed.
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    // A member back after a restart is found within a second. (The least
    // time a connection attempt may take stays gRPC's 20 s: cut to the
    // backoff, a loaded machine never finished a handshake in it.)
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
    Member m;
    m.target = e.substr(e.find("://") + 3);
    m.channel = grpc::CreateCustomChannel(m.target, credentials, args);
    m.kv = etcdserverpb::KV::NewStub(m.channel);
    m.watch = etcdserverpb::Watch::NewStub(m.channel);
    m.auth = etcdserverpb::Auth::NewStub(m.channel);
    members_.push_back(std::move(m));
  }
  return Error();
}

// The lock is held through the requests, so threads refused with the same token wait for one
// renewal and then find token_ changed. When no member grants a token, token_ stays as it was.
void EtcdClient::authenticate(const std::string& stale) {
  std::lock_guard lock(tokenMu_);
  if (token_ != stale) return;  // another thread took a new one meanwhile
  etcdserverpb::AuthenticateRequest request;
  request.set_name(options_.User);
  request.set_password(password_);
  for (std::size_t i = 0; i < members_.size(); ++i) {
    // Starts at the preferred member and wraps: with 3 members and current_ at 2, the order is 2,
    // 0, 1.
    Member& m = members_[(static_cast<std::size_t>(current_.load()) + i) % members_.size()];
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + options_.TryWait);
    etcdserverpb::AuthenticateResponse response;
    if (m.auth->Authenticate(&context, request, &response).ok()) {
      token_ = response.token();
      return;
    }
  }
}

// The first lock must end before authenticate, which takes the same non-recursive mutex. The
// result is empty without a user, or when no token could be had; the call then goes out without
// one.
std::string EtcdClient::token() {
  if (options_.User.empty()) return "";
  {
    std::lock_guard lock(tokenMu_);
    if (!token_.empty()) return token_;
  }
  authenticate("");
  std::lock_guard lock(tokenMu_);
  return token_;
}

void EtcdClient::prepare(grpc::ClientContext& context, std::chrono::milliseconds wait) {
  context.set_deadline(std::chrono::system_clock::now() + wait);
  if (std::string t = token(); !t.empty()) context.AddMetadata("token", t);
}

grpc::Status EtcdClient::retried(const std::function<grpc::Status(Member&, grpc::ClientContext&)>& call) {
  // Checked only after a failed try, so a try begun just before this moment may still run its full
  // TryWait past it.
  const auto until = PatienceEnds();
  grpc::Status status;
  for (int tries = 0;; ++tries) {
    int at = current_.load();
    // Noted before the call, so that authenticate can tell whether another thread has already
    // replaced this token.
    std::string used = token();
    // A gRPC context serves one call only, so each try makes its own.
    grpc::ClientContext context;
    prepare(context, options_.TryWait);
    status = call(members_[static_cast<std::size_t>(at)], context);
    if (status.ok()) return status;
    // A renewal stays on the same member and counts as a try; from the third try on, a refusal is
    // judged like any other failure.
    if (tokenRefused(status) && !options_.User.empty() && tries < 2) {
      authenticate(used);
      continue;
    }
    if (!Passing(status) || std::chrono::steady_clock::now() >= until) return status;
    int next = (at + 1) % static_cast<int>(members_.size());
    // Moves on only if no other thread has: two calls failing on member 0 together leave the index
    // at 1, not 2.
    current_.compare_exchange_strong(at, next);
    // A whole round of members refused at once: wait a little for one.
    if ((tries + 1) % static_cast<int>(members_.size()) == 0) std::this_thread::sleep_for(100ms);
  }
}

grpc::Status EtcdClient::Range(const etcdserverpb::RangeRequest& request, etcdserverpb::RangeResponse* response) {
  return retried([&](Member& m, grpc::ClientContext& c) { return m.kv->Range(&c, request, response); });
}

// The transaction must only read, since a try that timed out may have been carried out before the
// next is sent.
grpc::Status EtcdClient::ReadTxn(const etcdserverpb::TxnRequest& request, etcdserverpb::TxnResponse* response) {
  return retried([&](Member& m, grpc::ClientContext& c) { return m.kv->Txn(&c, request, response); });
}

grpc::Status EtcdClient::Txn(const etcdserverpb::TxnRequest& request, etcdserverpb::TxnResponse* response) {
  for (int tries = 0;; ++tries) {
    int at = current_.load();
    std::string used = token();
    grpc::ClientContext context;
    prepare(context, options_.TryWait);
    // A member known to be away is not waited for: the call fails at once,
    // never sent, and the next member is asked.
    Member& m = members_[static_cast<std::size_t>(at)];
    // Read before the call, because afterwards it could no longer tell whether the call had a
    // connection to go out on. The true also asks an idle channel to connect.
    auto state = m.channel->GetState(true);
    grpc::Status status = m.kv->Txn(&context, request, response);
    if (status.ok() && options_.LoseAnswer && options_.LoseAnswer()) {
      status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "the answer was lost on the way");
    }
    // A request refused for its token was not carried out, so even a write may be sent again.
    if (tokenRefused(status) && !options_.User.empty() && tries < 2) {
      authenticate(used);
      continue;
    }
    if (!status.ok() && Passing(status)) {
      // The index moves even when the failure is handed back, so the caller's next try meets
      // another member.
      int next = (at + 1) % static_cast<int>(members_.size());
      current_.compare_exchange_strong(at, next);
      // Both signs together mean the write never left, so sending it elsewhere cannot apply it
      // twice. With 3 members, tries 0 and 1 may go on and try 2 returns its status.
      if (state == GRPC_CHANNEL_TRANSIENT_FAILURE && status.error_code() == grpc::StatusCode::UNAVAILABLE &&
          tries + 1 < static_cast<int>(members_.size())) {
        continue;
      }
    }
    return status;
  }
}

EtcdClient::Stream EtcdClient::OpenWatch(int after) {
  if (options_.BeforeWatch) options_.BeforeWatch();
  Stream s;
  int n = static_cast<int>(members_.size());
  // Wraps round: after member 2 of 3 comes 0. Unlike the other calls, the context gets no
  // deadline, as a watch stays open indefinitely.
  s.member = after < 0 ? current_.load() : (after + 1) % n;
  s.context = std::make_unique<grpc::ClientContext>();
  s.token = token();
  if (!s.token.empty()) s.context->AddMetadata("token", s.token);
  // A member without a leader ends the watch rather than staying silent.
  s.context->AddMetadata("hasleader", "true");
  s.stream = members_[static_cast<std::size_t>(s.member)].watch->Watch(s.context.get());
  return s;
}

grpc::Status EtcdClient::Compact(std::int64_t revision) {
  etcdserverpb::CompactionRequest request;
  request.set_revision(revision);
  // Physical makes etcd answer only once the compacted entries are removed from its database.
  request.set_physical(true);
  etcdserverpb::CompactionResponse response;
  return retried([&](Member& m, grpc::ClientContext& c) {
    auto stub = etcdserverpb::KV::NewStub(m.channel);
    return stub->Compact(&c, request, &response);
  });
}

}  // namespace orvel::node::etcd
