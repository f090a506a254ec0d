/*
 * Brings the memory globals up before the host hears of the command, and on unload takes them down
 * only after the command is deregistered. One shared name keeps both calls on the same command.
 */
#include "plugin_registration.h"

#include "corwind_host_codes/host_codes.h"
#include "export_command.h"

#include "corwind/corwind_plugin.h"
#include "foundation/memory/memory_globals.h"

namespace gorvane {

namespace {

const char COMMAND_NAME[] = "kvx_export";

} // namespace

CorwindStatus initialize_plugin(CorwindObject plugin)
{
	memory_globals::init();
	CorwindPluginFn fn(plugin, "Pellmoor Studios", "1.1", "Any");
	const bool ok = fn.register_command(COMMAND_NAME, ExportCommand::creator, nullptr).ok();
	return CorwindStatus(ok ? host_codes::STATUS_SUCCESS : host_codes::STATUS_FAILURE);
}

CorwindStatus uninitialize_plugin(CorwindObject plugin)
{
	CorwindPluginFn fn(plugin, "Unknown", "Unknown", "Any");
	fn.deregister_command(COMMAND_NAME);
	memory_globals::shutdown();
	return CorwindStatus(host_codes::STATUS_SUCCESS);
}

} // namespace gorvane
