/*
 * Checks small math helpers at the edges of float: the finite test, vectors that drop non-finite
 * components, scaling, matrix access and comparison, and the unsigned minimum. The expected values
 * are exact, with no tolerance.
 */
#include "foundation/math/is_finite.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/min.h"
#include "foundation/math/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gorvane;

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

Matrix4x4 identity()
{
	Matrix4x4 m = {};
	// The diagonal of a 4x4 array lies 5 apart: elements 0, 5, 10 and 15.
	for (int i = 0; i < 4; ++i)
		m.v[i * 5] = 1.0f;
	return m;
}

TEST(is_finite, holds_between_the_largest_finite_floats_inclusive)
{
	struct Case
	{
		float value;
		bool finite;
	};
	const Case cases[] = {
		{0.0f, true},
		{-0.0f, true},
		{3.4028235e38f, true},
		{-3.4028235e38f, true},
		{std::numeric_limits<float>::denorm_min(), true},
		{inf, false},
		{-inf, false},
		{nan, false},
		{-nan, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(is_finite(c.value), c.finite) << c.value;
}

TEST(finite_vector, replaces_non_finite_components_with_zero_and_counts_them)
{
	const float f[3] = {1.0f, nan, inf};
	// Starts above zero to show that the count is added to: two bad components give 7, and one
	// more below gives 8.
	uint32_t counter = 5;
	const Vector3 v = finite_vector3(f, counter);
	EXPECT_EQ(v.x, 1.0f);
	EXPECT_EQ(v.y, 0.0f);
	EXPECT_EQ(v.z, 0.0f);
	EXPECT_EQ(counter, 7u);

	const float g[2] = {-inf, 2.5f};
	const Vector2 w = finite_vector2(g, counter);
	EXPECT_EQ(w.x, 0.0f);
	EXPECT_EQ(w.y, 2.5f);
	EXPECT_EQ(counter, 8u);
}

TEST(finite_vector, leaves_the_counter_alone_for_finite_values)
{
	const float f[3] = {-3.4028235e38f, 0.5f, 3.4028235e38f};
	uint32_t counter = 0;
	const Vector3 v = finite_vector3(f, counter);
	EXPECT_EQ(counter, 0u);
	EXPECT_EQ(v.x, f[0]);
	EXPECT_EQ(v.y, f[1]);
	EXPECT_EQ(v.z, f[2]);
}

TEST(vector3, scales_by_a_float)
{
	Vector3 v = vector3(1.0f, -2.0f, 4.0f);
	const Vector3 w = v * 0.5f;
	EXPECT_EQ(w.x, 0.5f);
	EXPECT_EQ(w.y, -1.0f);
	EXPECT_EQ(w.z, 2.0f);
	v *= 3.0f;
	EXPECT_EQ(v.x, 3.0f);
	EXPECT_EQ(v.y, -6.0f);
	EXPECT_EQ(v.z, 12.0f);
}

TEST(matrix4x4, translation_aliases_elements_12_to_14)
{
	Matrix4x4 m = identity();
	// translation returns a reference into the matrix, so the assignment writes elements 12 to 14
	// and leaves 15 alone; a later change to the array shows through it too.
	translation(m) = vector3(7.0f, 8.0f, 9.0f);
	EXPECT_EQ(m.v[12], 7.0f);
	EXPECT_EQ(m.v[13], 8.0f);
	EXPECT_EQ(m.v[14], 9.0f);
	EXPECT_EQ(m.v[15], 1.0f);
	EXPECT_EQ(m.begin(), &m.v[0]);
	m.v[13] = -1.0f;
	EXPECT_EQ(translation(m).y, -1.0f);
}

TEST(matrix4x4, compares_ignoring_nan_and_the_sign_of_zero)
{
	const Matrix4x4 a = identity();
	Matrix4x4 b = identity();
	EXPECT_TRUE(a == b);

	// NaN against 0 counts as no difference, so equality does not prove that the elements match.
	b.v[3] = nan;
	EXPECT_TRUE(a == b);
	EXPECT_FALSE(a != b);

	b = identity();
	b.v[1] = -0.0f;
	EXPECT_TRUE(a == b);

	// The difference is about 8 float steps at 1.0, so the comparison allows no tolerance even
	// that small.
	b.v[15] = 1.0f + 1e-6f;
	EXPECT_TRUE(a != b);
	b = identity();
	b.v[0] = 0.5f;
	EXPECT_FALSE(a == b);
}

TEST(min, gives_the_smaller_count)
{
	EXPECT_EQ(min(3u, 4u), 3u);
	EXPECT_EQ(min(4u, 3u), 3u);
	// Read as signed, the first value would be -1 and the smaller one.
	EXPECT_EQ(min(0xffffffffu, 0u), 0u);
}

} // namespace
