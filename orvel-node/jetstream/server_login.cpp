#include "orvel-node/jetstream/server_login.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "orvel-node/jetstream/server_urls.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::node::jetstream {
namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Calls `each` with every URL of a comma-separated list, blanks trimmed.
template <typename F>
void EachUrl(std::string_view urls, F each) {
  std::size_t start = 0;
  while (start <= urls.size()) {
    std::size_t comma = urls.find(',', start);
    each(Trimmed(urls.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

Result<std::string> ReadPassword(const std::string& file) {
  std::ifstream in(file);
  if (!in.good()) return Fail(Error::New(fmt::format("the file {} cannot be read: {}", file, std::strerror(errno))));
  std::stringstream s;
  s << in.rdbuf();
  std::string password(Trimmed(s.str()));
  if (password.empty()) return Fail(Error::New(fmt::format("the password file {} is empty", file)));
  return password;
}

}  // namespace

std::string Printable(std::string_view urls) {
  std::string out;
  bool first = true;
  EachUrl(urls, [&](std::string_view one) {
    if (!first) out += ',';
    first = false;
    std::size_t scheme = one.find("://");
    std::size_t hostAt = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The user information ends at the last "@" before the path.
    std::size_t end = one.find('/', hostAt);
    std::size_t at = one.substr(0, end).rfind('@');
    if (at != std::string_view::npos && at >= hostAt) {
      out += one.substr(0, hostAt);
      out += one.substr(at + 1);
    } else {
      out += one;
    }
  });
  return out;
}

std::string InboxPrefixOf(std::string_view node) { return fmt::format("_INBOX.{}", node); }

Error CheckLogin(const ServerLogin& login) {
  if (Trimmed(login.Url).empty()) return Error::New("no NATS address given");
  Error bad;
  EachUrl(login.Url, [&](std::string_view one) {
    std::size_t hostAt = one.starts_with("nats://") ? 7 : one.starts_with("tls://") ? 6 : 0;
    if (!bad && (hostAt == 0 || one.size() == hostAt)) {
      bad = Error::New(fmt::format("the NATS address {} is not nats://host:port or tls://host:port",
                                   gofmt::Quote(Printable(one))));
    }
  });
  if (bad) return bad;
  for (const std::string& file : {login.CredentialsFile, login.CaFile, login.PasswordFile}) {
    if (!file.empty() && !std::ifstream(file).good()) {
      return Error::New(fmt::format("the file {} cannot be read: {}", file, std::strerror(errno)));
    }
  }
  if (login.User.empty() != login.PasswordFile.empty()) {
    return Error::New("a NATS user needs its password file, and a password file its user");
  }
  if (!login.User.empty() && !login.CredentialsFile.empty()) {
    return Error::New("a NATS user with a password, or a credentials file: not both");
  }
  return Error();
}

Error ApplyLogin(natsOptions* opts, const ServerLogin& login) {
  if (Error err = CheckLogin(login)) return err;
  const std::string server = Printable(login.Url);
  auto failed = [&](natsStatus s, std::string_view doing) {
    return Error::New(fmt::format("NATS at {}: {}: {}", server, doing, natsStatus_GetText(s)));
  };
  natsStatus s = SetServerUrls(opts, login.Url);
  if (s != NATS_OK) return failed(s, "the address");
  if (login.Url.find("tls://") != std::string::npos) {
    if ((s = natsOptions_SetSecure(opts, true)) != NATS_OK) return failed(s, "TLS");
    if (!login.CaFile.empty() && (s = natsOptions_LoadCATrustedCertificates(opts, login.CaFile.c_str())) != NATS_OK) {
      return failed(s, "the certificates " + login.CaFile);
    }
  }
  if (!login.CredentialsFile.empty() &&
      (s = natsOptions_SetUserCredentialsFromFiles(opts, login.CredentialsFile.c_str(), nullptr)) != NATS_OK) {
    return failed(s, "the credentials " + login.CredentialsFile);
  }
  if (!login.User.empty()) {
    auto password = ReadPassword(login.PasswordFile);
    if (!password) return password.error();
    if ((s = natsOptions_SetUserInfo(opts, login.User.c_str(), password->c_str())) != NATS_OK) {
      return failed(s, "the user " + login.User);
    }
  }
  if (!login.InboxPrefix.empty() &&
      (s = natsOptions_SetCustomInboxPrefix(opts, login.InboxPrefix.c_str())) != NATS_OK) {
    return failed(s, "the inbox prefix " + login.InboxPrefix);
  }
  return Error();
}

Error FirstContact(const ServerLogin& login) {
  natsOptions* opts = nullptr;
  if (natsStatus s = natsOptions_Create(&opts); s != NATS_OK) {
    return Error::New(fmt::format("NATS: no options: {}", natsStatus_GetText(s)));
  }
  Error err = ApplyLogin(opts, login);
  if (!err) {
    natsOptions_SetTimeout(opts, 2000);
    natsOptions_SetAllowReconnect(opts, false);
    natsConnection* nc = nullptr;
    natsStatus s = natsConnection_Connect(&nc, opts);
    if (s != NATS_OK) {
      natsStatus last = NATS_OK;
      const char* text = nats_GetLastError(&last);
      std::string said = text != nullptr && *text != '\0' ? text : natsStatus_GetText(s);
      // libnats puts where in its source it failed first: "(conn.c:1905): ".
      if (said.starts_with('(')) {
        if (std::size_t close = said.find("): "); close != std::string::npos) said.erase(0, close + 3);
      }
      std::string why;
      switch (s) {
        case NATS_NO_SERVER: why = "no server answers there"; break;
        case NATS_CONNECTION_AUTH_FAILED:
        case NATS_NOT_PERMITTED: why = "the server refused the login"; break;
        case NATS_SSL_ERROR: why = "TLS failed"; break;
        case NATS_TIMEOUT: why = "the server did not answer in time"; break;
        default: why = "the connection failed"; break;
      }
      err = Error::New(fmt::format("NATS at {}: {} (nats: {})", Printable(login.Url), why, said));
    }
    natsConnection_Destroy(nc);
  }
  natsOptions_Destroy(opts);
  return err;
}

}  // namespace orvel::node::jetstream
