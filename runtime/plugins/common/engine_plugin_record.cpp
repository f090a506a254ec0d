/*
 * Fills a plug-in's record from its entries and returns it to the engine.
 */
#include "engine_plugin_record.h"

namespace plugins {

EnginePluginRecord *plugin_record_for(
	uint32_t id, EnginePluginRecord *record, uint32_t api_variant, const EnginePluginRecord &entries)
{
	if (id != 0)
		return nullptr;
	*record = entries;
	// Set after the copy, which would overwrite them.
	record->api_tag = PLUGIN_API_TAG;
	record->api_variant = api_variant;
	return record;
}

} // namespace plugins
