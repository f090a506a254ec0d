/*
 * Answers the SDK's exported calls from one in-process server, whose devices, LEDs, key ids and
 * failures come from a script, or from a default keyboard if the script gives no lines. Apart from
 * CorsairGetLastError, each call gets the server from server_locked, which loads it on first use
 * and hands over the lock, then works out its own error and lets finish put a scripted one in its
 * place. Until a handshake succeeds, those other calls end in an error unless the script overrides
 * it. Each call writes a journal line, and the last error is kept per thread.
 */
#include "cue/cue_sdk.h"

#include "device_journal/device_journal.h"
#include "device_journal/device_script.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cue {

namespace {

// A default id means that no handshake was made yet, and then no call is marked. Atomic because
// CorsairGetLastError journals without holding the server's lock.
std::atomic<std::thread::id> handshake_thread{};

// Calls from a thread other than the one that made the handshake are marked, so a journal
// read back can tell the script thread's calls from a worker's.
#define JOURNAL(format, ...) \
	device_journal::write_line("CUE_JOURNAL", "%s" format, \
		cue::handshake_thread.load() == std::thread::id() || \
				cue::handshake_thread.load() == std::this_thread::get_id() \
			? "" \
			: "[other thread] ", \
		##__VA_ARGS__)

// _info and _positions are handed out to callers and point into _model and _leds of the same
// object. server_locked sets those pointers after loading; moving a device or growing its LEDs
// later would leave them dangling.
struct Device
{
	CorsairDeviceInfo _info{};
	std::string _model;
	bool _has_model = false;
	std::vector<CorsairLedPosition> _leds;
	CorsairLedPositions _positions{};
};

struct Server
{
	// Guards all the fields below. Callers hold it through the unique_lock that server_locked
	// fills.
	std::mutex _lock;
	bool _loaded = false;
	bool _present = true;
	int32_t _handshake_error = CE_Success;
	std::string _sdk_version = "3.0.0-standin";
	std::string _server_version = "3.0.0-standin";
	bool _has_sdk_version = true;
	bool _has_server_version = true;
	int32_t _sdk_protocol = 3;
	int32_t _server_protocol = 3;
	bool _breaking = false;
	std::vector<Device> _devices;
	std::map<char, int32_t> _keys;
	std::map<std::string, int32_t> _errors;
	bool _positions_null = false;
	int _set_colors_delay_ms = 0;
	bool _connected = false;
};

// Each thread begins with the missing-handshake error, even if another thread has already
// connected, and a failure on a worker is not seen by the script thread.
thread_local int32_t last_error = CE_ProtocolHandshakeMissing;

void default_device(Server &server)
{
	Device device;
	device._info._type = CDT_Keyboard;
	device._model = "standin keyboard";
	device._has_model = true;
	device._info._physical_layout = 1;
	device._info._logical_layout = 2;
	device._info._caps_mask = 1;
	// Gives LEDs 100, 101 and 102 to the keys A, B and C, with the third value stepping through
	// 0.5, 20.5 and 40.5.
	for (int32_t i = 0; i < 3; ++i) {
		device._leds.push_back({100 + i, 10.0, 20.0 * i + 0.5, 15.75, 18.25});
		server._keys[static_cast<char>('A' + i)] = 100 + i;
	}
	server._devices.push_back(device);
}

// A lone "-" stands for no text: the result is false and `text` keeps its old value, so callers
// must go by the flag and not by the string.
bool text_or_none(const std::string &word, std::string &text)
{
	if (word == "-")
		return false;
	text = word;
	return true;
}

void apply(Server &server, const device_script::Line &line)
{
	using device_script::number;
	// The line must hold at least one word. The sizes tested below count that word too, so
	// "device" needs five more; a line that is too short or starts with an unknown word is ignored
	// silently.
	const std::string &what = line[0];
	if (what == "server" && line.size() > 1) {
		server._present = line[1] != "absent";
	} else if (what == "handshake_error") {
		server._handshake_error = static_cast<int32_t>(number(line, 1, CE_Success));
	} else if (what == "versions" && line.size() > 5) {
		server._has_sdk_version = text_or_none(line[1], server._sdk_version);
		server._has_server_version = text_or_none(line[2], server._server_version);
		server._sdk_protocol = static_cast<int32_t>(number(line, 3, 0));
		server._server_protocol = static_cast<int32_t>(number(line, 4, 0));
		server._breaking = number(line, 5, 0) != 0;
	} else if (what == "device" && line.size() > 5) {
		Device device;
		device._info._type = static_cast<int32_t>(number(line, 1, 0));
		device._has_model = text_or_none(line[2], device._model);
		device._info._physical_layout = static_cast<int32_t>(number(line, 3, 0));
		device._info._logical_layout = static_cast<int32_t>(number(line, 4, 0));
		device._info._caps_mask = static_cast<int32_t>(number(line, 5, 0));
		server._devices.push_back(device);
	} else if (what == "led" && line.size() > 5 && !server._devices.empty()) {
		// An LED belongs to the latest "device" line before it; one that comes before any device
		// is ignored.
		server._devices.back()._leds.push_back({static_cast<int32_t>(number(line, 1, 0)), number(line, 2, 0),
			number(line, 3, 0), number(line, 4, 0), number(line, 5, 0)});
	} else if (what == "key" && line.size() > 2 && !line[1].empty()) {
		// Only the first character of the word counts, and a later line for the same key replaces
		// the earlier one.
		server._keys[line[1][0]] = static_cast<int32_t>(number(line, 2, 0));
	} else if (what == "error" && line.size() > 2) {
		server._errors[line[1]] = static_cast<int32_t>(number(line, 2, CE_Success));
	} else if (what == "positions_null") {
		server._positions_null = true;
	} else if (what == "set_colors_delay_ms") {
		server._set_colors_delay_ms = static_cast<int>(number(line, 1, 0));
	}
}

// The server as the script describes it, read on first use.
Server &server_locked(std::unique_lock<std::mutex> &hold)
{
	// `hold` belongs to the caller and keeps the lock after the return, so the reference may be
	// used only while it is held.
	static Server server;
	hold = std::unique_lock<std::mutex>(server._lock);
	if (server._loaded)
		return server;
	server._loaded = true;
	std::vector<device_script::Line> lines = device_script::read("CUE_SCRIPT");
	// The default keyboard appears only if there are no lines at all: a script with a single
	// "error" line gives a server without devices.
	if (lines.empty())
		default_device(server);
	for (const device_script::Line &line : lines)
		apply(server, line);
	// Pointers are set once all lines are applied, because adding devices or LEDs can move the
	// strings and arrays they point to.
	for (Device &device : server._devices) {
		device._info._model = device._has_model ? device._model.c_str() : nullptr;
		device._info._leds_count = static_cast<int32_t>(device._leds.size());
		device._positions._number_of_leds = device._info._leds_count;
		device._positions._positions = device._leds.data();
	}
	return server;
}

// Sets the caller's last error for `call`: the scripted failure, else `otherwise`.
int32_t finish(Server &server, const char *call, int32_t otherwise)
{
	// A scripted entry wins in both directions: it can make a good call fail, or with CE_Success
	// clear an error. The last error is overwritten on success too, so it reflects the latest call
	// that came through here.
	auto it = server._errors.find(call);
	last_error = it != server._errors.end() ? it->second : otherwise;
	return last_error;
}

int32_t connection_error(const Server &server)
{
	return server._connected ? CE_Success : CE_ProtocolHandshakeMissing;
}

CorsairLedPositions *positions_of(Server &server, int32_t index, const char *call)
{
	bool valid = index >= 0 && static_cast<size_t>(index) < server._devices.size();
	int32_t error = connection_error(server);
	// A missing handshake takes precedence over a bad index.
	if (error == CE_Success && !valid)
		error = CE_InvalidArguments;
	// With positions_null the caller gets null while the last error still says CE_Success.
	if (finish(server, call, error) != CE_Success || server._positions_null)
		return nullptr;
	return &server._devices[static_cast<size_t>(index)]._positions;
}

} // namespace

} // namespace cue

