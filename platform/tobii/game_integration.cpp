/*
 * Answers the gaze and head tracking calls of a game from a script and writes a journal line for
 * each call. The first call that needs the shared Tracker reads the whole script and turns it into
 * a list of batches. Each Update then makes the next batch the current one, and the getters for
 * points, poses and angles report that batch until the following Update. Access to the Tracker
 * goes through tracker_locked, which holds its mutex for the caller; the remaining functions work
 * on their arguments alone.
 */
#include "tobii/game_integration.h"

#include "device_journal/device_journal.h"
#include "device_journal/device_script.h"

#include <mutex>
#include <string>
#include <vector>

namespace tobii {

namespace {

#define JOURNAL(...) device_journal::write_line("TOBII_JOURNAL", __VA_ARGS__)

// What one Update delivers. A batch starts with no points and one default head pose, so a script
// needs a "poses" line to get another number, 0 included.
struct Batch
{
	std::vector<GazePoint> _points;
	std::vector<HeadPose> _poses = std::vector<HeadPose>(1, HeadPose{});
	InfiniteScreenAngles _angles{0.0f, 0.0f};
};

struct Tracker
{
	std::mutex _lock;
	bool _loaded = false;
	// This and the next two values belong to no batch. The whole script is applied at once on
	// loading, so the last line of each kind holds from the start.
	bool _connected = true;
	float _time_since_last_gaze = 0.016f;
	float _update_rate = 1.0f;
	std::vector<Batch> _batches;
	// Index of the batch the next Update takes; it stays at the size of the list once the script
	// is used up.
	size_t _next = 0;
	Batch _current; // what the last Update took
	// Script time, not real time: it advances by 1000 for each point made while loading, across
	// batches, so later points have later timestamps.
	int64_t _clock_us = 0;
};

Batch &last_batch(Tracker &tracker)
{
	// An "angles" or "poses" line ahead of the first batch creates one, which then takes up an
	// Update of its own.
	if (tracker._batches.empty())
		tracker._batches.emplace_back();
	return tracker._batches.back();
}

GazePoint sample(Tracker &tracker, double x, double y)
{
	GazePoint point;
	tracker._clock_us += 1000;
	point._timestamp_us = tracker._clock_us;
	point._x = static_cast<float>(x);
	point._y = static_cast<float>(y);
	return point;
}

// Carries out one script line, whose first word selects the action. The line must have at least
// one word; unknown words are ignored.
void apply(Tracker &tracker, const device_script::Line &line)
{
	using device_script::number;
	const std::string &what = line[0];
	if (what == "connected" && line.size() > 1) {
		// Any word other than "true" means not connected.
		tracker._connected = line[1] == "true";
	} else if (what == "time_since_last_gaze") {
		tracker._time_since_last_gaze = static_cast<float>(number(line, 1, 0.016));
	} else if (what == "update_rate") {
		tracker._update_rate = static_cast<float>(number(line, 1, 1.0));
	} else if (what == "update") {
		Batch batch;
		// Angles carry over from the batch before, so they hold until another "angles" line. Poses
		// do not: the new batch has its one default pose.
		if (!tracker._batches.empty())
			batch._angles = tracker._batches.back()._angles;
		int count = static_cast<int>(number(line, 1, 0));
		// The numbers are count, start x, start y, step x and step y: "update 3 10 20 1 2" gives
		// (10, 20), (11, 22) and (12, 24). At most 100000 points are made; a count of 0 gives an
		// empty batch.
		for (int i = 0; i < count && i < 100000; ++i)
			batch._points.push_back(sample(tracker, number(line, 2, 0) + i * number(line, 4, 0),
				number(line, 3, 0) + i * number(line, 5, 0)));
		tracker._batches.push_back(batch);
	} else if (what == "points") {
		Batch batch;
		if (!tracker._batches.empty())
			batch._angles = tracker._batches.back()._angles;
		// Takes the numbers in pairs and drops an odd one at the end: "points 1 2 3" gives the
		// single point (1, 2).
		for (size_t i = 1; i + 1 < line.size(); i += 2)
			batch._points.push_back(sample(tracker, number(line, i, 0), number(line, i + 1, 0)));
		tracker._batches.push_back(batch);
	} else if (what == "angles") {
		// Changes the latest batch, so the line belongs after the "update" or "points" line it is
		// meant for.
		Batch &batch = last_batch(tracker);
		batch._angles._yaw = static_cast<float>(number(line, 1, 0));
		batch._angles._pitch = static_cast<float>(number(line, 2, 0));
	} else if (what == "poses") {
		last_batch(tracker)._poses.assign(static_cast<size_t>(number(line, 1, 1)), HeadPose{});
	}
}

// The tracker as the script describes it, read on first use.
Tracker &tracker_locked(std::unique_lock<std::mutex> &hold)
{
	static Tracker tracker;
	// The lock is handed to the caller's variable and lasts as long as that does. The returned
	// reference may be used only while it is held.
	hold = std::unique_lock<std::mutex>(tracker._lock);
	if (!tracker._loaded) {
		tracker._loaded = true;
		for (const device_script::Line &line : device_script::read("TOBII_SCRIPT"))
			apply(tracker, line);
	}
	return tracker;
}

float word_at(const InfiniteScreenSettings *settings, int offset)
{
	float value;
	// Copied bytewise because an offset into _bytes need not be aligned for a float.
	std::memcpy(&value, settings->_bytes + offset, sizeof value);
	return value;
}

void journal_settings(const char *call, const InfiniteScreenSettings *settings)
{
	if (settings == nullptr) {
		JOURNAL("%s null", call);
		return;
	}
	// The labels are byte offsets into the settings; the one at 68 is a single byte, printed as a
	// number.
	JOURNAL("%s 12=%g 32=%g 36=%g 40=%g 44=%g 64=%g 68=%u", call, word_at(settings, 12),
		word_at(settings, 32), word_at(settings, 36), word_at(settings, 40), word_at(settings, 44),
		word_at(settings, 64), static_cast<unsigned>(settings->_bytes[68]));
}

} // namespace

} // namespace tobii

