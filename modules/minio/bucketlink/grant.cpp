// Lenient decoding of the grant file: every entry is decoded before the
// bucket's is picked, so a file with a malformed entry anywhere is refused
// as a whole rather than read in part.
#include "modules/minio/bucketlink/grant.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "modules/minio/bucketlink/file_text.h"
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"

namespace orvel::bucketlink {

namespace {

// The object held by member `key`; none when it is absent or null.
Result<std::optional<json::RawObject>> objectMember(const json::RawObject& obj, std::string_view key) {
  auto raw = obj.Find(key);
  if (!raw || json::IsNullOrEmpty(*raw)) return std::optional<json::RawObject>();
  auto inner = json::RawObject::Split(*raw);
  // The failure already carries this member's name here, so a caller adds only the names of the
  // levels above it.
  if (!inner) return Fail(json::InMember(key, inner.error()));
  return std::optional<json::RawObject>(std::move(*inner));
}

// The elements of the array held by member `key`; none when absent or null.
Result<std::vector<std::string_view>> arrayMember(const json::RawObject& obj, std::string_view key,
                                                  std::optional<json::RawArray>& keep) {
  auto raw = obj.Find(key);
  if (!raw || json::IsNullOrEmpty(*raw)) return std::vector<std::string_view>();
  auto arr = json::RawArray::Split(*raw);
  if (!arr) return Fail(json::InMember(key, arr.error()));
  // The array moves into the caller's `keep` before its elements are taken, so that it outlives
  // this call. The caller holds `keep` for as long as it uses the returned views.
  keep = std::move(*arr);
  return keep->elements();
}

// A null element is no failure: it gives a share with an empty `To` and no methods, and still
// takes its place in the list.
Result<Share> readShare(std::string_view raw) {
  Share s;
  if (json::IsNullOrEmpty(raw)) return s;
  auto obj = json::RawObject::Split(raw);
  if (!obj) return Fail(obj.error());
  if (Error err = json::Member(*obj, "to", s.To)) return Fail(err);
  if (Error err = json::Member(*obj, "methods", s.Methods)) return Fail(err);
  return s;
}

// The bucket's name stands beside the grant because it only serves to pick the entry; the grant
// handed out does not carry it.
struct Entry {
  Grant g;
  std::string bucket;
};

// A null entry, or one without "derived", keeps an empty bucket name and so matches no named
// bucket, but it does not make the file fail.
Result<Entry> readEntry(std::string_view raw) {
  Entry e;
  if (json::IsNullOrEmpty(raw)) return e;
  auto obj = json::RawObject::Split(raw);
  if (!obj) return Fail(obj.error());
  if (Error err = json::Member(*obj, "from", e.g.consumerModule)) return Fail(err);
  if (Error err = json::Member(*obj, "node", e.g.consumerNode)) return Fail(err);
  auto values = objectMember(*obj, "values");
  if (!values) return Fail(values.error());
  if (*values) {
    std::optional<json::RawArray> keep;
    auto shares = arrayMember(**values, "shares", keep);
    if (!shares) return Fail(json::InMember("values", shares.error()));
    for (std::string_view s : *shares) {
      auto one = readShare(s);
      // Names are added from the inside out, "shares" and then "values". The failure of
      // arrayMember above has "shares" already and gets only "values".
      if (!one) return Fail(json::InMember("values", json::InMember("shares", one.error())));
      e.g.shares.push_back(std::move(*one));
    }
  }
  auto derived = objectMember(*obj, "derived");
  if (!derived) return Fail(derived.error());
  if (*derived) {
    if (Error err = json::Member(**derived, "bucket", e.bucket)) return Fail(json::InMember("derived", err));
  }
  return e;
}

// Every entry of "given", in file order.
Result<std::vector<Entry>> readGiven(std::string_view text) {
  std::vector<Entry> entries;
  // A file holding just null, blanks around it allowed, counts as one without entries: the caller
  // then hears that no grant names the bucket, not that the file is not JSON.
  if (json::TrimBlanks(text) == "null") return entries;
  auto top = json::RawObject::Split(text);
  if (!top) return Fail(top.error());
  std::optional<json::RawArray> keep;
  auto given = arrayMember(*top, "given", keep);
  if (!given) return Fail(given.error());
  for (std::string_view raw : *given) {
    auto e = readEntry(raw);
    if (!e) return Fail(json::InMember("given", e.error()));
    entries.push_back(std::move(*e));
  }
  return entries;
}

}  // namespace

// The text stays alive here while readGiven works on views of it; the entries that come back own
// their strings.
Result<Grant> GrantOf(const std::string& path, const std::string& bucket) {
  auto text = ReadFileText(path);
  if (!text) {
    return Fail(Error::Wrap(fmt::format("link: the grant file is unreadable ({})", path), text.error()));
  }
  auto entries = readGiven(*text);
  if (!entries) {
    return Fail(Error::Wrap(fmt::format("link: the grant file {} is not JSON", path), entries.error()));
  }
  for (Entry& e : *entries) {
    // `entries` is local and dropped on return, so the grant is moved out of it instead of copied.
    if (e.bucket == bucket) return std::move(e.g);
  }
  return Fail(Error::New(fmt::format("link: no grant names bucket {}: nobody is given it", bucket)));
}

}  // namespace orvel::bucketlink
