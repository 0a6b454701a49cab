// EtcdClient: the gRPC channels to the members of one etcd cluster, and the
// calls of its key-value API with the failover the kept states need.
//
// Each member named gets a channel of its own. A call goes to the member
// that answered last; when that one fails in a way that passes (it is
// gone, has no leader, timed out) the call is made again on the next
// member, round the list, until `Patience` has passed. Only calls that are
// safe to make twice go through Read(); a write goes through Write(), which
// hands back an outcome that may be unknown, for the caller to read back.
//
// With a user, the client takes a token from the cluster and sends it with
// every call, and takes a new one when the cluster says it is no longer
// good.
//
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "etcd/etcdserver/etcdserverpb/rpc.grpc.pb.h"
#include "sdk/base/error.h"

namespace orvel::node::etcd {

struct ClientOptions {
  // http://host:port or https://host:port, each a member of one cluster.
  std::vector<std::string> Endpoints;
  // For https://: certificates to trust (the system's when empty), and a
  // client certificate and key when the cluster asks for one.
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;
  // A user of the cluster and the file that holds its password.
  std::string User;
  std::string PasswordFile;
  // One try of a call on one member. A member that lost its leader holds
  // a write until its own time-out (7 s): a try ends well before, so that
  // the write is read back and sent again once a leader is elected (about
  // a second after the old one died).
  std::chrono::milliseconds TryWait{1500};
  // How long a call keeps trying members before it gives up.
  std::chrono::milliseconds Patience{10000};

  // Tests only: asked after each write that was carried out; when it says
  // so, the write's answer is lost on the way (UNAVAILABLE).
  std::function<bool()> LoseAnswer;
  // Tests only: called before each watch stream is opened (and may hold
  // it up, as a member out of reach would).
  std::function<void()> BeforeWatch;
};

class EtcdClient {
 public:
  // Splits "URL,URL,..." into endpoints; fails on one that is not
  // http:// or https:// host:port.
  static Result<std::vector<std::string>> ParseEndpoints(std::string_view urls);

  // Fails on a malformed endpoint or an unreadable file; a cluster that is
  // not there yet is not a failure.
  static Result<std::unique_ptr<EtcdClient>> Connect(ClientOptions options);

  // A call made again on another member until it succeeds, fails in a way
  // that does not pass, or patience runs out (the last status then).
  grpc::Status Range(const etcdserverpb::RangeRequest& request, etcdserverpb::RangeResponse* response);
  grpc::Status ReadTxn(const etcdserverpb::TxnRequest& request, etcdserverpb::TxnResponse* response);
  // One try of a write on the member that answered last (after a try that
  // never reached any member, another). A status that OutcomeUnknown()
  // holds means it may or may not have been carried out.
  grpc::Status Txn(const etcdserverpb::TxnRequest& request, etcdserverpb::TxnResponse* response);

  // A watch stream on a member: the next one in turn after `after` (-1: the
  // one that answered last). The context is set up for it (token, and the
  // metadata asking the member to end the watch when it has no leader).
  struct Stream {
    std::unique_ptr<grpc::ClientContext> context;
    std::unique_ptr<grpc::ClientReaderWriter<etcdserverpb::WatchRequest, etcdserverpb::WatchResponse>> stream;
    int member = 0;
    std::string token;  // the user's token it was opened with
  };
  Stream OpenWatch(int after);
  // A stream refused its token (it expired): the next one takes a new one.
  void TokenRefused(const std::string& stale) {
    if (!options_.User.empty()) authenticate(stale);
  }

  // Compacts the history up to `revision` (tests and operators).
  grpc::Status Compact(std::int64_t revision);

  const ClientOptions& Options() const { return options_; }
  std::size_t Members() const { return members_.size(); }
  // When the patience of a call runs out, counted from now.
  std::chrono::steady_clock::time_point PatienceEnds() const {
    return std::chrono::steady_clock::now() + options_.Patience;
  }

 private:
  struct Member {
    std::string target;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<etcdserverpb::KV::Stub> kv;
    std::unique_ptr<etcdserverpb::Watch::Stub> watch;
    std::unique_ptr<etcdserverpb::Auth::Stub> auth;
  };

  explicit EtcdClient(ClientOptions options) : options_(std::move(options)) {}
  Error build();
  void prepare(grpc::ClientContext& context, std::chrono::milliseconds wait);
  // The token of the user, taken anew when `stale` is the one in use.
  void authenticate(const std::string& stale);
  std::string token();
  grpc::Status retried(const std::function<grpc::Status(Member&, grpc::ClientContext&)>& call);

  ClientOptions options_;
  std::string password_;
  std::vector<Member> members_;
  std::atomic<int> current_{0};
  std::mutex tokenMu_;
  std::string token_;
};

}  // namespace orvel::node::etcd
