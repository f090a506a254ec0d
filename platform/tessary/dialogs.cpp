/*
 * Imitates a windowing system in memory: windows are records in one process-wide Screen, and input
 * is a queue of messages that each window's procedure answers. make builds a window from a
 * template, click and post_message fill the queue, and either run_modal or a caller's loop of
 * peek_message and dispatch_message empties it. Destroying a window leaves a copy of its state
 * behind for later inspection. The shared state has no lock, so calls must not overlap across
 * threads.
 */
#include "tessary/dialogs.h"
#include "tessary/utf16.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>

namespace tessary_standin {

int &heap_object_count()
{
	static int count = 0;
	return count;
}

} // namespace tessary_standin

namespace dialogs {

struct Window
{
	WindowState state;
	DialogProc proc = nullptr;
	intptr_t user_data = 0;
	bool modal = false;
	bool ended = false;
	intptr_t end_code = 0;
};

namespace {

struct Screen
{
	// The window's address is the handle callers hold, so each window is allocated on its own and
	// stays put when the vector grows.
	std::vector<std::unique_ptr<Window>> windows;
	std::deque<QueuedMessage> queue;
	std::vector<MessageBoxRecord> boxes;
	std::vector<WindowState> destroyed;
	User user;
};

Screen &screen()
{
	static Screen s;
	return s;
}

// Compares addresses without following `w`, so a handle to a destroyed window can be tested.
bool alive(Window *w)
{
	for (auto &p : screen().windows)
		if (p.get() == w)
			return true;
	return false;
}

Window &live(Window *w)
{
	if (!alive(w))
		throw std::logic_error("dialogs: not a live window");
	return *w;
}

ControlState &item(Window *w, int id)
{
	for (ControlState &c : live(w).state.controls)
		if (c.id == id)
			return c;
	throw std::logic_error("dialogs: no control " + std::to_string(id));
}

Window *make(const DialogTemplate &t, DialogProc proc, bool modal)
{
	std::unique_ptr<Window> w(new Window);
	w->proc = proc;
	w->modal = modal;
	w->state.resource_id = t.resource_id;
	w->state.caption = t.caption;
	for (int i = 0; i < t.control_count; ++i) {
		const ControlTemplate &c = t.controls[i];
		ControlState s;
		s.id = c.id;
		s.kind = c.kind;
		s.text = c.text ? c.text : "";
		s.enabled = !(c.style & DISABLED);
		w->state.controls.push_back(s);
	}
	screen().windows.push_back(std::move(w));
	return screen().windows.back().get();
}

} // namespace

intptr_t run_modal(const DialogTemplate &t, Window *, DialogProc proc, intptr_t param)
{
	Window *w = make(t, proc, true);
	w->state.visible = true;
	proc(w, INIT_DIALOG, 0, param);
	// This callback is where a simulated user can post clicks. With none queued for this window,
	// and the dialog not ended during INIT_DIALOG, the loop below throws instead of hanging.
	if (screen().user.modal_opened)
		screen().user.modal_opened(w);
	// The modal loop: only this dialog's messages are answered until it ends.
	while (!w->ended) {
		auto it = std::find_if(screen().queue.begin(), screen().queue.end(),
			[w](const QueuedMessage &m) { return m.window == w; });
		if (it == screen().queue.end())
			throw std::logic_error(std::string("dialogs: the modal dialog \"") + t.caption +
				"\" waits for a user who does nothing");
		// The message is copied and removed before dispatch, because the procedure may post or
		// destroy and so invalidate the iterator.
		const QueuedMessage m = *it;
		screen().queue.erase(it);
		dispatch_message(m);
	}
	// Read before destroy frees the window.
	const intptr_t code = w->end_code;
	destroy(w);
	return code;
}

Window *create_modeless(const DialogTemplate &t, Window *, DialogProc proc, intptr_t param)
{
	if (screen().user.fail_modeless)
		return nullptr;
	// Unlike run_modal, this does not make the window visible; the caller does that with show.
	Window *w = make(t, proc, false);
	proc(w, INIT_DIALOG, 0, param);
	return w;
}

void end_dialog(Window *w, intptr_t code)
{
	// Only marks the dialog. run_modal notices once the current message has been handled, then
	// destroys the window and returns the code.
	live(w).ended = true;
	w->end_code = code;
}

void destroy(Window *w)
{
	// Null and already destroyed windows are ignored, so destroying twice does no harm.
	if (!w || !alive(w))
		return;
	screen().destroyed.push_back(w->state);
	auto &ws = screen().windows;
	ws.erase(
		std::remove_if(ws.begin(), ws.end(), [w](const std::unique_ptr<Window> &p) { return p.get() == w; }),
		ws.end());
	// Messages still waiting for this window go with it.
	auto &q = screen().queue;
	q.erase(
		std::remove_if(q.begin(), q.end(), [w](const QueuedMessage &m) { return m.window == w; }), q.end());
}

void show(Window *w, bool visible) { live(w).state.visible = visible; }
bool is_visible(Window *w) { return alive(w) && w->state.visible; }

// The window is not checked here; dispatch_message silently drops messages whose window is gone.
void post_message(Window *w, unsigned message, uintptr_t wparam, intptr_t lparam)
{
	screen().queue.push_back(QueuedMessage{w, message, wparam, lparam});
}

bool peek_message(QueuedMessage &out)
{
	// idle runs only when nothing is waiting and may post messages itself, which is why the queue
	// is tested again afterwards.
	if (screen().queue.empty() && screen().user.idle)
		screen().user.idle();
	if (screen().queue.empty())
		return false;
	out = screen().queue.front();
	screen().queue.pop_front();
	return true;
}

void dispatch_message(const QueuedMessage &m)
{
	if (alive(m.window) && m.window->proc) {
		WindowState &s = m.window->state;
		++s.messages;
		// The time includes everything the procedure calls, so a modal dialog run from inside it
		// also counts towards this window.
		const auto start = std::chrono::steady_clock::now();
		m.window->proc(m.window, m.message, m.wparam, m.lparam);
		s.busy_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
}

void set_user_data(Window *w, intptr_t data) { live(w).user_data = data; }
intptr_t user_data(Window *w) { return live(w).user_data; }

void check_button(Window *w, int id, bool checked) { item(w, id).checked = checked; }
bool is_button_checked(Window *w, int id) { return item(w, id).checked; }
void set_item_text(Window *w, int id, const char *text)
{
	ControlState &c = item(w, id);
	c.text = text ? text : "";
	// Adds up all text ever sent, not the text now shown: setting "abc" and then "de" leaves "de"
	// with a count of 5.
	c.text_received += c.text.size();
	c.scrolled_to_bottom = false;
}
void set_item_text(Window *w, int id, const char16_t *text)
{
	set_item_text(w, id, tessary_standin::utf16_to_utf8(text).c_str());
}
void append_item_text(Window *w, int id, const char *text)
{
	ControlState &c = item(w, id);
	const std::string added = text ? text : "";
	c.text += added;
	c.text_received += added.size();
	c.scrolled_to_bottom = false;
}
void append_item_text(Window *w, int id, const char16_t *text)
{
	append_item_text(w, id, tessary_standin::utf16_to_utf8(text).c_str());
}
void scroll_to_bottom(Window *w, int id) { item(w, id).scrolled_to_bottom = true; }
void set_progress_position(Window *w, int id, int position)
{
	item(w, id).progress = std::min(100, std::max(0, position));
}
void set_progress_error(Window *w, int id) { item(w, id).progress_error = true; }
void enable_item(Window *w, int id, bool enabled) { item(w, id).enabled = enabled; }
// At most the controls with this id keep the focus; an unknown id clears it everywhere and does
// not throw.
void set_focus(Window *w, int id)
{
	for (ControlState &c : live(w).state.controls)
		c.focused = c.id == id;
}

void message_box(Window *, const char *text, const char *caption)
{
	screen().boxes.push_back(MessageBoxRecord{caption ? caption : "", text ? text : ""});
	// The message box of this platform: its title and text on the error stream.
	std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
}

void message_box(Window *owner, const char16_t *text, const char16_t *caption)
{
	message_box(
		owner, tessary_standin::utf16_to_utf8(text).c_str(), tessary_standin::utf16_to_utf8(caption).c_str());
}

const WindowState &state(Window *w) { return live(w).state; }

const ControlState *control(Window *w, int id)
{
	for (const ControlState &c : live(w).state.controls)
		if (c.id == id)
			return &c;
	return nullptr;
}

void click(Window *w, int id)
{
	ControlState &c = item(w, id);
	if (!c.enabled)
		return;
	if (c.kind == RADIO_BUTTON) {
		// All radio buttons of a window form a single group, so choosing one clears the rest.
		for (ControlState &o : w->state.controls)
			if (o.kind == RADIO_BUTTON)
				o.checked = false;
		c.checked = true;
	} else if (c.kind == CHECK_BOX) {
		c.checked = !c.checked;
	}
	// The id travels in the low 16 bits: 70000 would arrive as 4464. The control's state has
	// already changed when the procedure sees the message.
	post_message(w, COMMAND, uintptr_t(unsigned(id) & 0xFFFF), 0);
}

// Hands back the previous user so that a caller can restore it later.
User set_user(User u)
{
	User old = screen().user;
	screen().user = std::move(u);
	return old;
}

User &user() { return screen().user; }

std::vector<Window *> windows()
{
	std::vector<Window *> out;
	for (auto &p : screen().windows)
		out.push_back(p.get());
	return out;
}

std::vector<MessageBoxRecord> &message_boxes() { return screen().boxes; }
std::vector<WindowState> &destroyed_windows() { return screen().destroyed; }

// Windows cleared here are not added to the destroyed list, and the installed user with its
// callbacks stays in place.
void reset()
{
	screen().windows.clear();
	screen().queue.clear();
	screen().boxes.clear();
	screen().destroyed.clear();
}

} // namespace dialogs
