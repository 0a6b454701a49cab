// WaitUntilReaderPassed: what a subscription's completion callback does
// before it returns, so that libnats 3.4 never frees a subscription that its
// connection's reading thread is still handing a message to.
//
// libnats 3.4 looks a subscription up under the connection's lock, lets go
// of that lock and only then locks the subscription (mended upstream in
// 3.6): one removed and freed in between is used after it is gone, which
// shows as a heap corruption, an abort on a garbage mutex or a reading
// thread stuck for good. libnats frees a subscription when its last
// reference goes, and the subscription's own thread holds one until its
// completion callback has returned; the callback runs only after the
// subscription has left the connection's table. So a callback that waits
// until the reading thread has handled something the server sent after
// that moment (the answer to a ping, which comes after everything before
// it) keeps the subscription alive across every lookup that could still
// hold it. A reconnection joins the old reading thread before the new one
// starts, so a ping answered after one proves the same.
//
// Thread safety: any thread but the connection's reading thread (libnats
// runs completion callbacks on the subscription's own). It blocks for one
// round trip to the server; while the server is away, until it is back or
// for at most kReaderPassedMostWait.
#pragma once

#include <chrono>

#include <nats/nats.h>

namespace orvel::node::jetstream {

inline constexpr std::chrono::seconds kReaderPassedMostWait{30};

void WaitUntilReaderPassed(natsConnection* nc);

}  // namespace orvel::node::jetstream
