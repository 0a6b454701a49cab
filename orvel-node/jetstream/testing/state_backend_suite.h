// The behaviour every StateBackend shares, as one value-parameterised
// GoogleTest suite: a backend joins it with one line,
//
//   INSTANTIATE_TEST_SUITE_P(Name, StateBackendSuite, ::testing::Values(maker));
//
// where the maker builds a fresh backend for each test (see BackendMaker).
// Each test uses states of its own, so a backend may share its engine
// between tests.
//
// Tests run on the GoogleTest thread; watch observers may run on the
// backend's threads and only record what they are handed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "orvel-node/state_backend.h"
#include "sdk/base/error.h"

namespace orvel::node::testing {

struct BackendUnderTest {
  // Whatever must outlive the backend (its clock, say): declared first, so
  // it is destroyed last.
  std::shared_ptr<void> keep;
  std::unique_ptr<StateBackend> backend;
  // Moves the backend's clock on and lets it act on every lifetime that
  // ran out by then.
  std::function<void(std::chrono::seconds)> passTime;
};

struct BackendMaker {
  std::string name;  // the suite's name for it: letters and digits
  // Empty when the backend can run here; otherwise why the tests skip.
  std::function<std::string()> unavailable;
  std::function<Result<BackendUnderTest>()> make;
};

class StateBackendSuite : public ::testing::TestWithParam<BackendMaker> {
 protected:
  void SetUp() override;
  void TearDown() override;

  StateBackend& states() { return *made_.backend; }
  void passTime(std::chrono::seconds d) { made_.passTime(d); }
  // A state of this test's own: "suite-<n>.<name>".
  std::string stateNamed(const std::string& name) const;

 private:
  BackendUnderTest made_;
  std::string module_;
};

}  // namespace orvel::node::testing
