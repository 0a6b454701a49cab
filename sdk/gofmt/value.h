// Go's "%v" of decoded JSON values and of float64s, as the peers print them.
//
// Pure functions, safe to call from any thread at once.
#pragma once

#include <string>

#include "sdk/json/value.h"

namespace orvel::gofmt {

// "%v" of the value a JSON value decodes into in Go: every number as a
// 64-bit float (as Float below, also for integers held exactly), texts bare,
// null as <nil>, true and false, arrays as [a b], objects as map[k:v k2:v2]
// with keys in bytewise order.
//
//   Value(json::Value::parse(R"({"b":[1,"x"],"a":null})")) == "map[a:<nil> b:[1 x]]"
std::string Value(const json::Value& v);

// "%v" of a float64: the shortest digits that read back as `d`, in exponent
// form when the decimal exponent is below -4 or at least 6: 30.5, 300,
// 100000, 1e+06, 1.23456789e+08, 0.0001, 1e-05, -0, +Inf, -Inf, NaN.
std::string Float(double d);

}  // namespace orvel::gofmt
