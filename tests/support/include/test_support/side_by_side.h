#pragma once

// Peers that send at once: what a server pumped by the test's own thread reads from many sockets
// together, as a crowd sends it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Sends `bytes` on each of the connected sockets `fds` side by side, as the server reads them:
// update() runs while every socket is full. done(i) runs as soon as socket i's last byte is taken,
// before the next update (a peer that closes then is read with its close). False when a send
// failed, or when `idle_updates` updates in a row took none of the bytes.
bool send_side_by_side(const std::vector<int> &fds, const std::string &bytes,
	const std::function<void()> &update, const std::function<void(size_t)> &done, uint32_t idle_updates);

} // namespace test_support
