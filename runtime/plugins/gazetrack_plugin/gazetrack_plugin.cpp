// gazetrack_plugin: gaze point, aim point and extended view from the eye tracker for game
// scripts (module "Tobii"), refreshed once per engine update.
#include "engine_plugin_record.h"
#include "murmur/murmur_hash.h"
#include "tobii_module.h"
#include "tracker_state.h"

#include <new>

namespace gazetrack {

namespace {

constexpr uint32_t API_VARIANT = 1;
constexpr const char *PLUGIN_NAME = "tobii_eyetracking_plugin";
constexpr const char *ALLOCATOR_NAME = "gazetrack_plugin";
constexpr const char *SOURCE_FILE = "runtime/plugins/gazetrack_plugin/gazetrack_plugin";
constexpr engine::EngineApiId ENGINE_API_OPAQUE_12 = 12;

plugins::EnginePluginRecord record;

// Does nothing until the error table has been fetched, which happens only once the engine reports
// ready.
void report_assert(int line, const char *function, const char *expression)
{
	if (tables._error == nullptr || tables._error->report_assert == nullptr)
		return;
	const char *report = tables._error->report_text("Assertion failed");
	tables._error->report_assert(line, function, SOURCE_FILE, expression, report);
}

// Fetches the engine tables, then makes the allocator, loads the tracker library and builds the
// state, in that order. Each early return leaves `tracker` null, which is how setup_runtime learns
// that it must not go on.
void initialize_plugin_interface(engine::LookupEngineApi lookup_engine_api)
{
	tables._lua = static_cast<const engine::EngineLuaApi *>(lookup_engine_api(engine::ENGINE_API_LUA));
	tables._allocator =
		static_cast<const engine::EngineAllocatorApi *>(lookup_engine_api(engine::ENGINE_API_ALLOCATOR));
	tables._log = static_cast<const engine::EngineLogApi *>(lookup_engine_api(engine::ENGINE_API_LOG));
	tables._profiler =
		static_cast<const engine::EngineProfilerApi *>(lookup_engine_api(engine::ENGINE_API_PROFILER));
	tables._window =
		static_cast<const engine::EngineWindowApi *>(lookup_engine_api(engine::ENGINE_API_WINDOW));
	lookup_engine_api(ENGINE_API_OPAQUE_12);

	auto *ready = static_cast<const engine::EngineReadyApi *>(lookup_engine_api(engine::ENGINE_API_READY));
	if (ready == nullptr || ready->is_ready(ready->handle()) == 0)
		return;
	tables._error = static_cast<const engine::EngineErrorApi *>(lookup_engine_api(engine::ENGINE_API_ERROR));
	lookup_engine_api(engine::ENGINE_API_THREAD);

	// An existing handle is kept, so a repeated call does not make a second engine allocator.
	if (allocator.handle() == nullptr) {
		if (allocator.api() != nullptr)
			report_assert(39, "gazetrack_plugin::initialize_plugin_interface", "!_allocator.api()");
		allocator.reset(tables._allocator->make_plugin_allocator(ALLOCATOR_NAME), tables._allocator);
	}
	// On failure the allocator stays in place; shutdown destroys it by its handle even without a
	// tracker state.
	if (!load_tobii_library())
		return;
	// Eight, not four: the samples start with a 64-bit field.
	void *block = allocator.allocate(sizeof(TrackerState), alignof(TrackerState));
	if (block == nullptr)
		return;
	// Placement new only builds the object in the engine's block; the block goes back through
	// `allocator` at shutdown.
	tracker = new (block) TrackerState();
	initialize_tracker_state(*tracker);
}

void setup_runtime(engine::LookupEngineApi lookup_engine_api)
{
	initialize_plugin_interface(lookup_engine_api);
	if (tracker == nullptr)
		return;
	// The library gets window 0 before it starts, and scripts get their functions last, when the
	// state they read is ready.
	tobii.SetWindow(tables._window->native_window(0));
	tobii.Start(false);
	register_module();
}

void update_runtime(float)
{
	if (tracker == nullptr)
		return;
	// One local pointer decides both calls, so each scope that is begun is also ended.
	const engine::EngineProfilerApi *profiler = tables._profiler;
	if (profiler != nullptr)
		profiler->begin_scope("Tobii::update()");
	update_tracker_state(*tracker);
	if (profiler != nullptr)
		profiler->end_scope();
}

// Takes things down in reverse: the tracker stops before its state is freed, and the engine
// allocator is destroyed only after that block has been returned to it.
void shutdown_plugin_interface()
{
	if (tracker != nullptr) {
		tobii.Stop();
		allocator.deallocate(tracker);
		tracker = nullptr;
	}
	// The handle is copied first because the reset clears it, while the destroy call still needs
	// it. That call also needs the allocator table, so the tables are cleared last.
	if (engine::EngineAllocatorHandle handle = allocator.handle()) {
		if (allocator.api() == nullptr)
			report_assert(52, "gazetrack_plugin::shutdown_plugin_interface", "_allocator.api()");
		allocator.reset(nullptr, nullptr);
		tables._allocator->destroy_plugin_allocator(handle);
	}
	tables._lua = nullptr;
	tables._allocator = nullptr;
	tables._log = nullptr;
	tables._profiler = nullptr;
}

// The id is the upper half of the 64-bit hash. The 24 is the length of PLUGIN_NAME without its
// terminator and must change with the name.
uint32_t plugin_id() { return static_cast<uint32_t>(murmur::hash_64(PLUGIN_NAME, 24, 0) >> 32); }

const char *plugin_name() { return PLUGIN_NAME; }

} // namespace

} // namespace gazetrack

GV_PLUGIN_EXPORT void *get_plugin_api(uint32_t id)
{
	// This local record only carries the callbacks into the call; the record handed over by
	// address has static storage.
	plugins::EnginePluginRecord entries{};
	entries.setup_runtime = gazetrack::setup_runtime;
	entries.update_runtime = gazetrack::update_runtime;
	entries.shutdown_runtime = gazetrack::shutdown_plugin_interface;
	entries.plugin_id = gazetrack::plugin_id;
	entries.plugin_name = gazetrack::plugin_name;
	return plugins::plugin_record_for(id, &gazetrack::record, gazetrack::API_VARIANT, entries);
}
