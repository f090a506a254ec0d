// This test executable installs the guarded global operators; the flag stays clear outside death tests.
#include "foundation/memory/override_new_operators.h"

#include <gtest/gtest.h>

#include <thread>

using namespace gorvane;

namespace {

// Storing through a volatile pointer keeps the compiler from dropping the allocation.
void *volatile _sink;

class NewDeleteGuard : public ::testing::Test
{
protected:
	// The flag is global, so it is cleared even after a failed check; otherwise later allocations
	// would assert.
	void TearDown() override { assert_on_new_delete = false; }
};

} // namespace

TEST_F(NewDeleteGuard, everything_is_allowed_while_the_flag_is_clear)
{
	EXPECT_TRUE(is_new_delete_allowed());
	_sink = ::operator new(16);
	::operator delete(_sink);
}

TEST_F(NewDeleteGuard, a_scope_allows_only_its_own_thread)
{
	assert_on_new_delete = true;
	EXPECT_FALSE(is_new_delete_allowed());
	{
		AllowNewDeleteScope outer;
		// Scopes nest by counting per thread, so new stays allowed until the outer one ends too.
		AllowNewDeleteScope inner;
		EXPECT_TRUE(is_new_delete_allowed());
		bool other = true;
		// The other thread is started before the flag could trip its own allocations.
		assert_on_new_delete = false;
		// The thread has no scope of its own, so it must see false; it clears the flag again
		// before its exit can free anything.
		std::thread t([&] {
			assert_on_new_delete = true;
			other = is_new_delete_allowed();
			assert_on_new_delete = false;
		});
		t.join();
		assert_on_new_delete = true;
		EXPECT_FALSE(other);
	}
	EXPECT_FALSE(is_new_delete_allowed());
	assert_on_new_delete = false;
}

TEST(NewDeleteGuardDeathTest, new_asserts_when_guarded)
{
	EXPECT_EXIT(
		{
			assert_on_new_delete = true;
			_sink = ::operator new(16);
		},
		::testing::ExitedWithCode(1),
		"Don't use new!\n\nAssertion failed `gorvane::is_new_delete_allowed\\(\\)`");
}

TEST(NewDeleteGuardDeathTest, delete_asserts_when_guarded)
{
	// Allocated before the flag is set, and in the parent, which still owns it after the child
	// exits.
	void *p = ::operator new(16);
	EXPECT_EXIT(
		{
			assert_on_new_delete = true;
			::operator delete(p);
		},
		::testing::ExitedWithCode(1),
		"Don't use delete!\n\nAssertion failed `gorvane::is_new_delete_allowed\\(\\)`");
	::operator delete(p);
}

TEST(NewDeleteGuardDeathTest, leaving_an_unbalanced_scope_asserts)
{
	// Raw storage permits two explicit destructor calls; the second finds the count already at 0.
	alignas(AllowNewDeleteScope) unsigned char storage[sizeof(AllowNewDeleteScope)];
	EXPECT_EXIT(
		{
			AllowNewDeleteScope *scope = new (storage) AllowNewDeleteScope;
			scope->~AllowNewDeleteScope();
			scope->~AllowNewDeleteScope();
		},
		::testing::ExitedWithCode(1), "Assertion failed `_tls_assert_on_new_delete_disable_count > 0`");
}
