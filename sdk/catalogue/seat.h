// Seat: one row of the catalogue's registry (a role that modules hold, once
// for the whole orvel or on each node), with the records a seat's row carries
// besides its verbs: the kinds of item it receives, the shape of their
// values, and the files its holder writes.
//
// Plain data, built once when the registry is assembled and only read
// afterwards, by any number of threads at once. A Shape's functions are pure
// and may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/catalogue/verb.h"
#include "sdk/json/value.h"

namespace orvel::catalogue {

// A field that places a value, with the values it allows.
struct PlaceField {
  std::string Field;
  std::vector<std::string> Values;
};

// A state read that a value asks for: a state's name and a key in it (the
// key may be empty).
struct StateRead {
  std::string Read;
  std::string Key;

  friend bool operator==(const StateRead&, const StateRead&) = default;
};

// The shape of a receivable's values. Check and Reads take one value (a JSON
// object) and are never serialised.
struct Shape {
  std::vector<PlaceField> Places;
  // The field that orders values among themselves.
  std::string Order;
  // Lists a value's problems in words; empty when the value is sound.
  std::function<std::vector<std::string>(const json::Value&)> Check;
  std::vector<json::Value> Examples;
  // The state reads a value asks for.
  std::function<std::vector<StateRead>(const json::Value&)> Reads;
  // Values are text.
  bool Text = false;
};

// A kind of item a seat receives.
struct Receivable {
  std::string Kind;
  // The comment marker of such items ("#" in every row).
  std::string Comment;
  bool Dirs = false;
  // Absent for every receivable but the bar's blocks.
  std::shared_ptr<const catalogue::Shape> Shape;
  bool Offered = false;
};

// A file the seat's holder writes, and the seat for which that holder steps
// back from it (empty when it never does).
struct SeatPath {
  std::string Path;          // "path"
  std::string StepsBackFor;  // "steps-back-for", left out when empty
};

// SeatPath's JSON form: {"path": ..., "steps-back-for": ...}, the second
// member left out when empty.
std::string SeatPathJson(const SeatPath& path);

struct Seat {
  // Unique in the registry.
  std::string Name;
  // "orvel" (one seat for the whole orvel) or "node" (a seat on each node).
  std::string Scope;
  bool Replicated = false;
  // The provision the seat delivers, or empty.
  std::string Delivers;
  // Ask kinds the seat accepts (the build seats only).
  std::vector<std::string> Accepts;
  // Event names the seat emits.
  std::vector<std::string> Emits;
  bool PulledByKind = false;
  bool Yields = false;
  // In order.
  std::vector<Verb> Serves;
  std::vector<Receivable> Receives;
  std::vector<SeatPath> Paths;
  bool HeldByTheEngine = false;
  // The design records the seat rests on: "kestrow/hq ADR 0348, ADR 0565".
  std::string Decision;
};

}  // namespace orvel::catalogue
