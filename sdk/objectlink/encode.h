// Percent-encoding of URL paths and query parameters in the form AWS
// Signature Version 4 signs: RFC 3986 unreserved bytes copied, every other
// byte as "%" and two upper-case hexadecimal digits.
//
// Internal to objectlink (its tests and benchmark use it too). Pure; safe to
// call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvel::objectlink {

// Encodes `text` byte by byte: "A"-"Z", "a"-"z", "0"-"9", "-", ".", "_" and
// "~" are copied; "/" is copied when `slash` is false (a path) and encoded
// as "%2F" when it is true (a query name or value); every other byte,
// including each byte of a multi-byte UTF-8 character, becomes "%XX".
// A blank becomes "%20", never "+".
std::string Encode(std::string_view text, bool slash);

// The same, appended to `out`.
void EncodeTo(std::string& out, std::string_view text, bool slash);

}  // namespace orvel::objectlink
