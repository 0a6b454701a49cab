// The Prometheus text exposition format, written.
#include "orvel-node/metrics/exposition.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace orvel::node::metrics {

namespace {

// Appends metric text to one growing string. Family stores the name and judges it once; Sample and
// Histogram go by that verdict, so before the first Family call they write nothing. Every sample
// line passes through line, which checks all label names before it appends anything, so a refused
// sample leaves no half-written text.
bool NameChar(char c, bool first, bool colon) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  if (colon && c == ':') return true;
  return !first && c >= '0' && c <= '9';
}

bool Name(std::string_view name, bool colon) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!NameChar(name[i], i == 0, colon)) return false;
  }
  return true;
}

std::string Escaped(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input: the backslash put before an n or a quote is never read again, so it
  // is not doubled.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

constexpr std::string_view TypeWord(Exposition::Type t) {
  switch (t) {
    case Exposition::Type::Counter: return "counter";
    case Exposition::Type::Gauge: return "gauge";
    case Exposition::Type::Histogram: return "histogram";
  }
  return "untyped";
}

}  // namespace

bool Exposition::MetricName(std::string_view name) { return Name(name, true); }

// Names that begin with two underscores are reserved in Prometheus for its own labels.
bool Exposition::LabelName(std::string_view name) { return Name(name, false) && !name.starts_with("__"); }

std::string Exposition::EscapeHelp(std::string_view text) { return Escaped(text, false); }

std::string Exposition::EscapeLabelValue(std::string_view text) { return Escaped(text, true); }

std::string Exposition::Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Integers up to 2^53 are exact in a double; written without a point.
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    // The bound keeps the cast within int64_t, and NaN and the infinities have already returned.
    // Negative zero comes out as "0".
    return fmt::format("{}", static_cast<std::int64_t>(value));
  }
  return fmt::format("{}", value);
}

void Exposition::Family(std::string_view name, Type type, std::string_view help) {
  family_ = std::string(name);
  // Both fields are replaced even for a refused name, so later samples cannot land under the
  // family before it.
  usable_ = MetricName(name);
  if (!usable_) return;
  out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, EscapeHelp(help), name, TypeWord(type));
}

void Exposition::line(std::string_view name, const Labels& labels, double value) {
  for (const auto& [label, _] : labels) {
    if (!LabelName(label)) return;
  }
  out_ += name;
  if (!labels.empty()) {
    out_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out_ += ',';
      out_ += fmt::format("{}=\"{}\"", labels[i].first, EscapeLabelValue(labels[i].second));
    }
    out_ += '}';
  }
  out_ += ' ';
  out_ += Number(value);
  out_ += '\n';
}

void Exposition::Sample(const Labels& labels, double value) {
  if (usable_) line(family_, labels, value);
}

void Exposition::Histogram(const Labels& labels, const Buckets& buckets) {
  if (!usable_) return;
  Labels with = labels;
  // The extra slot is refilled for each bucket, so le follows the caller's labels; _sum and _count
  // take the original labels without it.
  with.emplace_back("le", "");
  for (std::size_t i = 0; i < buckets.bounds.size(); ++i) {
    with.back().second = Number(buckets.bounds[i]);
    line(family_ + "_bucket", with, static_cast<double>(i < buckets.cumulative.size() ? buckets.cumulative[i] : 0));
  }
  with.back().second = "+Inf";
  // The same count fills the +Inf bucket and _count, which the format requires to be equal.
  line(family_ + "_bucket", with, static_cast<double>(buckets.count));
  line(family_ + "_sum", labels, buckets.sum);
  line(family_ + "_count", labels, static_cast<double>(buckets.count));
}

}  // namespace orvel::node::metrics
