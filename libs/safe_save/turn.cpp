// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace safe_save {
namespace detail {

namespace {

// How long a save waits for its turn, reading the list of sockets included: 2 s, as long as a line
// that shares files waits for a file in use. Anyone may make that list long.
constexpr int64_t TURN_WAIT_NS = 2000LL * 1000 * 1000;

int64_t now_ns()
{
	struct timespec t;
	::clock_gettime(CLOCK_MONOTONIC, &t);
	return int64_t(t.tv_sec) * 1000 * 1000 * 1000 + t.tv_nsec;
}

// "safe_save/<device>/<inode>/": the start of the names the savers of one file take.
constexpr size_t PREFIX_SIZE = 64;

void prefix_of(const struct stat &file, char (&prefix)[PREFIX_SIZE])
{
	std::snprintf(prefix, sizeof(prefix), "safe_save/%llx/%llx/",
		static_cast<unsigned long long>(file.st_dev), static_cast<unsigned long long>(file.st_ino));
}

// Whether a process of `uid` counts as a saver of `file`: this user, root, or a user the file's
// mode bits let write it as its owner or as anyone. A user who may write it only through its group
// does not count: who holds a group the kernel does not say.
bool may_save(uid_t uid, const struct stat &file)
{
	return uid == ::geteuid() || uid == 0 || (uid == file.st_uid && (file.st_mode & S_IWUSR)) ||
		(file.st_mode & S_IWOTH);
}

// What a listing of the sockets answers for the names of a file's savers.
enum class Others
{
	NONE,
	SOME,
	// The kernel lists no sockets here (no socket diagnosis, or not allowed).
	UNKNOWN,
};

// Looks at the message `message` of the kernel's list of sockets: SOME for a socket named
// `prefix`..., not `own`, that a saver of `file` holds; UNKNOWN for one whose owner the kernel
// does not say (before Linux 5.3) or, where the file's group may write it, who is not one.
Others is_another_saver(
	const struct nlmsghdr *message, const char *prefix, const char *own, const struct stat &file)
{
	const auto *socket = static_cast<const struct unix_diag_msg *>(NLMSG_DATA(message));
	const char *name = nullptr;
	size_t name_size = 0;
	bool has_uid = false;
	uint32_t uid = 0;
	int left = int(message->nlmsg_len) - int(NLMSG_LENGTH(sizeof(*socket)));
	for (auto *a = reinterpret_cast<const struct rtattr *>(socket + 1); RTA_OK(a, left);
		 a = RTA_NEXT(a, left)) {
		if (a->rta_type == UNIX_DIAG_NAME) {
			name = static_cast<const char *>(RTA_DATA(a));
			name_size = RTA_PAYLOAD(a);
		} else if (a->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(a) >= sizeof(uid)) {
			std::memcpy(&uid, RTA_DATA(a), sizeof(uid));
			has_uid = true;
		}
	}
	// An abstract name: a zero byte, then the name (not ended by another).
	const size_t prefix_length = std::strlen(prefix), own_length = std::strlen(own);
	if (!name || name_size < 1 + prefix_length || name[0] != 0 ||
		std::memcmp(name + 1, prefix, prefix_length) != 0)
		return Others::NONE;
	if (name_size == 1 + own_length && std::memcmp(name + 1, own, own_length) == 0)
		return Others::NONE;
	// One of a user who may write it through its group, perhaps: the lock on the file decides.
	if (!has_uid || (!may_save(uid_t(uid), file) && (file.st_mode & S_IWGRP)))
		return Others::UNKNOWN;
	return may_save(uid_t(uid), file) ? Others::SOME : Others::NONE;
}

// Whether a socket another saver of `file` holds is named `prefix`... (`own` is this save's name);
// UNKNOWN where the list is not read to its end by `deadline`.
Others others(const char *prefix, const char *own, const struct stat &file, int64_t deadline)
{
	const int list = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
	if (list < 0)
		return Others::UNKNOWN;
	struct
	{
		struct nlmsghdr header;
		struct unix_diag_req request;
	} ask = {};
	ask.header.nlmsg_len = sizeof(ask);
	ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
	ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	ask.request.sdiag_family = AF_UNIX;
	ask.request.udiag_states = ~0u;
	ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
	// Read to the end: the answer holds only then. Another saver's name settles it; one whose owner
	// is not said leaves it unknown.
	Others found = Others::NONE;
	bool whole = false;
	if (::send(list, &ask, sizeof(ask), 0) == ssize_t(sizeof(ask))) {
		alignas(struct nlmsghdr) char answer[32768];
		for (bool done = false; !done && now_ns() < deadline;) {
			const ssize_t n = ::recv(list, answer, sizeof(answer), 0);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			int left = int(n);
			for (auto *m = reinterpret_cast<const struct nlmsghdr *>(answer); NLMSG_OK(m, left) && !done;
				 m = NLMSG_NEXT(m, left)) {
				if (m->nlmsg_type == NLMSG_DONE)
					whole = done = true;
				else if (m->nlmsg_type == NLMSG_ERROR)
					done = true;
				else if (m->nlmsg_type == SOCK_DIAG_BY_FAMILY && found != Others::SOME) {
					const Others seen = is_another_saver(m, prefix, own, file);
					found = seen == Others::NONE ? found : seen;
				}
			}
		}
	}
	::close(list);
	return whole ? found : Others::UNKNOWN;
}

// A socket named after `file` with a random part: this save's name among its savers (`own`), gone
// with the process; -1 where none can be made.
int name_this_save(const char *prefix, char (&own)[PREFIX_SIZE + 17])
{
	const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	for (int attempt = 0; fd >= 0 && attempt < SCRATCH_ATTEMPTS; ++attempt) {
		char tag[17];
		random_tag(tag);
		std::snprintf(own, sizeof(own), "%s%s", prefix, tag);
		struct sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		const size_t length = std::strlen(own);
		std::memcpy(address.sun_path + 1, own, length);
		if (::bind(fd, reinterpret_cast<const struct sockaddr *>(&address),
				socklen_t(offsetof(struct sockaddr_un, sun_path) + 1 + length)) == 0)
			return fd;
		if (errno != EADDRINUSE)
			break;
	}
	if (fd >= 0)
		::close(fd);
	return -1;
}

// A lock on the file itself (flock), as any process that may open it may take too. 0, or the errno
// (EWOULDBLOCK while another holds it).
int lock_the_file(int fd)
{
	if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
		return 0;
	return errno == EINTR ? EWOULDBLOCK : errno;
}

void wait_a_step()
{
	char tag[17];
	random_tag(tag);
	// 5 to 15 ms: two savers that met step back for different times.
	const struct timespec step = {0, (5 + long(tag[0] % 11)) * 1000 * 1000};
	::nanosleep(&step, nullptr);
}

} // namespace

int take_turn(int target, int &held)
{
	held = -1;
	struct stat file;
	if (::fstat(target, &file) != 0)
		return errno;
	char prefix[PREFIX_SIZE], own[PREFIX_SIZE + 17];
	prefix_of(file, prefix);
	const int64_t deadline = now_ns() + TURN_WAIT_NS;
	for (;;) {
		// Named first, locked next, listed last: a save the kernel lists no sockets to goes on under
		// the lock alone, so one that lists them takes the lock too where it is free, and where it is
		// not, a save that holds it has its name bound before this list is read. A lock taken stays
		// with the file's descriptor (the caller may hold it on the same one).
		const int named = name_this_save(prefix, own);
		const int locked = lock_the_file(target);
		const Others seen = named >= 0 ? others(prefix, own, file, deadline) : Others::UNKNOWN;
		const int e = seen == Others::NONE ? 0 : seen == Others::UNKNOWN ? locked : EWOULDBLOCK;
		if (e == 0) {
			held = named;
			return 0;
		}
		if (named >= 0)
			::close(named);
		if (e != EWOULDBLOCK || now_ns() >= deadline)
			return e;
		wait_a_step();
	}
}

} // namespace detail
} // namespace safe_save
