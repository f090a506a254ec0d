#pragma once
// The CUE SDK's entry points as ledlink_plugin calls them, the plug-in-wide state it shares
// between its parts, and the report of an SDK call's error.
#include "cue/cue_sdk.h"
#include "engine_api.h"
#include "plugin_allocator.h"

namespace ledlink {

#define CUE_ENTRY_POINTS(X) \
	X(CorsairPerformProtocolHandshake) \
	X(CorsairGetLastError) \
	X(CorsairGetDeviceCount) \
	X(CorsairGetDeviceInfo) \
	X(CorsairRequestControl) \
	X(CorsairReleaseControl) \
	X(CorsairGetLedIdForKeyName) \
	X(CorsairGetLedPositions) \
	X(CorsairGetLedPositionsByDeviceIndex) \
	X(CorsairSetLedsColors)

struct CueEntryPoints
{
#define CUE_ENTRY_MEMBER(name) decltype(&::name) name = nullptr;
	CUE_ENTRY_POINTS(CUE_ENTRY_MEMBER)
#undef CUE_ENTRY_MEMBER
};

struct CueDevice;

struct EngineTables
{
	const engine::EngineAllocatorApi *_allocator = nullptr;
	const engine::EngineLogApi *_log = nullptr;
	const engine::EngineLuaApi *_lua = nullptr;
	const engine::EngineThreadApi *_thread = nullptr;
};

extern EngineTables tables;
extern CueEntryPoints sdk;
extern plugins::EngineAllocator allocator; // over the engine allocator "CorsairCUE"
extern CueDevice *device; // null without a CUE server

// Loads the SDK from the plug-in's folder; false (and an error logged) when it cannot.
bool load_cue_library();

// Name of an SDK error code, and of a device type.
const char *error_name(int32_t code);
const char *device_type_name(int32_t type);

// Reads the SDK's last error after `call`: server missing → info, other failures → warning.
void report_error(const char *call);

void log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ledlink
