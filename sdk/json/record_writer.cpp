// The member writers of RecordWriter.
#include "sdk/json/record_writer.h"

namespace orvel::json {

// Appends typed values as members of a JSON object to a string the writer only borrows. Each
// method settles omission first, then has StartMember write the comma and key, and then appends
// the value to the same string. Map methods open a second writer on that string, with its own
// first-member flag, and must close it before the outer object goes on.
RecordWriter::RecordWriter(std::string& out) : out_(out), first_(&ownFirst_) { out_ += '{'; }

// Commas follow the caller's flag, which is held by pointer and must outlive the writer.
RecordWriter::RecordWriter(std::string& out, bool& first) : out_(out), first_(&first) {}

void RecordWriter::Text(std::string_view key, std::string_view value, Omit omit) {
  // The check comes before StartMember, since a key once written could not be taken back and would
  // stand without a value.
  if (omit == Omit::WhenEmpty && value.empty()) return;
  WriteString(StartMember(key), value);
}

void RecordWriter::Integer(std::string_view key, std::int64_t value, Omit omit) {
  if (omit == Omit::WhenEmpty && value == 0) return;
  StartMember(key) += std::to_string(value);
}

void RecordWriter::Unsigned(std::string_view key, std::uint64_t value, Omit omit) {
  if (omit == Omit::WhenEmpty && value == 0) return;
  StartMember(key) += std::to_string(value);
}

void RecordWriter::Truth(std::string_view key, bool value, Omit omit) {
  if (omit == Omit::WhenEmpty && !value) return;
  StartMember(key) += value ? "true" : "false";
}

void RecordWriter::Texts(std::string_view key, const std::vector<std::string>& value, Omit omit) {
  if (omit == Omit::WhenEmpty && value.empty()) return;
  std::string& o = StartMember(key);
  o += '[';
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) o += ',';
    WriteString(o, value[i]);
  }
  o += ']';
}

void RecordWriter::TextMap(std::string_view key, const std::map<std::string, std::string>& value, Omit omit) {
  if (omit == Omit::WhenEmpty && value.empty()) return;
  // std::map iterates in bytewise key order, the order the form wants.
  RecordWriter entries(StartMember(key));
  // Omit covers the map as a whole; an entry with an empty text is still written.
  for (const auto& [name, v] : value) entries.Text(name, v);
  entries.Close();
}

void RecordWriter::IntMap(std::string_view key, const std::map<std::string, std::int64_t>& value, Omit omit) {
  if (omit == Omit::WhenEmpty && value.empty()) return;
  RecordWriter entries(StartMember(key));
  // Zero entries are kept too: {"y", 0} gives "y":0.
  for (const auto& [name, v] : value) entries.Integer(name, v);
  entries.Close();
}

void RecordWriter::RawMap(std::string_view key, const std::map<std::string, Raw>& value, Omit omit) {
  if (omit == Omit::WhenEmpty && value.empty()) return;
  RecordWriter entries(StartMember(key));
  // Without the null, an empty raw value would leave a key with nothing after its colon.
  for (const auto& [name, raw] : value) entries.StartMember(name) += raw.empty() ? "null" : raw;
  entries.Close();
}

void RecordWriter::RawValue(std::string_view key, const Raw& value, Omit omit) {
  // Only an empty text is left out; the raw text null counts as a value and is written.
  if (omit == Omit::WhenEmpty && value.empty()) return;
  StartMember(key) += value.empty() ? "null" : value;
}

void RecordWriter::RawList(std::string_view key, const std::vector<Raw>& value, Omit omit) {
  if (omit == Omit::WhenEmpty && value.empty()) return;
  std::string& o = StartMember(key);
  o += '[';
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) o += ',';
    o += value[i].empty() ? "null" : value[i];
  }
  o += ']';
}

void RecordWriter::AnyValue(std::string_view key, const Value& value, Omit omit) {
  // The object test is needed because empty() is also true for [], which must be written.
  if (omit == Omit::WhenEmpty && (value.is_null() || (value.is_object() && value.empty()))) return;
  WriteTo(StartMember(key), value);
}

void RecordWriter::AnyList(std::string_view key, const std::vector<Value>& value, Omit omit) {
  if (omit == Omit::WhenEmpty && value.empty()) return;
  std::string& o = StartMember(key);
  o += '[';
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) o += ',';
    WriteTo(o, value[i]);
  }
  o += ']';
}

void RecordWriter::AnyValues(std::string_view key, const AnyMap& value, Omit omit) {
  if (omit == Omit::WhenEmpty && value.empty()) return;
  RecordWriter entries(StartMember(key));
  // AsDoubles rounds large integers: 9007199254740993 is written as 9007199254740992. AnyValue and
  // AnyList keep such numbers exact.
  for (const auto& [name, v] : value) WriteTo(entries.StartMember(name), v, Numbers::AsDoubles);
  entries.Close();
}

void RecordWriter::When(std::string_view key, Instant value, Omit omit) {
  if (omit == Omit::WhenEmpty && value == Instant{}) return;
  WriteInstant(StartMember(key), value);
}

void RecordWriter::When(std::string_view key, const std::optional<Instant>& value) {
  // Only absence matters here; a present zero instant is written.
  if (value) WriteInstant(StartMember(key), *value);
}

}  // namespace orvel::json
