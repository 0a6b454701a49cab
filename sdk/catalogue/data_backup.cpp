// The JSON form of a data item's backup.
#include "sdk/catalogue/data_backup.h"

#include "sdk/catalogue/strict_object.h"
#include "sdk/catalogue/unknown_field.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"
#include "sdk/json/record_writer.h"

namespace orvel::catalogue {

std::string DataBackup::MarshalJson() const {
  if (Copy) return R"("copy")";
  if (None) return R"("none")";
  std::string out;
  json::RecordWriter w(out);
  w.Text("dump", Dump);
  w.Text("into", Into);
  w.Close();
  return out;
}

Error DataBackup::UnmarshalJson(std::string_view raw) {
  std::string_view text = json::TrimBlanks(raw);
  // A text (or null, which reads as the empty text) names the way; a
  // malformed string falls through to the object reading, which reports it.
  std::optional<std::string> word;
  if (text == "null") {
    word.emplace();
  } else if (text.starts_with('"')) {
    if (auto got = json::DecodeString(text)) word = std::move(*got);
  }
  if (word) {
    if (*word == "copy") {
      *this = DataBackup{.Copy = true};
      return Error();
    }
    if (*word == "none") {
      *this = DataBackup{.None = true};
      return Error();
    }
    return Error::New(R"(a data item's backup is "copy", "none" or {dump, into}, not )" + gofmt::Quote(*word));
  }
  std::string dump, into;
  auto textInto = [](std::string& field) {
    return [&field](std::string_view member) {
      auto got = json::DecodeString(member);
      if (!got) return got.error();
      field = std::move(*got);
      return Error();
    };
  };
  Error err = ReadKnownFields(text, {{"dump", textInto(dump)}, {"into", textInto(into)}});
  if (err) {
    Error typed = TypedUnknown(err);
    return Error::Wrap(R"(a data item's backup is "copy", "none" or {dump, into})", typed);
  }
  *this = DataBackup{.Dump = std::move(dump), .Into = std::move(into)};
  return Error();
}

}  // namespace orvel::catalogue
