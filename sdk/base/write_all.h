// WriteAll: writes a whole buffer to a file descriptor, however many
// writes the descriptor takes it in: a pipe or socket takes part of a
// buffer when it is full, and a write interrupted by a signal before it
// wrote anything is made again.
//
// Blocks while a blocking descriptor is full. Safe from any thread; two
// threads writing to one descriptor at once may interleave their parts, so
// a caller whose buffers must stay whole serializes them.
#pragma once

#include <string_view>

namespace orvel {

// True once every byte of `bytes` is written; false at the first write that
// fails (but for an interruption) or writes nothing, with errno as it left
// it. SIGPIPE is the caller's to ignore where a reader may be gone.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace orvel
