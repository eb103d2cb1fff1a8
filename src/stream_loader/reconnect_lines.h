#pragma once

// The words of the reconnection's log lines. The host tool reads these lines
// to count breaks, place the seams of a recording and tell a given-up stream,
// and users' scripts and the README quote them: their wording is fixed. The
// loader writes them from these pieces and the tool matches the same pieces,
// so the two cannot drift apart. Macros, so that the formats stay literals the
// compiler checks against their arguments.
#define VELKARO_RECONNECT_LINE "StreamLoader::Reconnect(): "
// "stream interrupted (<reason>) after <bytes> bytes; up to <n> attempts, <ms> ms apart"
#define VELKARO_RECONNECT_INTERRUPTED "stream interrupted ("
#define VELKARO_RECONNECT_INTERRUPTED_AFTER ") after "
// "attempt <i> of <n>", "attempt <i> of <n> failed: <reason>"
#define VELKARO_RECONNECT_ATTEMPT "attempt "
#define VELKARO_RECONNECT_ATTEMPT_FAILED " failed: "
// "resumed after <s> s, <n> attempt(s)"
#define VELKARO_RECONNECT_RESUMED "resumed after "
// "gave up after <n> attempts"
#define VELKARO_RECONNECT_GAVE_UP "gave up after "
