// Splitting object and array texts into raw member texts in one pass of
// simdjson's on-demand reader. That reader checks only what it is asked to
// read, so the pass reads every value: each string and key is unescaped,
// each number's text and each literal checked, each object and array walked
// to its end. The exact bytes of every member come from the same pass.
#include "sdk/json/raw.h"

#include "sdk/base/runes.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include <simdjson.h>

namespace orvel::json {

namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1.
int EscapedUnit(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Rewrites every escape of a surrogate that is not half of a pair as
// "\uFFFD", in place (the same length, so offsets keep), as Go's decoder
// reads it; simdjson would refuse the whole text. True when any was.
bool ReplaceLoneSurrogates(std::string& s) {
  bool replaced = false;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    int unit = EscapedUnit(s, i);
    if (unit < 0) {
      i += 2;  // another escape, or a malformed one the validation refuses
      continue;
    }
    if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(s, i + 6))) {
      i += 12;
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      s.replace(i + 2, 4, "FFFD");
      replaced = true;
    }
    i += 6;
  }
  return replaced;
}

// Copies `in` into `text`, padded for simdjson and with invalid UTF-8
// replaced (simdjson refuses what Go reads); when it also differs in lone
// surrogates, which `text` holds replaced, `source` gets it as it came.
// True when `source` was set.
bool PaddedCopy(std::string_view in, std::string& text, std::string& source) {
  if (simdjson::validate_utf8(in.data(), in.size())) {
    text.reserve(in.size() + simdjson::SIMDJSON_PADDING);
    text.assign(in);
  } else {
    text = ReplaceInvalidUtf8(in);
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  }
  if (text.find("\\u") == std::string::npos) return false;
  source = text;
  if (ReplaceLoneSurrogates(text)) return true;
  source.clear();
  return false;
}