CorsairProtocolDetails CorsairPerformProtocolHandshake()
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	// An absent server outranks the scripted handshake error, and an entry for this call in
	// _errors outranks both.
	int32_t error = !server._present ? CE_ServerNotFound : server._handshake_error;
	error = cue::finish(server, "CorsairPerformProtocolHandshake", error);
	// Follows the latest handshake, so a failed repeat drops an existing connection.
	server._connected = error == CE_Success;
	// Stored before the journal line below, so that the handshake's own line is never marked, even
	// when it moves to a new thread.
	cue::handshake_thread = std::this_thread::get_id();
	CorsairProtocolDetails details{};
	// The SDK's own version is reported on failure as well; the server's fields stay zeroed unless
	// connected. The text pointers lead into the static server and stay valid after the lock is
	// released.
	details._sdk_version = server._has_sdk_version ? server._sdk_version.c_str() : nullptr;
	details._sdk_protocol_version = server._sdk_protocol;
	if (server._connected) {
		details._server_version = server._has_server_version ? server._server_version.c_str() : nullptr;
		details._server_protocol_version = server._server_protocol;
		details._breaking_changes = server._breaking;
	}
	JOURNAL("CorsairPerformProtocolHandshake -> %d", error);
	return details;
}

int32_t CorsairGetLastError()
{
	// Reading does not clear the error, so repeated calls give the same answer.
	JOURNAL("CorsairGetLastError -> %d", cue::last_error);
	return cue::last_error;
}

