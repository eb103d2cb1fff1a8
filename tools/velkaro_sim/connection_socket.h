#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velkaro_sim {

// The HTTP library hides the accepted socket from handlers, but a stream has to notice a client
// that left while nothing is written (a stall) and has to be ended by Stop() while the client
// does not read. The socket is found by its two ports through the kernel's connection table and
// the descriptor links, without touching other threads' descriptors.
std::optional<int> FindConnectionSocket(int local_port, int remote_port);

// True when the peer has closed or reset the connection.
bool PeerClosed(int socket);

// Makes every blocked or later send and receive on the socket fail; the descriptor stays open
// for its owner to close.
void ShutdownSocket(int socket);

// Bytes written to the socket that the peer has not acknowledged yet; on loopback an
// acknowledged byte is in the peer's receive queue. Nothing when the kernel does not say.
std::optional<std::size_t> UnacknowledgedBytes(int socket);

// Ends the connection with a TCP reset at once. The descriptor stays open and unconnected for
// its owner to close, which then sends nothing more.
void ResetConnection(int socket);

}  // namespace velkaro_sim