// One object of a text read: its own text and where its members stand.
struct ObjectAt {
  std::string_view text;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Whether `t` is a number as JSON writes it:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsNumberText(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

simdjson::padded_string_view PaddedView(const std::string& s) {
  return simdjson::padded_string_view(s.data(), s.size(), s.capacity());
}

Error DecodeFailure(simdjson::error_code code) {
  return Error::New(std::string("json: ") + simdjson::error_message(code));
}

// `s` with every well-formed number outside strings written as 0, so that
// the validation checks the rest of the text whatever the numbers' sizes.
std::string NumbersAsZero(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < s.size()) {
        out += s[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < s.size() && (s[end] == '-' || s[end] == '+' || s[end] == '.' || s[end] == 'e' || s[end] == 'E' ||
                                (s[end] >= '0' && s[end] <= '9'))) {
        ++end;
      }
      std::string_view token = s.substr(i, end - i);
      if (IsNumberText(token)) {
        out += '0';
      } else {
        out.append(token);
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Why a text the walk refused is refused, in the words of simdjson's DOM
// parser, which these refusals have always carried (answers and logs show
// them). Taken only for a refused text, so it costs nothing otherwise. The
// DOM parser also refuses numbers that fit no 64-bit integer or no double,
// which the walk takes: after such a refusal the text is read again with
// its numbers written as 0.
Error Refusal(const std::string& s, simdjson::error_code walked) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto code = parser.parse(s.data(), s.size(), false).get(root);
  if (code == simdjson::NUMBER_ERROR || code == simdjson::NUMBER_OUT_OF_RANGE) {
    std::string zeroed = NumbersAsZero(s);
    if (parser.parse(zeroed.data(), zeroed.size(), true).get(root) == simdjson::SUCCESS) code = simdjson::SUCCESS;
  }
  return DecodeFailure(code == simdjson::SUCCESS ? walked : code);
}

// The most levels of nesting read, the root included, counted as
// simdjson's DOM parser counts them: an empty object or array adds none.
constexpr int kMostDepth = 1024;

// This thread's on-demand parser, able to start a container one level
// deeper than the walk reads (an empty one), which simdjson's own limit
// alone would not allow.
simdjson::ondemand::parser& ThreadParser() {
  struct Deep {
    // Should this fail, the first text allocates the parser anew.
    Deep() { [[maybe_unused]] auto code = parser.allocate(64 * 1024, kMostDepth + 2); }
    simdjson::ondemand::parser parser;
  };
  thread_local Deep deep;
  return deep.parser;
}

// One walk over a whole text: validates every value and keeps the members
// of every object, contiguous per object, in `tree`.
class Walk {
 public:
  // Keys with escapes are unescaped into `keys`, which is given room for
  // the whole text at the first, so it never moves and their views keep.
  Walk(simdjson::ondemand::document& doc, const char* end, std::vector<RawObject::Member>& members,
       std::vector<ObjectAt>& objects, std::string& keys)
      : doc_(doc), end_(end), members_(members), objects_(objects), keys_(keys), open_(OpenMembers()) {
    open_.clear();
  }

  // The root object, up to the text's end.
  simdjson::error_code RootObject(const char* begin) {
    simdjson::ondemand::object o;
    if (auto code = doc_.get_object().get(o)) return code;
    std::string_view raw;
    if (auto code = object(o, begin, 0, raw)) return code;
    return atEnd() ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
  }

  // The root array; its elements' texts go to `elements`.
  simdjson::error_code RootArray(std::vector<std::string_view>& elements) {
    simdjson::ondemand::array a;
    if (auto code = doc_.get_array().get(a)) return code;
    for (auto element : a) {
      simdjson::ondemand::value v;
      if (auto code = element.get(v)) return code;
      std::string_view raw;
      if (auto code = value(v, 1, raw)) return code;
      elements.push_back(raw);
    }
    return atEnd() ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
  }

 private:
  // Whether nothing follows the root.
  bool atEnd() { return doc_.current_location().error() == simdjson::OUT_OF_BOUNDS; }

  // Where the value that ended just before the reader's place ends: the
  // next token, or the text's end after the last one.
  std::string_view upToHere(const char* begin) {
    const char* at = end_;
    if (auto loc = doc_.current_location(); !loc.error()) at = loc.value_unsafe();
    return TrimBlanks(std::string_view(begin, static_cast<size_t>(at - begin)));
  }

  simdjson::error_code value(simdjson::ondemand::value v, int depth, std::string_view& raw) {
    simdjson::ondemand::json_type type;
    if (auto code = v.type().get(type)) return code;
    switch (type) {
      case simdjson::ondemand::json_type::object: {
        const char* begin = v.raw_json_token().data();
        simdjson::ondemand::object o;
        if (auto code = v.get_object().get(o)) return code;
        return object(o, begin, depth, raw);
      }
      case simdjson::ondemand::json_type::array: {
        const char* begin = v.raw_json_token().data();
        simdjson::ondemand::array a;
        if (auto code = v.get_array().get(a)) return code;
        return array(a, begin, depth, raw);
      }
      case simdjson::ondemand::json_type::string: {
        raw = TrimBlanks(v.raw_json_token());
        // Stage one has checked every string for valid UTF-8 and unescaped
        // control characters: only escapes are left to check, by
        // unescaping. A string without them is still taken as a string,
        // never skipped: the reader checks nothing of what it skips.
        if (raw.find('\\') == std::string_view::npos) {
          simdjson::ondemand::raw_json_string taken;
          return v.get_raw_json_string().get(taken);
        }
        std::string_view unescaped;
        return v.get_string().get(unescaped);
      }
      case simdjson::ondemand::json_type::number:
        // Numbers no 64-bit integer or double holds are JSON all the same:
        // a reader that reads such a member as a number fails on it alone.
        raw = TrimBlanks(v.raw_json_token());
        return IsNumberText(raw) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
      case simdjson::ondemand::json_type::boolean:
        raw = TrimBlanks(v.raw_json_token());
        return raw == "true" || raw == "false" ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
      case simdjson::ondemand::json_type::null:
        raw = TrimBlanks(v.raw_json_token());
        return raw == "null" ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
    return simdjson::TAPE_ERROR;
  }

  simdjson::error_code object(simdjson::ondemand::object o, const char* begin, int depth, std::string_view& raw) {
    // The slot is taken on opening, so objects stand in the order they begin.
    const size_t slot = objects_.size();
    objects_.push_back(ObjectAt{});
    const size_t mark = open_.size();
    for (auto field : o) {
      if (depth + 1 >= kMostDepth) return simdjson::DEPTH_ERROR;
      RawObject::Member m;
      if (auto code = key(field, m.key)) return code;
      simdjson::ondemand::value v;
      if (auto code = field.value().get(v)) return code;
      if (auto code = value(v, depth + 1, m.raw)) return code;
      open_.push_back(std::move(m));
    }
    raw = upToHere(begin);
    ObjectAt& at = objects_[slot];
    at.text = raw;
    at.first = static_cast<std::uint32_t>(members_.size());
    at.count = static_cast<std::uint32_t>(open_.size() - mark);
    std::move(open_.begin() + static_cast<std::ptrdiff_t>(mark), open_.end(), std::back_inserter(members_));
    open_.resize(mark);
    return simdjson::SUCCESS;
  }

  // A key without escapes is its own text; stage one has checked it for
  // unescaped control characters and the copy holds valid UTF-8 only.
  simdjson::error_code key(simdjson::simdjson_result<simdjson::ondemand::field>& field, std::string_view& out) {
    if (field.error()) return field.error();
    const char* begin = field.value_unsafe().key().raw();
    const auto left = static_cast<size_t>(end_ - begin);
    // Keys are short: one loop finds the closing quote or an escape.
    const char* stop = begin;
    while (stop < end_ && *stop != '"' && *stop != '\\') ++stop;
    if (stop < end_ && *stop == '"') {
      out = std::string_view(begin, static_cast<size_t>(stop - begin));
      return simdjson::SUCCESS;
    }
    std::string_view unescaped;
    if (auto code = field.unescaped_key().get(unescaped)) return code;
    // The first escaped key of a text gets room for all the text left:
    // every later key unescapes to fewer bytes than that, so it never moves.
    if (keys_.empty()) keys_.reserve(left);
    const size_t at = keys_.size();
    keys_.append(unescaped);
    out = std::string_view(keys_).substr(at, unescaped.size());
    return simdjson::SUCCESS;
  }

  simdjson::error_code array(simdjson::ondemand::array a, const char* begin, int depth, std::string_view& raw) {
    for (auto element : a) {
      if (depth + 1 >= kMostDepth) return simdjson::DEPTH_ERROR;
      simdjson::ondemand::value v;
      if (auto code = element.get(v)) return code;
      std::string_view inner;
      if (auto code = value(v, depth + 1, inner)) return code;
    }
    raw = upToHere(begin);
    return simdjson::SUCCESS;
  }

  simdjson::ondemand::document& doc_;
  const char* end_;
  std::vector<RawObject::Member>& members_;
  std::vector<ObjectAt>& objects_;
  std::string& keys_;
  // The members of the objects still open, innermost last; one list per
  // thread, kept between walks (a walk never starts inside another).
  static std::vector<RawObject::Member>& OpenMembers() {
    thread_local std::vector<RawObject::Member> open;
    return open;
  }
  std::vector<RawObject::Member>& open_;
};

}  // namespace

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (r.code == U'\uFFFD' && r.width == 1) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(0, r.width));
    }
    s.remove_prefix(r.width);
  }
  return out;
}

