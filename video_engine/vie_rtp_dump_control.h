// Start and stop of the RTP dump that a channel's receiver and sender each
// own; the caller holds its own lock around both.
#pragma once

namespace ruvedor {

class RtpDump;

// Stops a dump that exists or creates one, then starts it on the file. On a
// failure the dump is gone and the result is -1; createFailText is the
// caller's line for a failed creation.
int StartViERtpDump(RtpDump*& dump, const char* file_nameUTF8, int trace_id, const char* createFailText);
// Stops and destroys a dump that exists; always 0.
int StopViERtpDump(RtpDump*& dump, int trace_id);

} // namespace ruvedor
