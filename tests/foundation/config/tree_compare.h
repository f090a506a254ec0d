/*
 * Walks two trees in step and stops at the first difference. As the recursion unwinds, each array
 * or object level appends its index or key to where, so the path reads from the inside out: a
 * wrong third number in member data gives " number [2] .data". The caller supplies where, which is
 * only ever appended to.
 */
#pragma once

// Structural comparison of configuration trees for the reader's tests: object members compare
// by key whatever their order; numbers within a relative tolerance (the reader's number algorithm
// is not correctly rounded).

#include "foundation/config/dynamic_config_value.h"

#include <cmath>
#include <cstring>
#include <string>

namespace gorvane {
namespace test {

inline bool same_tree(
	const DynamicConfigValue &a, const DynamicConfigValue &b, std::string &where, bool skip_nil_members)
{
	if (a.type() != b.type()) {
		where += " kind";
		return false;
	}
	switch (a.type()) {
	case DynamicConfigValue::NIL: return true;
	case DynamicConfigValue::BOOL: return a.is_true() == b.is_true();
	case DynamicConfigValue::NUMBER: {
		double x = a.to_number_unsafe(), y = b.to_number_unsafe();
		// The equality test accepts equal infinities, whose difference is NaN and would fail the
		// tolerance. A NaN matches nothing, not even another NaN.
		if (x == y || std::fabs(x - y) <= 1e-13 * std::fmax(std::fabs(x), std::fabs(y)))
			return true;
		where += " number";
		return false;
	}
	case DynamicConfigValue::STRING: return strcmp(a.to_string_unsafe(), b.to_string_unsafe()) == 0;
	case DynamicConfigValue::DATA: return false;
	case DynamicConfigValue::ARRAY:
		if (a.size() != b.size())
			return false;
		for (unsigned i = 0; i < a.size(); ++i) {
			if (!same_tree(a[i], b[i], where, skip_nil_members)) {
				where += " [" + std::to_string(i) + "]";
				return false;
			}
		}
		return true;
	case DynamicConfigValue::OBJECT: {
		unsigned na = 0, nb = 0;
		for (DynamicConfigValue::Iterator it = a.begin(); it != a.end(); ++it) {
			if (skip_nil_members && it.value().is_nil())
				continue;
			++na;
			const DynamicConfigValue *m = b.find(it.key());
			if (!m || !same_tree(it.value(), *m, where, skip_nil_members)) {
				where += std::string(" .") + it.key();
				return false;
			}
		}
		for (DynamicConfigValue::Iterator it = b.begin(); it != b.end(); ++it)
			nb += !(skip_nil_members && it.value().is_nil());
		// The first loop found each counted member of a in b, so equal counts mean b has no
		// extras. For {x: 1} against {x: 1, y: 2} that loop passes, but na is 1 and nb is 2.
		return na == nb;
	}
	}
	return false;
}

} // namespace test
} // namespace gorvane
