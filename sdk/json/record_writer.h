// RecordWriter: writes one record's JSON object in the system's form, one
// member per call, in the order of the calls (a record's field order). A
// record states its fields once, in a function
//
//   template <class V, json::RecordOf<T> R> void Fields(V& v, R& record);
//
// found by argument-dependent lookup, which calls v.Text("key", r.Key) and
// the like for each field; the same function drives RecordReader, so the
// form is written down once. Omit says when a writer leaves a member out;
// readers ignore it.
//
// A RecordWriter appends to a string it does not own; one thread uses it.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sdk/base/instant.h"
#include "sdk/json/instant.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace orvel::json {

// A record of type T, as Fields takes it: T itself or a const T.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// When a member is left out of the written form.
enum class Omit {
  Never,        // always written; an empty list of records as []
  WhenEmpty,    // left out when empty, zero or false
  EmptyAsNull,  // a list of records written as null when empty
};

class RecordWriter {
 public:
  // Writes a whole object: "{" now, "}" at Close.
  explicit RecordWriter(std::string& out);
  // Writes members only, into an object the caller opened; `first` is as
  // WriteKey takes it.
  RecordWriter(std::string& out, bool& first);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void Close() { out_ += '}'; }

  void Text(std::string_view key, std::string_view value, Omit omit = Omit::Never);
  void Integer(std::string_view key, std::int64_t value, Omit omit = Omit::Never);
  void Unsigned(std::string_view key, std::uint64_t value, Omit omit = Omit::Never);
  void Truth(std::string_view key, bool value, Omit omit = Omit::Never);
  void Texts(std::string_view key, const std::vector<std::string>& value, Omit omit = Omit::Never);
  void TextMap(std::string_view key, const std::map<std::string, std::string>& value, Omit omit = Omit::Never);
  void IntMap(std::string_view key, const std::map<std::string, std::int64_t>& value, Omit omit = Omit::Never);
  // Raw JSON values byte for byte; an empty one is written as null.
  void RawMap(std::string_view key, const std::map<std::string, Raw>& value, Omit omit = Omit::Never);
  void RawValue(std::string_view key, const Raw& value, Omit omit = Omit::Never);
  // A list of raw JSON values byte for byte, an empty one written as null.
  void RawList(std::string_view key, const std::vector<Raw>& value, Omit omit = Omit::Never);
  // A JSON value as it stands; Omit::WhenEmpty leaves out null and {}.
  void AnyValue(std::string_view key, const Value& value, Omit omit = Omit::Never);
  void AnyList(std::string_view key, const std::vector<Value>& value, Omit omit = Omit::Never);
  // Every number written as a double (1 as 1, 1.5 as 1.5).
  void AnyValues(std::string_view key, const AnyMap& value, Omit omit = Omit::Never);
  void When(std::string_view key, Instant value, Omit omit = Omit::Never);
  // An instant kept as its RFC 3339 text, written as it stands.
  void WhenText(std::string_view key, std::string_view value, Omit omit = Omit::Never) { Text(key, value, omit); }
  // Left out when absent.
  void When(std::string_view key, const std::optional<Instant>& value);
  // Optional texts and integers: left out when absent.
  template <class T>
    requires std::same_as<T, std::string>
  void Text(std::string_view key, const std::optional<T>& value) {
    if (value) Text(key, *value);
  }
  template <class T>
    requires std::same_as<T, std::int64_t>
  void Integer(std::string_view key, const std::optional<T>& value) {
    if (value) Integer(key, *value);
  }
  template <class T>
    requires std::same_as<T, std::uint64_t>
  void Unsigned(std::string_view key, const std::optional<T>& value) {
    if (value) Unsigned(key, *value);
  }

  // A nested record; an absent optional one is written as null, or left
  // out with Omit::WhenEmpty.
  template <class T>
  void Record(std::string_view key, const T& value) {
    StartMember(key);
    RecordWriter nested(out_);
    Fields(nested, value);
    nested.Close();
  }
  template <class T>
  void Record(std::string_view key, const std::optional<T>& value, Omit omit = Omit::Never) {
    if (!value) {
      if (omit != Omit::WhenEmpty) StartMember(key) += "null";
      return;
    }
    Record(key, *value);
  }
  // A map from text to records, in bytewise key order.
  template <class T>
  void RecordMap(std::string_view key, const std::map<std::string, T>& map, Omit omit = Omit::Never) {
    if (omit == Omit::WhenEmpty && map.empty()) return;
    RecordWriter entries(StartMember(key));
    for (const auto& [name, value] : map) entries.Record(name, value);
    entries.Close();
  }
  template <class T>
  void Records(std::string_view key, const std::vector<T>& list, Omit omit = Omit::Never) {
    if (list.empty()) {
      if (omit == Omit::WhenEmpty) return;
      StartMember(key) += omit == Omit::EmptyAsNull ? "null" : "[]";
      return;
    }
    std::string& o = StartMember(key);
    o += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out_ += ',';
      RecordWriter nested(out_);
      Fields(nested, list[i]);
      nested.Close();
    }
    out_ += ']';
  }

  // Starts a member whose value the caller appends to the returned string.
  std::string& StartMember(std::string_view key) {
    WriteKey(out_, key, *first_);
    return out_;
  }

 private:
  std::string& out_;
  bool ownFirst_ = true;
  bool* first_;
};

// The whole JSON text of a record.
template <class T>
std::string EncodeRecord(const T& record) {
  std::string out;
  RecordWriter w(out);
  Fields(w, record);
  w.Close();
  return out;
}

}  // namespace orvel::json
