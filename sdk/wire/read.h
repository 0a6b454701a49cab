// Reading a record of the wire from params already split with their line,
// so that nothing of the line is read twice.
//
// Pure functions, safe from any thread.
#pragma once

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/json/record_reader.h"

namespace orvel::wire {

// Reads the record `out` from `obj`: the first member that fails is the
// error. Its plain members (texts, numbers, truths, raw values) are read
// whatever their neighbours hold, so a reader that judges the members
// itself may look at what did read.
template <class T>
Error ReadRecord(const json::RawObject& obj, T& out) {
  json::RecordReader r(obj);
  Fields(r, out);
  return r.error();
}

}  // namespace orvel::wire
