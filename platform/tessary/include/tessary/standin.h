#pragma once

// The stand-in host's control side: builds the host objects of one scene in the build's text width,
// makes it the open scene, and counts what a plug-in did to it.

#include "tessary/ferrix.h"
#include "tessary/scene_description.h"

#include <memory>
#include <string>

inline namespace TESSARY_TEXT_NAMESPACE {
namespace standin_host {

using tessary_standin::SceneDescription;

struct HostCounters
{
	int modifier_disables = 0;
	int modifier_enables = 0;
	int notifications = 0;
	// Vertices read while the node's skin modifier was on (they read deformed).
	int deformed_reads = 0;
	int ferrix_initializations = 0;
	int ferrix_releases = 0;
};

// The open scene: while it exists get_ferrix_interface() and the free functions of the SDK read it.
class HostSession
{
public:
	explicit HostSession(const SceneDescription &scene);
	~HostSession();
	HostSession(const HostSession &) = delete;
	HostSession &operator=(const HostSession &) = delete;

	TessaryInterface *host();
	TessaryExportInterface *export_interface();
	const HostCounters &counters() const;
	// Every skin modifier is in the state the scene file gave it.
	bool modifiers_as_loaded() const;
	// The count of skin modifiers that are switched on now.
	int enabled_skin_modifiers() const;

	struct State;
	std::unique_ptr<State> _state;
};

// The build's text from UTF-8, and back.
std::basic_string<TessaryChar> host_text(const std::string &utf8);
std::string utf8_text(const TessaryChar *text);

// Objects alive on the host heap (TessaryHeapOperators).
int live_heap_objects();

} // namespace standin_host
} // namespace TESSARY_TEXT_NAMESPACE
