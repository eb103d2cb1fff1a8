#pragma once

#include <chrono>

namespace bon_driver {

// How long SetChannel waits for the server's answer to the stream request
// before it lets the stream arrive later. A real server answers once its tuner
// delivers, about 1 to 3 s; a refusal (an unknown channel, every tuner busy)
// comes at once. The host waits inside the call, often on its UI thread, and
// EDCB retries a refused tune once after 500 ms, so a longer wait buys little.
inline constexpr std::chrono::seconds kTuneAnswerBound{5};

}  // namespace bon_driver
