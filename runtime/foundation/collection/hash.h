#pragma once

// Hash and equality functors of HashMap and HashSet. The hash decides bucket and slot order, and
// with it the order in which object members are written, so these are fixed:
//  - default_hash: pointers and other 64-bit keys, low 32 bits of (k*m ^ (k*m >> 47)) * m.
//  - string_hash: murmur_hash_32 of the text without its terminator, seed 0. Text types are any
//    type with c_str() and length() (DynamicString); C strings hash the same way, so a table keyed
//    by a text type can be searched with a C string.
//  - key_bytes_hash: murmur_hash_32 of the key's bytes in memory order (64-bit ids).
//  - equal_to: == for pointers and integers, strcmp for texts.
// hash_of<K>::type picks the default functor of a key type; specialise it for a new key type.

#include "foundation/collection/hash_function.h"

#include <cstring>
#include <type_traits>

namespace gorvane {

struct default_hash
{
	template <class K> uint32_t operator()(const K &key) const
	{
		static_assert(std::is_pointer<K>::value || std::is_integral<K>::value,
			"default_hash takes pointers and integers");
		uint64_t h = uint64_t(key_bits(key)) * 0xc6a4a7935bd1e995ull;
		h ^= h >> 47;
		h *= 0xc6a4a7935bd1e995ull;
		return uint32_t(h);
	}

private:
	template <class K> static uint64_t key_bits(const K &key)
	{
		if constexpr (std::is_pointer<K>::value)
			return uint64_t(reinterpret_cast<uintptr_t>(key));
		else
			return uint64_t(key);
	}
};

struct string_hash
{
	uint32_t operator()(const char *s) const { return murmur_hash_32(s, uint32_t(std::strlen(s)), 0); }
	template <class S> uint32_t operator()(const S &s) const
	{
		return murmur_hash_32(s.c_str(), uint32_t(s.length()), 0);
	}
};

struct key_bytes_hash
{
	template <class K> uint32_t operator()(const K &key) const
	{
		return murmur_hash_32(&key, uint32_t(sizeof key), 0);
	}
};

namespace hash_detail {

template <class T, class = void> struct is_text : std::false_type
{};
template <class T>
struct is_text<T, std::void_t<decltype(std::declval<const T &>().c_str())>> : std::true_type
{};

inline const char *text_of(const char *s) { return s; }
template <class S> const char *text_of(const S &s) { return s.c_str(); }

} // namespace hash_detail

struct equal_to
{
	template <class A, class B> bool operator()(const A &a, const B &b) const
	{
		constexpr bool a_text = hash_detail::is_text<A>::value ||
			std::is_same<std::decay_t<A>, const char *>::value ||
			std::is_same<std::decay_t<A>, char *>::value;
		if constexpr (a_text)
			return std::strcmp(hash_detail::text_of(a), hash_detail::text_of(b)) == 0;
		else if constexpr (std::is_integral<A>::value && std::is_integral<B>::value)
			return a == A(b); // a lookup literal compares as the key type
		else
			return a == b;
	}
};

template <class K, class = void> struct hash_of
{
	typedef default_hash type;
};
template <> struct hash_of<const char *>
{
	typedef string_hash type;
};
template <class K> struct hash_of<K, std::enable_if_t<hash_detail::is_text<K>::value>>
{
	typedef string_hash type;
};

} // namespace gorvane
