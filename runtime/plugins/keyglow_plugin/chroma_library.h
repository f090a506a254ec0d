#pragma once
// The Chroma editor library's entry points as keyglow_plugin needs them: every one named in
// CHROMA_ENTRY_POINTS must resolve, in this order, or the library is refused.
#include "chroma/chroma_editor.h"

namespace keyglow {

#define CHROMA_ENTRY_POINTS(X) \
	X(PluginAddNonZeroAllKeysAllFramesName) \
	X(PluginCloseAll) \
	X(PluginCloseAnimation) \
	X(PluginCreateAnimation) \
	X(PluginGetAnimation) \
	X(PluginGetRGB) \
	X(PluginIsInitialized) \
	X(PluginMakeBlankFrames) \
	X(PluginMultiplyIntensityAllFramesRGBName) \
	X(PluginOpenAnimationFromMemory) \
	X(PluginPlayAnimationLoop) \
	X(PluginPlayAnimationName) \
	X(PluginSaveAnimation) \
	X(PluginSetChromaCustomColorAllFrames) \
	X(PluginSetChromaCustomFlag) \
	X(PluginSetKeyColorRGB) \
	X(PluginStopAnimationName) \
	X(PluginTrimFrame) \
	X(PluginUninit)

// One pointer per entry point, named as the library names it.
struct ChromaEntryPoints
{
#define CHROMA_ENTRY_MEMBER(name) decltype(&::name) name = nullptr;
	CHROMA_ENTRY_POINTS(CHROMA_ENTRY_MEMBER)
#undef CHROMA_ENTRY_MEMBER
};

// Loads the library from the plug-in's folder and resolves every entry point into `entries`:
// 0 on success; -1 with the reason on the standard error stream. The library is never unloaded.
int load_chroma_library(ChromaEntryPoints &entries);

} // namespace keyglow
