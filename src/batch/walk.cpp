// The walk of the source folder, and the clean-up of what an earlier run left behind.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <system_error>

#include "batch.h"
#include "names.h"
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
		else if ((e.is_file || e.is_special) && wanted(s, name))
			w->files.push_back({name, e.size, e.is_special});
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

namespace {

// In the folder dir of the target tree, at, removes the files that is_temp_name takes
// for an earlier run's (with count_only, only counts them), and adds the names of its
// subfolders of their own (no links) to subfolders. Returns how many such files.
std::size_t remove_temps_in(const folder_handle &dir, const fs::path &at, bool count_only,
                            std::vector<fs::path> *subfolders)
{
	std::vector<folder_entry> entries;
	if (list_folder_in(dir, at, &entries) != 0)
		return 0;
	std::size_t n = 0;
	for (const folder_entry &e : entries) {
		if (e.is_folder)
			subfolders->push_back(e.name);
		else if (e.is_file && is_temp_name(e.name) &&
		         (count_only || remove_in(dir, at, e.name) == 0))
			++n;
	}
	return n;
}

} // namespace

std::size_t remove_leftovers(const folder_handle &root, const fs::path &at, bool count_only)
{
	std::size_t n = 0;
	std::vector<fs::path> pending{fs::path()};
	while (!pending.empty()) {
		const fs::path rel = pending.back();
		pending.pop_back();
		const folder_handle dir = open_target_folder(root, at, rel, false);
		if (dir.is_none())
			continue;
		std::vector<fs::path> below;
		n += remove_temps_in(dir, at / rel, count_only, &below);
		std::transform(below.begin(), below.end(), std::back_inserter(pending),
		               [&rel](const fs::path &b) { return rel / b; });
	}
	return n;
}

void note_folded_names(const walk_result &w, batch_state *state, bool folds)
{
	const std::vector<source_file> &files = w.files;
	std::vector<std::pair<std::uint64_t, std::size_t>> keys(files.size());
	for (std::size_t i = 0; i < files.size(); ++i)
		keys[i] = {folded_hash(shown(files[i].relative)), i};
	// By hash, and within one hash in path order: the first of a name comes first.
	std::sort(keys.begin(), keys.end());
	state->folded_sources.clear();
	for (std::size_t k = 0; k < keys.size();) {
		std::size_t end = k + 1;
		while (end < keys.size() && keys[end].first == keys[k].first)
			++end;
		state->folded_sources.push_back(keys[k].first);
		// Names of one hash are the same name, but for a rare accident of the hash.
		for (std::size_t a = k + 1; folds && a < end; ++a) {
			const std::string name = folded_name(shown(files[keys[a].second].relative));
			for (std::size_t b = k; b < a; ++b)
				if (folded_name(shown(files[keys[b].second].relative)) == name) {
					state->same_target[&files[keys[a].second]] =
					    &files[keys[b].second];
					break;
				}
		}
		k = end;
	}
}
