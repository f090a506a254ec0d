#include "foundation/network/file_client.h"

#include "foundation/collection/string_stream.h"
#include "foundation/io/path.h"
#include "foundation/io/save_output_buffer.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_text.h"
#include "foundation/network/file_client_input_buffer.h"
#include "foundation/utility/logging.h"

#include <cstring>

namespace gorvane {
namespace {

const char *const SYSTEM = "FileClientImplementation";
constexpr uint32_t BLOCK_BYTES = 65536;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The entry's path below root, or null when it does not name a file inside the destination: it must
// start with root and a separator, and no part of the rest may be empty, "..", or hold a drive colon.
const char *relative_below(const char *entry, const char *root)
{
	const size_t root_length = std::strlen(root);
	if (std::strncmp(entry, root, root_length) != 0 || !is_separator(entry[root_length]))
		return nullptr;
	const char *relative = entry + root_length + 1;
	const char *part = relative;
	for (const char *p = relative;; ++p) {
		if (*p && !is_separator(*p))
			continue;
		const size_t length = size_t(p - part);
		if (length == 0 || (length == 2 && part[0] == '.' && part[1] == '.') ||
			std::memchr(part, ':', length))
			return nullptr;
		if (!*p)
			return relative;
		part = p + 1;
	}
}

// Copies the remote file in blocks; false when its bytes stopped coming or the output refused them.
bool copy_remote(FileClientInputBuffer &in, OutputBuffer &out, uint8_t *block)
{
	uint64_t left = in.size();
	while (left > 0) {
		const uint32_t want = left < BLOCK_BYTES ? uint32_t(left) : BLOCK_BYTES;
		uint32_t have = 0;
		while (have < want) {
			if (!in.fill_some())
				return false;
			uint32_t n = in.available();
			if (n > want - have)
				n = want - have;
			std::memcpy(block + have, in.cursor(), n);
			in.consume(n);
			have += n;
		}
		out.write(block, want);
		left -= want;
	}
	out.flush();
	return !out.failed();
}

} // namespace

void FileClient::install(const FileSystem &destination)
{
	FileClientRequest r(_allocator);
	r.message["command"].set_string("list");
	if (!call(r))
		return;
	const DynamicConfigValue &reply = r.message;
	const DynamicConfigValue &list = reply["list"];
	const DynamicConfigValue &root = reply["root"];
	if (!(list.is_nil() || list.is_array()) || (list.size() > 0 && !root.is_string())) {
		logging::error(SYSTEM, "The file server's \"list\" reply is not a list of files below a root");
		return;
	}
	for (uint32_t i = 0; i < list.size() && connected(); ++i) {
		const DynamicConfigValue &entry = list[i];
		const char *relative_text =
			entry.is_string() ? relative_below(entry.to_string(), root.to_string()) : nullptr;
		if (!relative_text) {
			logging::error(SYSTEM, "Not installed: %s is not a file below %s",
				entry.is_string() ? console_text::LogText(entry.to_string(), _allocator).c_str()
								  : "(not a text)",
				console_text::LogText(root.to_string(), _allocator).c_str());
			continue;
		}
		TempAllocator scratch;
		const RemoteFile remote = raw(entry.to_string());
		if (!remote.opened)
			continue;
		FileClientInputBuffer in(remote, scratch);
		DynamicString relative(scratch, relative_text);
		path::to_backslashes(relative.c_str());
		const console_text::LogText name(relative_text, scratch);
		// What the server lists must not end the process: a folder that cannot be made (a name too
		// long, a file of that name) or a folder where the file goes fails this file alone.
		const DynamicString folder = path::directory(relative.c_str(), scratch);
		if (folder.length() > 0 && !destination.try_make_tree(folder.c_str())) {
			logging::error(SYSTEM, "Not installed: %s; its folder cannot be made there", name.c_str());
			continue;
		}
		bool directory = false;
		if (destination.is_directory(relative.c_str(), directory) && directory) {
			logging::error(SYSTEM, "Not installed: %s; a folder of that name is there", name.c_str());
			continue;
		}
		// Saved the safe way (libs/safe_save): copied beside the file (or into it, for one with other
		// links) and put in place once whole and flushed, so a copy that breaks off leaves the file
		// that was there; links, mode and owner are kept.
		const DynamicString target = path::join(destination.root(), relative.c_str(), scratch);
		SaveOutputBuffer out(scratch);
		if (destination.routes_to_file_client()) {
			logging::error(SYSTEM, "Cannot open output %s", name.c_str());
			continue;
		}
		if (const int refused = out.open(target.c_str())) {
			logging::error(SYSTEM, "Cannot open output %s (%s)", name.c_str(), out.reason(refused));
			continue;
		}
		logging::info(SYSTEM, "Installing: %s (%uK)...", name.c_str(), unsigned(remote.size >> 10));
		uint8_t *block = static_cast<uint8_t *>(scratch.allocate(BLOCK_BYTES, 4));
		// What is said of the file is what the save says: as it was only while it is.
		if (!copy_remote(in, out, block)) {
			if (out.left_as_it_was())
				logging::error(SYSTEM, "Could not install %s; the file is left as it was", name.c_str());
			else
				logging::error(SYSTEM, "Could not install %s; it was written only in part", name.c_str());
			continue;
		}
		const int e = out.commit();
		if (e != 0 && out.failed_step() == safe_save::Step::FOLDER)
			logging::error(SYSTEM, "Installed %s, but the flush of its folder failed: %s", name.c_str(),
				std::strerror(e));
		else if (e != 0 && out.left_as_it_was())
			logging::error(
				SYSTEM, "Could not install %s (%s); the file is left as it was", name.c_str(), out.reason(e));
		else if (e != 0)
			logging::error(SYSTEM, "Could not install %s (%s)", name.c_str(), out.reason(e));
		else if (out.left()[0])
			logging::warning(SYSTEM, "Installed %s, but %s could not be removed", name.c_str(), out.left());
		// Copies of the old content that stopped saves left are shown whatever the outcome (a failure's
		// words name them already), and count as told once they were.
		if (out.found()[0] && (e == 0 || out.failed_step() == safe_save::Step::FOLDER))
			logging::warning(SYSTEM, "Installing %s: %s", name.c_str(), out.found());
		out.told();
	}
}

} // namespace gorvane
