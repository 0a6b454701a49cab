// Exposition: the one writer of the Prometheus text exposition format
// (version 0.0.4) that the runtime's GET /metrics answers with. A family is
// begun with its name, type and help, and its samples follow it; a
// histogram's buckets, sum and count are written from one Buckets.
//
// What it escapes: in help texts a backslash and a line feed ("\\", "\n");
// in label values those and the double quote ("\""). Names are the
// writer's own constants; a name outside [a-zA-Z_:][a-zA-Z0-9_:]* (labels:
// no ':') is a fault of the caller, and the sample is left out rather than
// written unreadable. Numbers: integers as integers, others in their
// shortest form that reads back the same, "+Inf", "-Inf" and "NaN".
//
// Thread safety: one thread writes one Exposition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::node::metrics {

class Exposition {
 public:
  enum class Type { Counter, Gauge, Histogram };
  using Labels = std::vector<std::pair<std::string, std::string>>;

  // A histogram: the upper bounds of its buckets, ascending (+Inf is
  // added), how many observations fell at or under each (cumulative), and
  // the sum and count of all.
  struct Buckets {
    std::vector<double> bounds;
    std::vector<std::uint64_t> cumulative;
    double sum = 0;
    std::uint64_t count = 0;
  };

  // Begins the family `name`: its HELP and TYPE lines.
  void Family(std::string_view name, Type type, std::string_view help);
  // One sample of the family begun last.
  void Sample(const Labels& labels, double value);
  // The samples of one histogram of the family begun last.
  void Histogram(const Labels& labels, const Buckets& buckets);

  const std::string& Text() const { return out_; }

  static std::string EscapeHelp(std::string_view text);
  static std::string EscapeLabelValue(std::string_view text);
  static std::string Number(double value);
  static bool MetricName(std::string_view name);
  static bool LabelName(std::string_view name);

 private:
  void line(std::string_view name, const Labels& labels, double value);

  std::string out_;
  std::string family_;
  bool usable_ = false;  // whether the family's name could be written
};

}  // namespace orvel::node::metrics
