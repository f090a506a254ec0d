#pragma once
// Stand-in of the Corsair CUE SDK: a lighting server with devices and LEDs described by the
// script file named by CUE_SCRIPT (device_script form, directives below), and every call
// written to the journal named by CUE_JOURNAL. A plug-in loads the library from its own
// folder and resolves the entry points by name.
//
// Script directives (without a script: a server with one keyboard of three LEDs,
// ids 100-102 for the keys 'A'-'C'):
//   server absent                      handshake fails with CE_ServerNotFound
//   handshake_error <code>             handshake fails with that code
//   versions <sdk|-> <server|-> <sdk protocol> <server protocol> <breaking 0|1>
//   device <type> <model|-> <physical layout> <logical layout> <caps mask>
//   led <id> <top> <left> <height> <width>     an LED of the last device
//   key <character> <led id>
//   error <call name> <code>           that call fails and leaves the code as last error
//   positions_null                     the position calls answer null
//   set_colors_delay_ms <ms>           CorsairSetLedsColors takes that long
// The last error is kept per thread, as each caller reports its own calls' errors. Journal
// lines of calls made off the thread that made the handshake begin with "[other thread] ".
#include <cstdint>

#define CUE_SDK_EXPORT extern "C" __attribute__((visibility("default")))

// File name of the library, beside the plug-in that loads it.
#define CUE_SDK_LIBRARY_FILE "CUESDK.x64_2015.so"

// Error codes of CorsairGetLastError.
enum : int32_t
{
	CE_Success = 0,
	CE_ServerNotFound = 1,
	CE_NoControl = 2,
	CE_ProtocolHandshakeMissing = 3,
	CE_IncompatibleProtocol = 4,
	CE_InvalidArguments = 5,
};

// Device types of CorsairDeviceInfo.
enum : int32_t
{
	CDT_Unknown = 0,
	CDT_Mouse = 1,
	CDT_Keyboard = 2,
	CDT_Headset = 3,
	CDT_MouseMat = 4
};

struct CorsairProtocolDetails
{
	const char *_sdk_version; // null when unknown
	const char *_server_version; // null without a server
	int32_t _sdk_protocol_version;
	int32_t _server_protocol_version;
	bool _breaking_changes;
};

struct CorsairDeviceInfo
{
	int32_t _type;
	const char *_model; // null when unknown
	int32_t _physical_layout;
	int32_t _logical_layout;
	int32_t _caps_mask;
	int32_t _leds_count;
};

struct CorsairLedPosition
{
	int32_t _led_id;
	double _top;
	double _left;
	double _height;
	double _width;
};

struct CorsairLedPositions
{
	int32_t _number_of_leds;
	CorsairLedPosition *_positions; // owned by the SDK
};

struct CorsairLedColor
{
	int32_t _led_id;
	int32_t _red;
	int32_t _green;
	int32_t _blue;
};

// Connects to the server; the server fields are empty when it fails (see the last error).
CUE_SDK_EXPORT CorsairProtocolDetails CorsairPerformProtocolHandshake();
// Error of the calling thread's last SDK call.
CUE_SDK_EXPORT int32_t CorsairGetLastError();
// Number of devices; -1 before a handshake.
CUE_SDK_EXPORT int32_t CorsairGetDeviceCount();
// The device's description, owned by the SDK; null for an index out of range.
CUE_SDK_EXPORT CorsairDeviceInfo *CorsairGetDeviceInfo(int32_t device_index);
// Takes exclusive control of the lighting; false on failure.
CUE_SDK_EXPORT bool CorsairRequestControl(int32_t access_mode);
// Gives the lighting control back; false on failure.
CUE_SDK_EXPORT bool CorsairReleaseControl(int32_t access_mode);
// The LED of a key character; 0 when no LED has it.
CUE_SDK_EXPORT int32_t CorsairGetLedIdForKeyName(char key_name);
// LED positions of the first device, owned by the SDK; null on failure.
CUE_SDK_EXPORT CorsairLedPositions *CorsairGetLedPositions();
// LED positions of one device, owned by the SDK; null on failure.
CUE_SDK_EXPORT CorsairLedPositions *CorsairGetLedPositionsByDeviceIndex(int32_t device_index);
// Sets the colours of `size` LEDs; false on failure.
CUE_SDK_EXPORT bool CorsairSetLedsColors(int32_t size, CorsairLedColor *colors);
