#pragma once

// Turns measured frame durations into a steady frame time: the raw time is clamped and scaled, kept
// in a history of `_smoothing_frames` samples; once the history is full the extremes
// (`_smoothing_outliers` at each end) are dropped and the rest averaged; the result is blended with
// the previous one (weight `_smoothing_lerp` for the new value, once a previous result exists) and
// clamped. Until the history is full the candidate is the scaled time itself.

#include <cstdint>

namespace gorvane {

class Timer
{
public:
	static constexpr uint32_t HISTORY_ITEM_BUFFER_SIZE = 31;

	Timer();

	// 1 <= frames <= 31, 2 * outliers + 1 <= frames, 0 <= lerp <= 1; the history stays.
	void set_smoothing(uint32_t frames, uint32_t outliers, float lerp);
	void set_raw_clamp(float minimum, float maximum);
	void set_time_scale(float scale);
	void set_result_clamp(float minimum, float maximum);
	void reset();
	void update(float raw);

	float frame_time() const { return _frame_time; }
	uint32_t steps() const { return _steps; }
	float fraction() const { return _fraction; }

private:
	bool _smoothing;
	uint32_t _smoothing_frames;
	uint32_t _smoothing_outliers;
	float _smoothing_lerp;
	float _raw_min, _raw_max;
	float _time_scale;
	float _result_min, _result_max;
	uint32_t _history_count;
	uint32_t _history_index;
	float _history[HISTORY_ITEM_BUFFER_SIZE];
	float _last_result;
	float _frame_time;
	uint32_t _steps;
	float _fraction;
};

} // namespace gorvane
