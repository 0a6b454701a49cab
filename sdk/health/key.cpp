// Building condition keys.
#include "sdk/health/key.h"

#include "sdk/base/runes.h"

namespace orvel::health {

namespace {

// The point is left out on purpose: it joins the parts, so one inside a part must become "_".
bool KeptInKey(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '=' ||
         c == '/' || c == '-';
}

void AppendPart(std::string& out, std::string_view part) {
  // Trimming comes first, because UnsafeKey would turn outer blanks into "_": " t " gives "t", not
  // "_t_".
  std::string cleaned = UnsafeKey(TrimSpace(part));
  out += cleaned.empty() ? "_" : cleaned;
}

}  // namespace

std::string UnsafeKey(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  while (!part.empty()) {
    Rune r = DecodeRune(part);
    // The width test keeps part[0] from being judged alone when it only starts a longer character.
    if (r.width == 1 && KeptInKey(static_cast<unsigned char>(part[0]))) {
      out += part[0];
    } else {
      out += '_';
    }
    part.remove_prefix(r.width);
  }
  return out;
}

std::string Key(std::string_view scope, std::string_view id, std::string_view token) {
  std::string key;
  key.reserve(scope.size() + id.size() + token.size() + 4);
  AppendPart(key, scope);
  // Every point of the id separates parts; an id without one is one part,
  // an empty id one empty part.
  for (;;) {
    std::size_t dot = id.find('.');
    key += '.';
    AppendPart(key, id.substr(0, dot));
    if (dot == std::string_view::npos) break;
    // When the id ends in a point this leaves it empty, and the next pass writes "_": "b." gives
    // "b._".
    id.remove_prefix(dot + 1);
  }
  key += '.';
  AppendPart(key, token);
  return key;
}

std::string FindingKey(std::string_view scope, std::string_view id, std::string_view token) {
  return Key(scope, id, token);
}

}  // namespace orvel::health
