// ServedModule: a session of this process served over real pipes, with the
// test playing the runtime on the other end. Used by the tests of the
// module library and of what builds on it.
//
// One test thread drives it; the session runs on a thread of its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvel-node/module_pipes.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"

namespace orvel::node::testing {

class ServedModule {
 public:
  explicit ServedModule(std::vector<stdio::Tool> tools, std::string name = "") {
    auto pipes = ModulePipes::InProcess(
        [tools = std::move(tools), name](int in, int out) { return stdio::ServeOn(name, tools, in, out); });
    EXPECT_TRUE(pipes.has_value());
    pipes_ = std::move(*pipes);
    // The session is current once it answers.
    Send(R"({"jsonrpc":"2.0","id":"ready","method":"ping"})");
    auto ready = Next();
    EXPECT_TRUE(ready.has_value());
  }

  void Send(std::string_view line) { pipes_->Send(line); }
  // False once the session stopped reading.
  bool SendRaw(std::string_view bytes) { return pipes_->SendRaw(bytes); }

  // The next line, or nothing within `timeout`.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return pipes_->Next(timeout);
  }

  // The next line decoded; a null value when none came.
  json::Value NextValue(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto line = Next(timeout);
    if (!line) return json::Value();
    auto v = json::Parse(*line);
    EXPECT_TRUE(v.has_value()) << *line;
    return v ? *v : json::Value();
  }

  // Asserts that the module says nothing more (by pinging and getting the
  // ping's answer as the very next line).
  void ExpectSilence() {
    Send(R"({"jsonrpc":"2.0","id":"silence","method":"ping"})");
    auto line = Next();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, R"({"id":"silence","jsonrpc":"2.0","result":{}})");
  }

  void CloseInput() { pipes_->CloseInput(); }
  Error Wait() { return pipes_->Wait(); }

 private:
  std::unique_ptr<ModulePipes> pipes_;
};

}  // namespace orvel::node::testing
