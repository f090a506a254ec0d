// ledlink_plugin: Corsair device lighting for game scripts (module "CorsairCUE").
#include "crash_handlers.h"
#include "cue_device.h"
#include "engine_plugin_record.h"
#include "if_cue.h"

namespace ledlink {

namespace {

constexpr uint32_t API_VARIANT = 1;
constexpr const char *ALLOCATOR_NAME = "CorsairCUE";

plugins::EnginePluginRecord record;

// Lets an SDK string that may be null be printed with %s.
const char *text_or_unknown(const char *text) { return text != nullptr ? text : "unknown"; }

// Decides whether a device is created: false when the SDK reports an error for the handshake,
// otherwise true after logging the versions and devices. A failed device count is only reported
// and does not change the answer.
bool handshake()
{
	CorsairProtocolDetails details = sdk.CorsairPerformProtocolHandshake();
	int32_t code = sdk.CorsairGetLastError();
	if (code == CE_ServerNotFound) {
		log_info("No Corsair CUE server found");
		return false;
	}
	if (code != CE_Success) {
		log_warning("CorsairGetLastError failed with error code '%u' ('%s')", static_cast<unsigned>(code),
			error_name(code));
		return false;
	}
	log_info("CorsairProtocolDetails:\nSDK Version: %s\nServer Version: %s\nSDK Protocol Version: %i\nServer "
			 "Protocol "
			 "Version: %i\nBreaking Changes: %s",
		text_or_unknown(details._sdk_version), text_or_unknown(details._server_version),
		details._sdk_protocol_version, details._server_protocol_version,
		details._breaking_changes ? "true" : "false");
	int32_t count = sdk.CorsairGetDeviceCount();
	report_error("CorsairGetDeviceCount");
	log_info("%u devices", static_cast<unsigned>(count));
	// Numbers in the log start at 1, and a device without info is skipped but keeps its number: if
	// index 2 has none, the log goes from device 2 to device 4.
	for (int32_t i = 0; i < count; ++i) {
		const CorsairDeviceInfo *info = sdk.CorsairGetDeviceInfo(i);
		if (info == nullptr)
			continue;
		log_info("Device %u:\nType: %s\nModel: %s\nPhysical Layout: %u\nLogical Layout: %u\nMask: %u\nLED "
				 "Count: %u",
			static_cast<unsigned>(i + 1), device_type_name(info->_type), text_or_unknown(info->_model),
			static_cast<unsigned>(info->_physical_layout), static_cast<unsigned>(info->_logical_layout),
			static_cast<unsigned>(info->_caps_mask), static_cast<unsigned>(info->_leds_count));
	}
	return true;
}

void setup_runtime(engine::LookupEngineApi lookup_engine_api)
{
	tables._allocator =
		static_cast<const engine::EngineAllocatorApi *>(lookup_engine_api(engine::ENGINE_API_ALLOCATOR));
	tables._log = static_cast<const engine::EngineLogApi *>(lookup_engine_api(engine::ENGINE_API_LOG));
	tables._lua = static_cast<const engine::EngineLuaApi *>(lookup_engine_api(engine::ENGINE_API_LUA));
	tables._thread =
		static_cast<const engine::EngineThreadApi *>(lookup_engine_api(engine::ENGINE_API_THREAD));
	// An allocator kept from an earlier setup is used again, not replaced.
	if (allocator.handle() == nullptr)
		allocator.reset(tables._allocator->make_plugin_allocator(ALLOCATOR_NAME), tables._allocator);
	log_info("Setup CorsairCUE");
	// The handshake calls through the pointers that loading resolves, so the order matters. If
	// create_device returns null, the module is still registered and its functions return nothing.
	if (load_cue_library() && handshake()) {
		device = create_device();
		register_module();
	}
	plugins::install_crash_handlers(lookup_engine_api);
}

// Takes things down in reverse order of need: the device uses the allocator and the thread table,
// so it goes first and the tables go last.
void shutdown_runtime()
{
	log_info("Shutdown CorsairCUE");
	if (device != nullptr) {
		destroy_device(device);
		// Script functions that are called later see null and return before reading the cleared
		// tables.
		device = nullptr;
	}
	if (engine::EngineAllocatorHandle handle = allocator.handle()) {
		// Read before the reset, which replaces both the handle and the table needed to destroy
		// it. The null handle left behind makes a later setup create a new allocator.
		const engine::EngineAllocatorApi *api = allocator.api();
		allocator.reset(nullptr, nullptr);
		api->destroy_plugin_allocator(handle);
	}
	tables = EngineTables{};
}

const char *plugin_name() { return "CUE"; }

} // namespace

} // namespace ledlink

GV_PLUGIN_EXPORT void *get_plugin_api(uint32_t id)
{
	// Entries not assigned here keep the defaults of an empty record.
	plugins::EnginePluginRecord entries{};
	entries.setup_runtime = ledlink::setup_runtime;
	entries.shutdown_runtime = ledlink::shutdown_runtime;
	entries.plugin_name = ledlink::plugin_name;
	return plugins::plugin_record_for(id, &ledlink::record, ledlink::API_VARIANT, entries);
}
