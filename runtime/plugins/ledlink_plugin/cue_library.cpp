/*
 * Loads the CUE SDK, holds the plug-in's shared state and turns SDK codes into log lines. Loading
 * fills the table of SDK pointers, which has to succeed before an SDK call is made through it.
 * After a call, report_error asks the SDK for its last error and logs it at a level that fits.
 */
#include "cue_library.h"

#include "device_library.h"
#include "plugin_log.h"

#include <cstdarg>

namespace ledlink {

namespace {
constexpr const char *SYSTEM = "CorsairCUE";
}

EngineTables tables;
CueEntryPoints sdk;
plugins::EngineAllocator allocator;
CueDevice *device = nullptr;

bool load_cue_library()
{
	// The function's own address tells the helper which module's folder to look in.
	const void *here = reinterpret_cast<const void *>(&load_cue_library);
	void *library = plugins::open_library_beside_module(here, CUE_SDK_LIBRARY_FILE);
	if (library == nullptr) {
		log_error("Failed to load %s", CUE_SDK_LIBRARY_FILE);
		return false;
	}
// The first missing name ends load_cue_library with false; pointers resolved before it stay set.
#define CUE_RESOLVE(name) \
	if (!plugins::resolve_entry(library, #name, sdk.name)) { \
		log_error("Failed to find %s in %s", #name, CUE_SDK_LIBRARY_FILE); \
		return false; \
	}
	CUE_ENTRY_POINTS(CUE_RESOLVE)
#undef CUE_RESOLVE
	return true;
}

const char *error_name(int32_t code)
{
	switch (code) {
	case CE_Success: return "CE_Success";
	case CE_ServerNotFound: return "CE_ServerNotFound";
	case CE_NoControl: return "CE_NoControl";
	case CE_ProtocolHandshakeMissing: return "CE_ProtocolHandshakeMissing";
	case CE_IncompatibleProtocol: return "CE_IncompatibleProtocol";
	case CE_InvalidArguments: return "CE_InvalidArguments";
	default: return "unknown error";
	}
}

const char *device_type_name(int32_t type)
{
	switch (type) {
	case CDT_Mouse: return "CDT_Mouse";
	case CDT_Keyboard: return "CDT_Keyboard";
	case CDT_Headset: return "CDT_Headset";
	case CDT_MouseMat: return "CDT_MouseMat";
	default: return "CDT_Unknown";
	}
}

// Call it straight after the SDK call it names, because it reads the SDK's last error, which
// another call could replace. Success logs nothing.
void report_error(const char *call)
{
	int32_t code = sdk.CorsairGetLastError();
	if (code == CE_Success)
		return;
	if (code == CE_ServerNotFound) {
		log_info("No Corsair CUE server found");
		return;
	}
	log_warning("%s failed with error code '%u' ('%s')", call, static_cast<unsigned>(code), error_name(code));
}

// A macro because va_start must run inside the variadic function itself; it relies on that
// function's last named parameter being called format.
#define LEDLINK_LOG(level) \
	va_list args; \
	va_start(args, format); \
	plugins::log_stack_v(tables._log, plugins::LogLevel::level, SYSTEM, format, args); \
	va_end(args)

void log_info(const char *format, ...) { LEDLINK_LOG(info); }

void log_warning(const char *format, ...) { LEDLINK_LOG(warning); }

void log_error(const char *format, ...) { LEDLINK_LOG(error); }

} // namespace ledlink

#undef LEDLINK_LOG
