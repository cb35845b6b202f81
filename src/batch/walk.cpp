// The walk of the source folder, and the clean-up of what an earlier run left behind.
#include <algorithm>
#include <cctype>
#include <system_error>

#include "batch.h"
#include "system.h"

namespace {

std::string lower_extension(const fs::path &p)
{
	std::string e = p.extension().string();
	if (!e.empty())
		e.erase(0, 1);
	std::transform(e.begin(), e.end(), e.begin(),
	               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return e;
}

bool wanted(const settings &s, const fs::path &p)
{
	return s.extensions.empty() || std::find(s.extensions.begin(), s.extensions.end(),
	                                         lower_extension(p)) != s.extensions.end();
}

// Adds what one folder holds: files to w, subfolders to pending.
void read_folder(const settings &s, const fs::path &rel, walk_result *w,
                 std::vector<fs::path> *pending, const file_status &target, bool have_target)
{
	std::vector<folder_entry> entries;
	if (list_folder(s.source, rel, &entries) != 0) {
		w->unreadable.push_back(
		    {rel, std::error_code(errno, std::generic_category()).message()});
		return;
	}
	for (const folder_entry &e : entries) {
		const fs::path name = rel / e.name;
		// The target folder inside the source holds this run's own output.
		if (e.is_folder && !(have_target && same_file(e.st, target)))
			pending->push_back(name);
		else if (e.is_file && wanted(s, name))
			w->files.push_back({name, e.size});
	}
}

} // namespace

std::string shown(const fs::path &p)
{
	return p.generic_u8string();
}

walk_result walk_source(const settings &s)
{
	walk_result w;
	file_status target;
	const bool have_target = query_path(s.target.c_str(), &target) == 0;
	std::vector<fs::path> pending{fs::path()};
	while (!pending.empty()) {
		const fs::path rel = pending.back();
		pending.pop_back();
		++w.folders;
		read_folder(s, rel, &w, &pending, target, have_target);
	}
	// Sorted by the paths as shown, the same order on every system.
	std::vector<std::pair<std::string, std::size_t>> keys;
	keys.reserve(w.files.size());
	for (std::size_t i = 0; i < w.files.size(); ++i)
		keys.emplace_back(shown(w.files[i].relative), i);
	std::sort(keys.begin(), keys.end());
	std::vector<source_file> sorted(keys.size());
	std::transform(keys.begin(), keys.end(), sorted.begin(),
	               [&w](const auto &k) { return std::move(w.files[k.second]); });
	w.files = std::move(sorted);
	return w;
}

std::size_t remove_leftovers(const settings &s)
{
	std::size_t n = 0;
	std::error_code ec;
	fs::recursive_directory_iterator it(s.target, fs::directory_options::skip_permission_denied,
	                                    ec);
	for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
		std::error_code ignored;
		if (!it->is_regular_file(ignored) || !is_temp_name(it->path()))
			continue;
		if (s.dry_run || fs::remove(it->path(), ignored))
			++n;
	}
	return n;
}
