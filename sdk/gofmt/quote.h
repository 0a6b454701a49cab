// Go's "%q" of texts and runes, as the peers print them.
//
// Pure functions, safe to call from any thread at once.
#pragma once

#include <string>
#include <string_view>

namespace orvel::gofmt {

// "%q" of a text: double quotes with Go's backslash escapes: \a \b \f \n \r
// \t \v \\ \", \xNN (lower-case hex) for each byte that is not part of valid
// UTF-8 and for the ASCII controls, \uNNNN or \UNNNNNNNN for other runes
// that are not printable; printable runes (letters, marks, numbers,
// punctuation, symbols and the ASCII space) as they are.
//
//   Quote("a\"b")      == R"("a\"b")"
//   Quote("tab\there") == R"("tab\there")"
//   Quote("\xff")      == R"("\xff")"
//   Quote("\u00a0")    == R"("\u00a0")"   (no-break space is not printable)
std::string Quote(std::string_view s);
// Quote(s) appended to `out`, for a message written in one text.
void AppendQuoted(std::string& out, std::string_view s);

// "%q" of a single character (a rune, or a byte taken as the rune of that
// value): single quotes with the same escapes, "\'" for the quote itself.
// A value that is no rune (a surrogate, or above U+10FFFF) prints as U+FFFD.
//
//   QuoteRune('.') == "'.'"     QuoteRune('\'') == R"('\'')"
std::string QuoteRune(char32_t r);

}  // namespace orvel::gofmt