struct RawObject::Tree {
  std::string text;    // padded for simdjson
  std::string source;  // the text as it came, when it had lone surrogates
  bool hasSource = false;
  std::vector<Member> members;
  std::vector<ObjectAt> objects;  // in the order they begin
  std::string keys;  // the keys that had escapes, unescaped
};

Result<RawObject> RawObject::Split(std::string_view text) {
  Room room;
  return Split(text, room);
}

// The largest memory a room keeps for the next text: a rare long line's
// is given back.
constexpr size_t kMostRoomKept = 256 * 1024;
constexpr size_t kMostRoomMembers = 4096;

Result<RawObject> RawObject::Split(std::string_view text, Room& room) {
  text = TrimBlanks(text);
  if (text.empty() || text.front() != '{') {
    return Fail(Error::New(text.empty() ? "json: no value" : "json: the value is not an object"));
  }
  // A count of one means nothing reads the room's last tree any longer.
  // Every other copy of it lived on this thread (a copy bound for another
  // thread is forgotten here first), so the count is this thread's own.
  std::shared_ptr<Tree> tree;
  if (room.last_ && room.last_.use_count() == 1 && room.last_->text.capacity() <= kMostRoomKept &&
      room.last_->members.capacity() <= kMostRoomMembers) {
    tree = room.last_;
    tree->source.clear();
    tree->members.clear();
    tree->objects.clear();
    tree->keys.clear();
  } else {
    tree = std::make_shared<Tree>();
    // Room for a message's members at once, rather than growing step by step.
    tree->members.reserve(16);
    tree->objects.reserve(8);
    room.last_ = tree;
  }
  tree->hasSource = PaddedCopy(text, tree->text, tree->source);
  simdjson::ondemand::parser& parser = ThreadParser();
  simdjson::ondemand::document doc;
  if (auto code = parser.iterate(PaddedView(tree->text)).get(doc)) return Fail(Refusal(tree->text, code));
  Walk walk(doc, tree->text.data() + tree->text.size(), tree->members, tree->objects, tree->keys);
  if (auto code = walk.RootObject(tree->text.data())) return Fail(Refusal(tree->text, code));
  RawObject obj;
  const ObjectAt& root = tree->objects.front();
  obj.text_ = root.text;
  obj.first_ = root.first;
  obj.count_ = root.count;
  obj.tree_ = std::move(tree);
  return obj;
}

