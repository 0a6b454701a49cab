// Raw JSON texts: values kept byte for byte as they were received, and the
// split of an object or array text into its members' raw texts.
//
// A Raw owns its bytes. Members point into the RawObject that split them and
// live as long as it. All of these are plain data, safe to read from many
// threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::json {

// One JSON value's exact text as received, or empty for "no value".
using Raw = std::string;

// Trims JSON blanks (space, tab, CR, LF) from both ends. Defined here: it
// runs for every member read, whose text is mostly trimmed already.
inline std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD,
// as Go's decoder reads such bytes.
std::string ReplaceInvalidUtf8(std::string_view s);

// Whether a raw text is absent or the JSON null (both mean "no value").
inline bool IsNullOrEmpty(std::string_view raw) {
  raw = TrimBlanks(raw);
  return raw.empty() || raw == "null";
}

// An object text split into members: each key unescaped, each value's text
// exactly as it stood (without surrounding blanks); both are views that live
// as long as the object (a key without escapes is read where it stands). The whole text is
// validated in the same pass that finds the members, nested objects'
// members included, so a RawObject only exists for a well-formed object and
// splitting one of its members costs no further reading.
class RawObject {
 public:
  struct Member {
    std::string_view key;
    std::string_view raw;
  };
  // The text read once: its copies and every object's members.
  struct Tree;

  // Where one thread splits text after text: the memory of the last text
  // split is reused for the next once no object split from it is left.
  // For one thread only. `Forget` gives the next text memory of its own;
  // its owner must say it before an object split here (or a copy of one)
  // goes to another thread, which keeps the reuse to what this thread alone
  // sees: the room reads the memory's count of holders without ordering it
  // after other threads' drops.
  class Room {
   public:
    void Forget() { last_.reset(); }

   private:
    friend class RawObject;
    std::shared_ptr<Tree> last_;
  };

  // Fails for text that is not a JSON object ("json: ..." messages).
  static Result<RawObject> Split(std::string_view text);
  static Result<RawObject> Split(std::string_view text, Room& room);
  // One of this object's member texts (as Find gives it) split in turn,
  // from what the first reading found; a text from elsewhere is split as
  // Split splits it.
  Result<RawObject> SplitMember(std::string_view member) const;

  // The member named `key`: an exact match wins, otherwise the first member
  // whose name equals it without regard to ASCII letter case (how records
  // are read).
  std::optional<std::string_view> Find(std::string_view key) const;
  // The member named exactly `key` (the last of repeated names): for members
  // whose name must not be mistaken, such as a caller's proof.
  std::optional<std::string_view> FindExact(std::string_view key) const;

  // A member's text exactly as it came. Escapes of lone surrogates read as
  // U+FFFD in `members` (so the rest of the text reads as Go reads it);
  // here they stand as received, for texts that travel back byte for byte
  // (ids).
  std::string_view Exact(std::string_view raw) const;

  std::span<const Member> members() const;

  // The object's own text, trimmed of blanks.
  std::string_view text() const { return text_; }

 private:
  RawObject() = default;
  // The members' views point into the tree's never-changed copy, shared by
  // copies of this object and by the objects split from its members.
  std::shared_ptr<const Tree> tree_;
  std::string_view text_;
  std::uint32_t first_ = 0;  // this object's members in the tree
  std::uint32_t count_ = 0;
};

// An array text split into its elements' raw texts (views into `text`'s
// copy owned by the RawArray).
class RawArray {
 public:
  static Result<RawArray> Split(std::string_view text);
  const std::vector<std::string_view>& elements() const { return elements_; }

 private:
  RawArray() = default;
  std::shared_ptr<const std::string> text_;
  std::vector<std::string_view> elements_;
};

// The kind of the value a raw text holds, by its first character; the text
// must be well-formed (a member of a RawObject or RawArray is).
enum class Kind { Null, Bool, Number, String, Array, Object, Absent };
inline Kind KindOf(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (raw.empty()) return Kind::Absent;
  switch (raw.front()) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return Kind::Number;
  }
}

}  // namespace orvel::json
