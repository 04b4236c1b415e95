// The standard streams kept occupied: a process started with descriptor 0, 1 or 2 closed would
// otherwise hand that number to the first file it opens, which then receives what is written to
// standard output or error (or is read as standard input).
//
// `occupy_standard_streams` gives each of the three that is closed /dev/null, opened so that
// its use fails as on a closed descriptor (standard input for writing only, standard output and
// error for reading only: a write to a closed standard output is still a write error). They are
// not close-on-exec: a program the process starts gets them as its own standard streams. Call it
// first thing in `main`, before anything opens a file; main thread only.
#pragma once

namespace kesa {

// False when /dev/null could not be opened for a closed one (the process then goes on as it
// was started).
bool occupy_standard_streams();

}  // namespace kesa