int32_t CorsairGetDeviceCount()
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	int32_t error = cue::finish(server, "CorsairGetDeviceCount", cue::connection_error(server));
	// -1 marks a failure, as 0 is a valid count for a server without devices.
	int32_t count = error == CE_Success ? static_cast<int32_t>(server._devices.size()) : -1;
	JOURNAL("CorsairGetDeviceCount -> %d", count);
	return count;
}

CorsairDeviceInfo *CorsairGetDeviceInfo(int32_t device_index)
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	bool valid =
		server._connected && device_index >= 0 && static_cast<size_t>(device_index) < server._devices.size();
	// Unlike the other calls, a missing handshake is reported here as CE_InvalidArguments.
	cue::finish(server, "CorsairGetDeviceInfo", valid ? CE_Success : CE_InvalidArguments);
	JOURNAL("CorsairGetDeviceInfo %d -> %s", device_index, valid ? "info" : "null");
	return valid ? &server._devices[static_cast<size_t>(device_index)]._info : nullptr;
}

bool CorsairRequestControl(int32_t access_mode)
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	int32_t error = cue::connection_error(server);
	// Only mode 0 is accepted. No record of control is kept, so releasing does not depend on an
	// earlier request.
	if (error == CE_Success && access_mode != 0)
		error = CE_InvalidArguments;
	bool done = cue::finish(server, "CorsairRequestControl", error) == CE_Success;
	JOURNAL("CorsairRequestControl %d -> %s", access_mode, done ? "true" : "false");
	return done;
}

bool CorsairReleaseControl(int32_t access_mode)
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	int32_t error = cue::connection_error(server);
	if (error == CE_Success && access_mode != 0)
		error = CE_InvalidArguments;
	bool done = cue::finish(server, "CorsairReleaseControl", error) == CE_Success;
	JOURNAL("CorsairReleaseControl %d -> %s", access_mode, done ? "true" : "false");
	return done;
}

int32_t CorsairGetLedIdForKeyName(char key_name)
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	auto it = server._keys.find(key_name);
	int32_t error = cue::connection_error(server);
	if (error == CE_Success && it == server._keys.end())
		error = CE_InvalidArguments;
	error = cue::finish(server, "CorsairGetLedIdForKeyName", error);
	// The key is tested again because a scripted CE_Success can hide the error of an unknown key;
	// without the test the end iterator would be dereferenced.
	int32_t id = error == CE_Success && it != server._keys.end() ? it->second : 0;
	// Going through unsigned char keeps the journal number in 0 to 255 where char is signed.
	JOURNAL("CorsairGetLedIdForKeyName %d -> %d", static_cast<int>(static_cast<unsigned char>(key_name)), id);
	return id;
}

CorsairLedPositions *CorsairGetLedPositions()
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	CorsairLedPositions *positions = cue::positions_of(server, 0, "CorsairGetLedPositions");
	JOURNAL("CorsairGetLedPositions -> %d", positions != nullptr ? positions->_number_of_leds : -1);
	return positions;
}

CorsairLedPositions *CorsairGetLedPositionsByDeviceIndex(int32_t device_index)
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	CorsairLedPositions *positions =
		cue::positions_of(server, device_index, "CorsairGetLedPositionsByDeviceIndex");
	JOURNAL("CorsairGetLedPositionsByDeviceIndex %d -> %d", device_index,
		positions != nullptr ? positions->_number_of_leds : -1);
	return positions;
}

bool CorsairSetLedsColors(int32_t size, CorsairLedColor *colors)
{
	std::unique_lock<std::mutex> hold;
	cue::Server &server = cue::server_locked(hold);
	int32_t error = cue::connection_error(server);
	// A size of 0 is valid even with a null array.
	if (error == CE_Success && (size < 0 || (size > 0 && colors == nullptr)))
		error = CE_InvalidArguments;
	error = cue::finish(server, "CorsairSetLedsColors", error);
	std::string list;
	for (int32_t i = 0; error == CE_Success && i < size; ++i) {
		list += " [" + std::to_string(colors[i]._led_id) + " " + std::to_string(colors[i]._red) + " " +
			std::to_string(colors[i]._green) + " " + std::to_string(colors[i]._blue) + "]";
	}
	// Copied while the lock is held, because it is used after the unlock.
	int delay = server._set_colors_delay_ms;
	JOURNAL("CorsairSetLedsColors %d%s -> %s", size, list.c_str(), error == CE_Success ? "true" : "false");
	// Released before the wait so that other threads' calls go on meanwhile. The journal line is
	// already written, and the delay applies to failed calls too.
	hold.unlock();
	if (delay > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(delay));
	return error == CE_Success;
}

#undef JOURNAL
