// A host loads a plug-in into a namespace of its own (dlmopen), beside a libc of that namespace, and
// unloads it with that libc, again and again: each libc comes back at the address of the one before,
// with none of its keys of thread-specific data, and a thread's values of every libc's keys lie in
// one place, key number by key number. Through every fork made through that libc (whose fork
// handlers the plug-in's copy of the lock's code runs), a key another library of the namespace
// took keeps the value that library set, and the forking thread holds its lock in the parent.

#include "forked_child.h"
#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"
#include "test_support/sanitized_build.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// The address sanitizer and the thread sanitizer serve one namespace only.
constexpr bool NAMESPACES_SERVED = !test_support::SANITIZED_BUILD;

// Whether another library of the namespace takes a key of thread-specific data after the plug-in
// loads, and sets it on no thread.
enum class OtherKey
{
	NONE,
	TAKEN,
};

// The plug-in in a new namespace, and that namespace's libc as the plug-in reaches it.
struct InNamespace
{
	void *handle = nullptr;
	const LockSteps *steps = nullptr;
	int (*key_create)(pthread_key_t *, void (*)(void *)) = nullptr;
	void *(*get_specific)(pthread_key_t) = nullptr;
	pid_t (*fork)() = nullptr;
};

// Loads the plug-in into a new namespace; the reason in `error` where it cannot.
InNamespace load_in_new_namespace(std::string &error)
{
	InNamespace loaded;
	loaded.handle = dlmopen(LM_ID_NEWLM, RECURSIVE_LOCK_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
	if (!loaded.handle) {
		error = dlerror();
		return loaded;
	}
	void *steps = dlsym(loaded.handle, "recursive_lock_test_steps");
	loaded.key_create =
		reinterpret_cast<decltype(loaded.key_create)>(dlsym(loaded.handle, "pthread_key_create"));
	loaded.get_specific =
		reinterpret_cast<decltype(loaded.get_specific)>(dlsym(loaded.handle, "pthread_getspecific"));
	loaded.fork = reinterpret_cast<decltype(loaded.fork)>(dlsym(loaded.handle, "fork"));
	if (!steps || !loaded.key_create || !loaded.get_specific || !loaded.fork)
		error = "the plug-in or its namespace's libc lacks a symbol";
	else
		loaded.steps = reinterpret_cast<const LockSteps *(*)()>(steps)();
	return loaded;
}

// One load into a new namespace: a lock taken through its copy, a fork, and the checks. The faults.
std::string one_namespace(const InNamespace &loaded, OtherKey other_key)
{
	std::string faults;
	pthread_key_t key{};
	const bool key_taken = other_key == OtherKey::TAKEN && loaded.key_create(&key, nullptr) == 0;
	if (other_key == OtherKey::TAKEN && !key_taken)
		return "another library of the namespace could not take a key\n";
	recursive_lock::RecursiveLock lock;
	if (!loaded.steps->try_lock(lock))
		return "a free lock was not taken through the namespace's copy\n";
	faults += recursive_lock_test::in_child_of(loaded.fork, [&]() -> std::string {
		return key_taken && loaded.get_specific(key)
			? "another library's key has a value in the child it never set\n"
			: "";
	});
	if (key_taken && loaded.get_specific(key))
		faults += "another library's key has a value it never set after a fork\n";
	if (!loaded.steps->held_by_caller(lock) || !loaded.steps->unlock(lock))
		faults += "the lock was not left through the namespace's copy\n";
	return faults;
}

// Rounds of loads into new namespaces (where the kernel places each libc where the one before was,
// as on x86-64, each libc's keys lie where the one before's did); the faults.
std::string namespaces_loaded_again(OtherKey other_key)
{
	constexpr int ROUNDS = 4;
	std::string faults;
	for (int round = 0; round < ROUNDS; ++round) {
		std::string error;
		const InNamespace loaded = load_in_new_namespace(error);
		if (!loaded.steps) {
			if (loaded.handle)
				dlclose(loaded.handle);
			return faults + "round " + std::to_string(round) + ": " + error + "\n";
		}
		const std::string round_faults = one_namespace(loaded, other_key);
		if (!round_faults.empty())
			faults += "round " + std::to_string(round) + ":\n" + round_faults;
		dlclose(loaded.handle);
	}
	return faults;
}

} // namespace

TEST(HostWithoutALockCopy, a_plugin_loaded_into_namespaces_again_and_again_sets_no_other_librarys_key)
{
	if (!NAMESPACES_SERVED)
		GTEST_SKIP() << "the sanitizer serves one namespace only";
	for (OtherKey other_key : {OtherKey::NONE, OtherKey::TAKEN}) {
		// On a thread of its own, whose values of the program's keys (which the test framework sets
		// on the main thread) are none.
		const std::string faults = recursive_lock_test::in_forked_child([&] {
			std::string thread_faults;
			std::thread([&] { thread_faults = namespaces_loaded_again(other_key); }).join();
			return thread_faults;
		});
		EXPECT_TRUE(faults.empty()) << (other_key == OtherKey::TAKEN ? "beside another library's key:\n"
																	 : "alone:\n")
									<< faults;
	}
}
