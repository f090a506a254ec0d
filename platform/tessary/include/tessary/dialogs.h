#pragma once

// The host's dialog facade: dialog templates as data, modal and modeless dialogs run by a dialog
// procedure, one message queue, message boxes. There is no screen: a scripted user (tests) or the
// console (a run of tessary_host) plays the person in front of it.
//
// One thread; everything here belongs to the thread that runs the host.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dialogs {

struct Window;

enum Message : unsigned
{
	ERASE_BACKGROUND = 0x0014,
	INIT_DIALOG = 0x0110,
	COMMAND = 0x0111,
	USER = 0x0400,
};

enum ControlKind
{
	PUSH_BUTTON,
	RADIO_BUTTON,
	CHECK_BOX,
	GROUP_BOX,
	STATIC_TEXT,
	EDIT,
	PROGRESS_BAR
};

// Control styles.
const unsigned DISABLED = 1;

struct ControlTemplate
{
	int id; // -1 for controls nobody addresses
	ControlKind kind;
	const char *text;
	int x, y, width, height;
	unsigned style;
};

struct DialogTemplate
{
	int resource_id;
	const char *caption;
	int width, height;
	const char *font;
	int font_size;
	const ControlTemplate *controls;
	int control_count;
};

// Answers true when it handled the message. For INIT_DIALOG lparam is the creation parameter; for
// COMMAND the low 16 bits of wparam are the control id.
typedef intptr_t (*DialogProc)(Window *window, unsigned message, uintptr_t wparam, intptr_t lparam);

// Runs a modal dialog until end_dialog; returns its code. The scripted user acts after INIT_DIALOG.
intptr_t run_modal(const DialogTemplate &t, Window *owner, DialogProc proc, intptr_t param);
// Creates a hidden modeless dialog; null when the script makes creation fail.
Window *create_modeless(const DialogTemplate &t, Window *owner, DialogProc proc, intptr_t param);
void end_dialog(Window *w, intptr_t code);
void destroy(Window *w);
void show(Window *w, bool visible);
bool is_visible(Window *w);

void post_message(Window *w, unsigned message, uintptr_t wparam, intptr_t lparam);
struct QueuedMessage
{
	Window *window;
	unsigned message;
	uintptr_t wparam;
	intptr_t lparam;
};
// Takes the next message off the queue; false when it is empty (the scripted user gets its turn
// first).
bool peek_message(QueuedMessage &out);
// Hands the message to its window's procedure (a destroyed window's messages are dropped).
void dispatch_message(const QueuedMessage &m);

void set_user_data(Window *w, intptr_t data);
intptr_t user_data(Window *w);

void check_button(Window *w, int id, bool checked);
bool is_button_checked(Window *w, int id);
void set_item_text(Window *w, int id, const char *utf8);
void set_item_text(Window *w, int id, const char16_t *utf16);
// Adds text at the end of an edit control's text (a selection put at the end, then replaced).
void append_item_text(Window *w, int id, const char *utf8);
void append_item_text(Window *w, int id, const char16_t *utf16);
void scroll_to_bottom(Window *w, int id);
void set_progress_position(Window *w, int id, int position);
void set_progress_error(Window *w, int id);
void enable_item(Window *w, int id, bool enabled);
void set_focus(Window *w, int id);

void message_box(Window *owner, const char *text, const char *caption);
void message_box(Window *owner, const char16_t *text, const char16_t *caption);

// --- What the person in front of the screen sees and does -----------------------------------

struct ControlState
{
	int id;
	ControlKind kind;
	std::string text; // UTF-8
	// Bytes (UTF-8) the control was handed in all, set or appended: what its owner paid for.
	size_t text_received = 0;
	bool checked = false;
	bool enabled = true;
	bool focused = false;
	bool scrolled_to_bottom = false;
	int progress = 0;
	bool progress_error = false;
};

struct WindowState
{
	int resource_id;
	std::string caption;
	bool visible = false;
	std::vector<ControlState> controls;
	// Messages handed to the window's procedure, and the time it took over them.
	int messages = 0;
	double busy_seconds = 0.0;
};

// The state of a live window.
const WindowState &state(Window *w);
const ControlState *control(Window *w, int id);
// Clicks a button: a radio button is checked and the others of the dialog unchecked, a check box
// toggled; then the dialog gets the COMMAND message through the queue.
void click(Window *w, int id);

struct MessageBoxRecord
{
	std::string caption;
	std::string text;
};

struct User
{
	// A modal dialog has been initialised; the user should end it by clicking.
	std::function<void(Window *)> modal_opened;
	// The host's queue is empty; the user may act on any window it knows.
	std::function<void()> idle;
	// Whether the next create_modeless fails.
	bool fail_modeless = false;
	// Print message boxes and dialog activity to the console.
	bool console = false;
};

// Replaces the user; returns the previous one.
User set_user(User user);
User &user();
// Every live window, oldest first.
std::vector<Window *> windows();
// Message boxes shown so far, and the state of windows at their destruction.
std::vector<MessageBoxRecord> &message_boxes();
std::vector<WindowState> &destroyed_windows();
// Forgets the journals and the queue (between tests).
void reset();

} // namespace dialogs
