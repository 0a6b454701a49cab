// Decoding of the store's address file.
#include "modules/minio/bucketlink/store_config.h"

#include <fmt/format.h>

#include "modules/minio/bucketlink/file_text.h"
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"

namespace orvel::bucketlink {

// Turns the text of the address file into a StoreConfig in two stages. decode splits the JSON
// object and copies out the four known members, stopping at the first that fails; ReadConfig
// supplies the text, puts the path into each failure and then insists on scheme, at and port. An
// empty region passes. endpoint joins without checking, so a default StoreConfig gives "://:".
std::string StoreConfig::endpoint() const { return Scheme + "://" + At + ":" + Port; }

namespace {

Result<StoreConfig> decode(std::string_view text) {
  StoreConfig c;
  // A bare null counts as an empty config, so ReadConfig reports the missing scheme, at or port
  // rather than bad JSON.
  if (json::TrimBlanks(text) == "null") return c;
  auto obj = json::RawObject::Split(text);
  if (!obj) return Fail(obj.error());
  if (Error err = json::Member(*obj, "scheme", c.Scheme)) return Fail(err);
  if (Error err = json::Member(*obj, "at", c.At)) return Fail(err);
  if (Error err = json::Member(*obj, "port", c.Port)) return Fail(err);
  if (Error err = json::Member(*obj, "region", c.Region)) return Fail(err);
  return c;
}

}  // namespace

Result<StoreConfig> ReadConfig(const std::string& path) {
  auto text = ReadFileText(path);
  if (!text) {
    return Fail(Error::Wrap(fmt::format("the store's address is unreadable ({})", path), text.error()));
  }
  auto config = decode(*text);
  if (!config) {
    return Fail(Error::Wrap(fmt::format("the store's address file {} is not JSON", path), config.error()));
  }
  if (config->Scheme.empty() || config->At.empty() || config->Port.empty()) {
    return Fail(Error::New(fmt::format("the store's address file {} lacks a scheme, an at or a port", path)));
  }
  return config;
}

}  // namespace orvel::bucketlink