Result<RawObject> RawObject::SplitMember(std::string_view member) const {
  member = TrimBlanks(member);
  if (!tree_ || member.empty()) return Split(member);
  const char* begin = tree_->text.data();
  const bool inside = !std::less<const char*>()(member.data(), begin) &&
                      !std::less<const char*>()(begin + tree_->text.size(), member.data() + member.size());
  if (!inside) return Split(member);
  if (member.front() != '{') return Fail(Error::New("json: the value is not an object"));
  // Objects stand in the order they begin.
  const auto& objects = tree_->objects;
  auto at = std::lower_bound(objects.begin(), objects.end(), member.data(), [](const ObjectAt& o, const char* p) {
    return std::less<const char*>()(o.text.data(), p);
  });
  if (at == objects.end() || at->text.data() != member.data() || at->text.size() != member.size()) {
    return Split(member);  // not one of the objects read
  }
  RawObject obj;
  obj.tree_ = tree_;
  obj.text_ = at->text;
  obj.first_ = at->first;
  obj.count_ = at->count;
  return obj;
}

std::span<const RawObject::Member> RawObject::members() const {
  if (!tree_) return {};
  return std::span<const Member>(tree_->members).subspan(first_, count_);
}

std::optional<std::string_view> RawObject::FindExact(std::string_view key) const {
  const auto all = members();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->key == key) return it->raw;
  }
  return std::nullopt;
}

std::string_view RawObject::Exact(std::string_view raw) const {
  if (!tree_ || !tree_->hasSource) return raw;
  const char* begin = tree_->text.data();
  const char* end = begin + tree_->text.size();
  if (std::less<const char*>()(raw.data(), begin) || std::less<const char*>()(end, raw.data() + raw.size())) return raw;
  return std::string_view(tree_->source).substr(static_cast<size_t>(raw.data() - begin), raw.size());
}

std::optional<std::string_view> RawObject::Find(std::string_view key) const {
  // Among repeated names the last wins, as when a decoder overwrites a field.
  const auto all = members();
  const Member* folded = nullptr;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->key == key) return it->raw;
    if (folded == nullptr && EqualFoldAscii(it->key, key)) folded = &*it;
  }
  if (folded != nullptr) return folded->raw;
  return std::nullopt;
}

Result<RawArray> RawArray::Split(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty() || text.front() != '[') {
    return Fail(Error::New(text.empty() ? "json: no value" : "json: the value is not an array"));
  }
  RawArray arr;
  auto copy = std::make_shared<std::string>();
  std::string source;
  PaddedCopy(text, *copy, source);
  arr.text_ = copy;
  simdjson::ondemand::parser& parser = ThreadParser();
  simdjson::ondemand::document doc;
  if (auto code = parser.iterate(PaddedView(*copy)).get(doc)) return Fail(Refusal(*copy, code));
  std::vector<RawObject::Member> members;
  std::vector<ObjectAt> objects;
  std::string keys;
  Walk walk(doc, copy->data() + copy->size(), members, objects, keys);
  if (auto code = walk.RootArray(arr.elements_)) return Fail(Refusal(*copy, code));
  return arr;
}

}  // namespace orvel::json
