/*
 * Each update takes one measured duration through clamp, scale, history, blend and a second clamp,
 * and leaves the outcome as both the frame time and the previous value for the next update. The
 * setters change parameters only; the history and the previous result stay until reset.
 */
#include "foundation/timer/timer.h"

#include "foundation/error/assert.h"

#include <algorithm>

namespace gorvane {
namespace {

float clamp(float v, float minimum, float maximum)
{
	if (v > maximum)
		return maximum;
	if (v < minimum)
		return minimum;
	return v;
}

} // namespace

Timer::Timer()
	: _smoothing(true), _smoothing_frames(11), _smoothing_outliers(2), _smoothing_lerp(0.1f), _raw_min(0.0f),
	  _raw_max(0.2f), _time_scale(1.0f), _result_min(0.0f), _result_max(0.2f), _history_count(0),
	  _history_index(0), _history(), _last_result(0.0f), _frame_time(0.0f), _steps(0), _fraction(0.0f)
{}

void Timer::set_smoothing(uint32_t frames, uint32_t outliers, float lerp)
{
	_smoothing = true;
	_smoothing_frames = frames;
	_smoothing_outliers = outliers;
	_smoothing_lerp = lerp;
	// This bound keeps the history and the sorted copy within their 31 entries; the next one
	// leaves at least one sample to average.
	GV_ASSERT(_smoothing_frames >= 1 && _smoothing_frames <= HISTORY_ITEM_BUFFER_SIZE);
	// The condition's text is the report's text.
	// clang-format off
	GV_ASSERT(2*_smoothing_outliers + 1 <= _smoothing_frames);
	// clang-format on
	GV_ASSERT(_smoothing_lerp >= 0.0f && _smoothing_lerp <= 1.0f);
}

void Timer::set_raw_clamp(float minimum, float maximum)
{
	_raw_min = minimum;
	_raw_max = maximum;
}

void Timer::set_time_scale(float scale) { _time_scale = scale; }

void Timer::set_result_clamp(float minimum, float maximum)
{
	_result_min = minimum;
	_result_max = maximum;
}

void Timer::reset()
{
	// The stored samples may stay: the average waits until the count reaches _smoothing_frames
	// again, and by then those slots are rewritten.
	_history_count = 0;
	_history_index = 0;
	_last_result = 0.0f;
}

void Timer::update(float raw)
{
	const float scaled = clamp(raw, _raw_min, _raw_max) * _time_scale;
	float result = scaled;
	if (_history_count < _smoothing_frames) {
		_history[_history_count++] = scaled;
	} else {
		_history_index = (_history_index + 1) % _smoothing_frames;
		_history[_history_index] = scaled;
	}
	if (_history_count >= _smoothing_frames) {
		float sorted[HISTORY_ITEM_BUFFER_SIZE];
		std::copy(_history, _history + _smoothing_frames, sorted);
		std::sort(sorted, sorted + _smoothing_frames);
		float sum = 0.0f;
		// With 11 frames and 2 outliers this sums sorted[2] to sorted[8], and the divisor is 7.
		for (uint32_t i = _smoothing_outliers; i < _smoothing_frames - _smoothing_outliers; ++i)
			sum += sorted[i];
		result = sum / float(_smoothing_frames - 2 * _smoothing_outliers);
	}
	// Zero stands for no previous result, so the first frame isn't pulled towards it. With a
	// weight of 0.1, a candidate of 0.02 after 0.01 gives 0.011.
	if (_last_result > 0.0f)
		result = _smoothing_lerp * result + (1.0f - _smoothing_lerp) * _last_result;
	result = clamp(result, _result_min, _result_max);
	_last_result = result;
	_frame_time = result;
	_steps = 1;
	_fraction = 0.0f;
}

} // namespace gorvane