void SetWindow(void *window) { JOURNAL("SetWindow %s", window != nullptr ? "window" : "null"); }

// Neither Start nor Stop touches the Tracker, so a restart does not rewind the batches.
void Start(bool restart) { JOURNAL("Start %s", restart ? "true" : "false"); }

void Stop() { JOURNAL("Stop"); }

void Update()
{
	std::unique_lock<std::mutex> hold;
	tobii::Tracker &tracker = tobii::tracker_locked(hold);
	if (tracker._next < tracker._batches.size()) {
		tracker._current = tracker._batches[tracker._next++];
	} else {
		// Once the script is used up, points and poses are empty, while the angles keep their last
		// values.
		tracker._current._points.clear();
		tracker._current._poses.clear();
	}
	JOURNAL("Update");
}

void GetNewGazePoints(const GazePoint **points, int32_t *count, int32_t flags)
{
	std::unique_lock<std::mutex> hold;
	tobii::Tracker &tracker = tobii::tracker_locked(hold);
	int32_t n = static_cast<int32_t>(tracker._current._points.size());
	// The pointer leads into the current batch and is good until the next Update, which replaces
	// or clears it. Either output may be null and is then left out.
	if (points != nullptr)
		*points = tracker._current._points.data();
	if (count != nullptr)
		*count = n;
	JOURNAL("GetNewGazePoints %d -> %d", flags, n);
}

void GetNewHeadPoses(const HeadPose **poses, int32_t *count)
{
	std::unique_lock<std::mutex> hold;
	tobii::Tracker &tracker = tobii::tracker_locked(hold);
	int32_t n = static_cast<int32_t>(tracker._current._poses.size());
	if (poses != nullptr)
		*poses = tracker._current._poses.data();
	if (count != nullptr)
		*count = n;
	JOURNAL("GetNewHeadPoses -> %d", n);
}

float GetUpdateRate()
{
	std::unique_lock<std::mutex> hold;
	tobii::Tracker &tracker = tobii::tracker_locked(hold);
	JOURNAL("GetUpdateRate -> %g", tracker._update_rate);
	return tracker._update_rate;
}

void UpdateInteraction(
	const GazePoint *points, int32_t count, const HeadPose *poses, int32_t pose_count, float rate)
{
	(void)poses;
	// Without points there is no first or last one to print, so only the numbers are written.
	if (points == nullptr || count <= 0) {
		JOURNAL("UpdateInteraction %d poses %d rate %g", count, pose_count, rate);
		return;
	}
	const GazePoint &first = points[0];
	const GazePoint &last = points[count - 1];
	JOURNAL("UpdateInteraction %d first (%g, %g) last (%g, %g) poses %d rate %g", count, first._x, first._y,
		last._x, last._y, pose_count, rate);
}

InfiniteScreenAngles GetInfiniteScreenAngles()
{
	std::unique_lock<std::mutex> hold;
	tobii::Tracker &tracker = tobii::tracker_locked(hold);
	InfiniteScreenAngles angles = tracker._current._angles;
	JOURNAL("GetInfiniteScreenAngles -> %g %g", angles._yaw, angles._pitch);
	return angles;
}

void UpdateAimAtGazeFilter(
	GazePoint *aim, int32_t *state, const GazePoint *points, int32_t count, float parameter)
{
	if (aim == nullptr || state == nullptr) {
		JOURNAL("UpdateAimAtGazeFilter %d %g -> null", count, parameter);
		return;
	}
	for (int32_t i = 0; points != nullptr && i < count; ++i) {
		// While the state is 0 the aim jumps straight to the point; after that it moves by the
		// given share of the distance. With 0.5, state 0 and x values 10 and 20, it goes to 10 and
		// then to 15. Without points, aim and state stay as they are.
		float share = *state == 0 ? 1.0f : parameter;
		aim->_x += (points[i]._x - aim->_x) * share;
		aim->_y += (points[i]._y - aim->_y) * share;
		aim->_timestamp_us = points[i]._timestamp_us;
		*state = 1;
	}
	JOURNAL("UpdateAimAtGazeFilter %d %g -> (%g, %g) state %d", count, parameter, aim->_x, aim->_y, *state);
}

bool IsConnected()
{
	std::unique_lock<std::mutex> hold;
	tobii::Tracker &tracker = tobii::tracker_locked(hold);
	JOURNAL("IsConnected -> %s", tracker._connected ? "true" : "false");
	return tracker._connected;
}

float TimeSinceLastGazePacket()
{
	std::unique_lock<std::mutex> hold;
	tobii::Tracker &tracker = tobii::tracker_locked(hold);
	JOURNAL("TimeSinceLastGazePacket -> %g", tracker._time_since_last_gaze);
	return tracker._time_since_last_gaze;
}

void UpdateInfiniteScreenSettings(const InfiniteScreenSettings *settings)
{
	tobii::journal_settings("UpdateInfiniteScreenSettings", settings);
}

void UpdateInfiniteScreenGazeOnlySettings(const InfiniteScreenSettings *settings)
{
	tobii::journal_settings("UpdateInfiniteScreenGazeOnlySettings", settings);
}

#undef JOURNAL
