// The seat events as an independent NATS subscriber hears them.
#include "reliability/seat_listener.h"

#include <fmt/format.h>

#include "reliability/ready_child.h"
#include "sdk/json/value.h"

namespace orvel::reliability {

using namespace std::chrono_literals;

Result<std::unique_ptr<SeatListener>> SeatListener::Start(const std::string& nodeJs, const std::string& script,
                                                          const std::string& url) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<SeatListener> l(new SeatListener());
  // The line callback is used after this call returns and holds the object's address, which stays
  // the same when the unique_ptr is moved to the caller.
  SeatListener* self = l.get();
  ReadyLines lines{&self->mu_, &self->said_, &self->ended_,
                   [self](std::string line) { self->onLine(std::move(line)); }, [self] { return self->ready_; },
                   [self] {
                     return Error::New(fmt::format("the seat listener did not subscribe{}",
                                                   self->odd_.empty() ? "" : ": " + self->odd_.back()));
                   }};
  // On failure l is destroyed on return, and its destructor stops a program that did start.
  if (Error err = StartAndAwaitReady(l->pipes_, nodeJs, {script, url}, lines, 20s)) return Fail(err);
  return l;
}

SeatListener::~SeatListener() { (void)Stop(); }

void SeatListener::onLine(std::string line) {
  std::lock_guard lock(mu_);
  if (line == "ready") {
    ready_ = true;
  } else if (line == "lost") {
    // Counted at the loss, so an absence that has not ended is included; "back" changes no count.
    ++absences_;
  } else if (line == "back") {
  } else if (auto heard = json::Parse(line); heard && heard->is_object() && heard->contains("body")) {
    heard_.push_back(HeardEvent{(*heard)["subject"].get<std::string>(),
                                (*heard)["node"].is_string() ? (*heard)["node"].get<std::string>() : "",
                                (*heard)["body"].get<std::string>()});
  } else {
    // JSON without a body lands here too; the last such line explains a failed Start.
    odd_.push_back(std::move(line));
  }
  said_.notify_all();
}

std::vector<HeardEvent> SeatListener::Heard() {
  std::lock_guard lock(mu_);
  return heard_;
}

std::size_t SeatListener::Count() {
  std::lock_guard lock(mu_);
  return heard_.size();
}

int SeatListener::Absences() {
  std::lock_guard lock(mu_);
  return absences_;
}

Error SeatListener::Stop() {
  if (!pipes_) return Error();
  pipes_->CloseInput();
  // mu_ is not held here, so onLine can still take the last events while the program exits.
  Error err = pipes_->Wait();
  // Makes a later Stop, such as the destructor's after an explicit one, return no error at once.
  pipes_.reset();
  return err;
}

}  // namespace orvel::reliability
