// The JSON form of an offer's identity.
#include "sdk/catalogue/offer_identity.h"

#include "sdk/catalogue/strict_object.h"
#include "sdk/catalogue/unknown_field.h"
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"
#include "sdk/json/record_writer.h"

namespace orvel::catalogue {

// Turns an offer's identity into JSON and back. The writer lets None decide first, so Max and In
// are ignored when it is set. The reader settles the bare words false, null and true itself, hands
// anything else to ReadKnownFields, and replaces the record in one assignment at the end.
std::string OfferIdentity::MarshalJson() const {
  if (None) return "false";
  std::string out;
  json::RecordWriter w(out);
  w.Integer("max", Max, json::Omit::WhenEmpty);
  w.Text("in", In);
  w.Close();
  return out;
}

Error OfferIdentity::UnmarshalJson(std::string_view raw) {
  std::string_view text = json::TrimBlanks(raw);
  if (text == "false" || text == "null") {
    *this = OfferIdentity{.None = true};
    return Error();
  }
  if (text == "true") {
    return Error::New("an offer's identity is false (it keeps no name) or {max, in}; true says nothing");
  }
  // Locals collect the members so that a failure at a later one leaves the record untouched; a key
  // that is absent leaves its 0 or empty text.
  std::int64_t max = 0;
  std::string in;
  Error err = ReadKnownFields(text, {
                                        {"max",
                                         [&](std::string_view member) {
                                           auto got = json::DecodeInt64(member);
                                           if (!got) return got.error();
                                           max = *got;
                                           return Error();
                                         }},
                                        {"in",
                                         [&](std::string_view member) {
                                           auto got = json::DecodeString(member);
                                           if (!got) return got.error();
                                           in = std::move(*got);
                                           return Error();
                                         }},
                                    });
  if (err) {
    // The typing must come before the wrapping: TypedUnknown matches the reader's whole message,
    // and the prefix added by Wrap would stop the match.
    Error typed = TypedUnknown(err);
    return Error::Wrap("an offer's identity is false or {max, in}", typed);
  }
  *this = OfferIdentity{.None = false, .Max = max, .In = std::move(in)};
  return Error();
}

}  // namespace orvel::catalogue
