// RecordReader: reads one record's members from an object already split,
// driven by the same Fields function that drives RecordWriter (see
// record_writer.h), with the system's reading rules: unknown members are
// ignored, names match as RawObject::Find matches them, and an absent or
// null member leaves its field as it stands (a null optional record or
// instant empties it). The first member that fails stops the reading; its
// error names the member ("json: the member \"key\": ...") and stays
// testable as its cause.
//
// A RecordReader reads into records it does not own; one thread uses it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/base/instant.h"
#include "sdk/json/decode.h"
#include "sdk/json/instant.h"
#include "sdk/json/raw.h"
#include "sdk/json/record_writer.h"

namespace orvel::json {

// Whether a failing element of a list of records is named by its index
// ("json: the element 2: ...") or only by its list's member.
enum class Elements { Indexed, Unindexed };

class RecordReader {
 public:
  explicit RecordReader(const RawObject& obj, Elements elements = Elements::Indexed) : obj_(obj), elements_(elements) {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The first failure, or none.
  const Error& error() const { return err_; }

  void Text(std::string_view key, std::string& out, Omit = Omit::Never) { take(Member(obj_, key, out)); }
  void Integer(std::string_view key, std::int64_t& out, Omit = Omit::Never) { take(Member(obj_, key, out)); }
  void Unsigned(std::string_view key, std::uint64_t& out, Omit = Omit::Never) { take(Member(obj_, key, out)); }
  void Truth(std::string_view key, bool& out, Omit = Omit::Never) { take(Member(obj_, key, out)); }
  void Texts(std::string_view key, std::vector<std::string>& out, Omit = Omit::Never) { take(Member(obj_, key, out)); }
  void TextMap(std::string_view key, std::map<std::string, std::string>& out, Omit = Omit::Never) {
    take(Member(obj_, key, out));
  }
  // Each entry's raw text; a key that repeats takes its last value.
  void RawMap(std::string_view key, std::map<std::string, Raw>& out, Omit = Omit::Never);
  // An object of integers; a null entry reads as 0.
  void IntMap(std::string_view key, std::map<std::string, std::int64_t>& out, Omit = Omit::Never);
  // An object of any JSON values, every number made a double.
  void AnyValues(std::string_view key, AnyMap& out, Omit = Omit::Never);
  // The raw text byte for byte (a null member gives "null").
  void RawValue(std::string_view key, Raw& out, Omit = Omit::Never) { take(MemberRaw(obj_, key, out)); }
  // A list of raw values: anything but an array fails; each element's text
  // as it stands.
  void RawList(std::string_view key, std::vector<Raw>& out, Omit = Omit::Never);
  void When(std::string_view key, Instant& out, Omit = Omit::Never) { take(MemberInstant(obj_, key, out)); }
  void When(std::string_view key, std::optional<Instant>& out) { take(MemberOptionalInstant(obj_, key, out)); }
  // Optional texts and integers: an absent member leaves the field, null
  // empties it.
  void Text(std::string_view key, std::optional<std::string>& out, Omit = Omit::Never) {
    optional(key, out, DecodeString);
  }
  void Integer(std::string_view key, std::optional<std::int64_t>& out, Omit = Omit::Never) {
    optional(key, out, DecodeInt64);
  }
  void Unsigned(std::string_view key, std::optional<std::uint64_t>& out, Omit = Omit::Never) {
    optional(key, out, DecodeUint64);
  }
  // An instant kept as its text, for records that only carry it: any text
  // of the one RFC 3339 form IsRfc3339 holds, also of a year an Instant
  // cannot hold; other texts fail.
  void WhenText(std::string_view key, std::string& out, Omit = Omit::Never);

  // A nested record: anything but an object fails.
  template <class T>
  void Record(std::string_view key, T& out) {
    if (err_) return;
    auto raw = obj_.Find(key);
    if (!raw || IsNullOrEmpty(*raw)) return;
    take(nested(*raw, out), key);
  }
  // An optional record: null empties it; an object is read into a fresh one.
  template <class T>
  void Record(std::string_view key, std::optional<T>& out, Omit = Omit::Never) {
    if (err_) return;
    auto raw = obj_.Find(key);
    if (!raw) return;
    if (IsNullOrEmpty(*raw)) {
      out.reset();
      return;
    }
    T value{};
    if (take(nested(*raw, value), key)) out = std::move(value);
  }
  // A list of records: anything but an array fails; each element must be an
  // object (null gives a zero record), and its failure names its index.
  template <class T>
  void Records(std::string_view key, std::vector<T>& out, Omit = Omit::Never) {
    auto arr = arrayMember(key);
    if (!arr) return;
    std::vector<T> list;
    list.reserve(arr->elements().size());
    for (std::size_t i = 0; i < arr->elements().size(); ++i) {
      T value{};
      std::string_view element = arr->elements()[i];
      if (!IsNullOrEmpty(element)) {
        if (Error err = nested(element, value)) {
          take(elements_ == Elements::Indexed ? InElement(i, err) : err, key);
          return;
        }
      }
      list.push_back(std::move(value));
    }
    out = std::move(list);
  }

  // A map from text to records: anything but an object fails; a null entry
  // gives a zero record, and a repeated name takes its last value. A
  // failing entry is named with Elements::Indexed ("json: the member
  // \"name\": ..." inside the map's member).
  template <class T>
  void RecordMap(std::string_view key, std::map<std::string, T>& out, Omit = Omit::Never) {
    auto entries = objectMember(key);
    if (!entries) return;
    std::map<std::string, T> map;
    for (const auto& m : entries->members()) {
      T value{};
      if (!IsNullOrEmpty(m.raw)) {
        if (Error err = nested(m.raw, value)) {
          take(elements_ == Elements::Indexed ? InMember(m.key, err) : err, key);
          return;
        }
      }
      map[std::string(m.key)] = std::move(value);
    }
    out = std::move(map);
  }

  // "json: the element <i>: <cause>", still testable as the cause.
  static Error InElement(std::size_t i, const Error& cause);

 private:
  // The member `key` of the given kind ("an object", "an array"), split:
  // none when it is absent, null or empty, or when a failure was kept
  // already or is kept now (naming the member).
  std::optional<std::string_view> memberOf(std::string_view key, Kind kind, std::string_view what);
  std::optional<RawObject> objectMember(std::string_view key);
  std::optional<RawArray> arrayMember(std::string_view key);

  template <class T, class Decode>
  void optional(std::string_view key, std::optional<T>& out, Decode decode) {
    if (err_) return;
    auto raw = obj_.Find(key);
    if (!raw) return;
    if (IsNullOrEmpty(*raw)) {
      out.reset();
      return;
    }
    auto value = decode(*raw);
    if (take(value ? Error() : value.error(), key)) out = std::move(*value);
  }

  template <class T>
  Error nested(std::string_view raw, T& out) const {
    if (KindOf(raw) != Kind::Object) return Mismatch(raw, "an object");
    // A member of this object was split when it was: taken, not read again.
    auto split = obj_.SplitMember(raw);
    if (!split) return split.error();
    RecordReader r(*split, elements_);
    Fields(r, out);
    return r.err_;
  }
  // Keeps the first failure, with the member named when `key` is given;
  // true when `err` is none.
  bool take(const Error& err, std::string_view key = {}) {
    if (!err) return true;
    if (!err_) err_ = key.empty() ? err : InMember(key, err);
    return false;
  }

  const RawObject& obj_;
  Elements elements_;
  Error err_;
};

// Splits a record's text; the JSON null reads as a record with no members,
// as it leaves every field at zero.
Result<RawObject> SplitRecord(std::string_view text);

// Reads a whole record text into a zero T; on an error no record is given.
template <class T>
Result<T> DecodeRecord(std::string_view text) {
  auto obj = SplitRecord(text);
  if (!obj) return Fail(obj.error());
  T record{};
  RecordReader r(*obj);
  Fields(r, record);
  if (r.error()) return Fail(r.error());
  return record;
}

}  // namespace orvel::json
