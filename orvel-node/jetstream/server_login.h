// ServerLogin: how a runtime or a tool reaches a NATS server and proves who
// it is, applied to libnats' options in one place; the server's addresses
// as they may be printed; and the first contact, which tells at start why a
// server cannot be used rather than retrying in silence.
//
//   - Addresses: nats://host:port or tls://host:port, several separated by
//     commas. A URL may still carry "user:password@", but nothing printed
//     shows it: Printable() removes every URL's user information.
//   - A user and a password file (the password is the file's content,
//     without the blanks around it), or a credentials file (user JWT and
//     key), or neither.
//   - An inbox prefix: the subjects under which this connection's answers
//     come back ("_INBOX.<node>"), so that a server's permissions can give
//     each user its own answers only.
//
// Pure functions and one blocking connection attempt; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nats/nats.h>

#include "sdk/base/error.h"

namespace orvel::node::jetstream {

// What the options of the kept states and of the bus begin with.
struct ServerLogin {
  // nats://host:port or tls://host:port (user and password may be in it);
  // several separated by commas, the first tried first.
  std::string Url;
  // A credentials file (user JWT and key), when the server asks for one.
  std::string CredentialsFile;
  // Certificates to trust for tls:// besides the system's.
  std::string CaFile;
  // A user and the file of its password, instead of a credentials file.
  std::string User;
  std::string PasswordFile;
  // Where answers come back ("_INBOX.<node>"); libnats' own when empty.
  std::string InboxPrefix;
};

// `urls` with the user information of each URL removed.
std::string Printable(std::string_view urls);

// The inbox prefix of a node's (or an operator's) connections.
std::string InboxPrefixOf(std::string_view node);

// Fails on a malformed address, a file that cannot be read, a user without
// a password file or the other way round, or both a password and
// credentials.
Error CheckLogin(const ServerLogin& login);

// Sets the address, TLS, the user's proof and the inbox prefix on `opts`.
// `doing` failures name the server by Printable().
Error ApplyLogin(natsOptions* opts, const ServerLogin& login);

// One attempt to connect, with no retry, within about two seconds: none
// when the server took the login, else why not, naming the server (without
// user information) and what it or the network said.
Error FirstContact(const ServerLogin& login);

}  // namespace orvel::node::jetstream
