// cr2trim-batch: the command line, read with CLI11 into a settings struct.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "batch.h"
#include "report.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef CR2TRIM_VERSION
#define CR2TRIM_VERSION "unknown"
#endif

namespace {

constexpr int usage_error = 2;

// Paths come in as the system's own bytes; on Windows as UTF-8, turned from UTF-16.
fs::path path_of(const std::string &arg)
{
#ifdef _WIN32
	return fs::u8path(arg);
#else
	return fs::path(arg);
#endif
}

// True when inner is outer or lies inside it, once both are made absolute.
bool inside(const fs::path &inner, const fs::path &outer)
{
	std::error_code ec;
	const fs::path a = fs::weakly_canonical(fs::absolute(inner, ec), ec);
	const fs::path b = fs::weakly_canonical(fs::absolute(outer, ec), ec);
	auto i = a.begin();
	for (auto j = b.begin(); j != b.end(); ++j, ++i)
		if (j->empty() && std::next(j) == b.end())
			break; // a trailing separator
		else if (i == a.end() || *i != *j)
			return false;
	return true;
}

std::vector<std::string> extension_list(const std::string &list)
{
	std::vector<std::string> out;
	std::string e;
	for (const char c : list + ",") {
		if (c != ',') {
			e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			continue;
		}
		if (!e.empty() && e[0] == '.')
			e.erase(0, 1);
		if (!e.empty())
			out.push_back(e);
		e.clear();
	}
	return out;
}

// A usage error: says what and how to get help, and gives the status for it.
int usage(const std::string &what)
{
	std::fprintf(stderr, "cr2trim-batch: %s\nRun with --help for more information.\n",
	             what.c_str());
	return usage_error;
}

// The options' values as given, before they are made settings (settings_of).
struct given {
	std::string source, target, report, ext;
	bool no_decode = false;
	bool no_sync = false;
};

// The folders, both required: SOURCE_FOLDER, TARGET_FOLDER.
void add_folders(CLI::App &app, given &g)
{
	app.add_option("SOURCE_FOLDER", g.source, "The recovered files; only ever read")
	    ->required();
	app.add_option("TARGET_FOLDER", g.target, "Where the repaired files go (made if missing)")
	    ->required();
}

// How the run goes: files at once, a dry run, the report, targets that exist, the
// progress line, the files taken.
void add_run_options(CLI::App &app, settings *s, given &g)
{
	app.add_option("-j,--jobs", s->jobs, "Files repaired at once (1 suits a card or a disk)")
	    ->check(CLI::Range(1, 256));
	app.add_flag("-n,--dry-run", s->dry_run,
	             "Read everything, write nothing, report what would be done");
	app.add_option("--report", g.report, "Write a CSV line per file to FILE");
	app.add_flag("--overwrite", s->overwrite, "Replace targets that exist (else left alone)");
	app.add_flag("-q,--quiet", s->quiet, "No progress line");
	app.add_option("--ext", g.ext, "Only files with these extensions, as cr2,nef (any case)");
}

// How each file is repaired: its cut, its preview, the check of a JPEG, and the wait
// for the disk.
void add_repair_options(CLI::App &app, settings *s, given &g)
{
	app.add_flag("--first-marker", s->first_marker,
	             "Cut every file at its first marker, exactly as cr2trim does, whatever its "
	             "format (for folders of CR2 files)");
	app.add_flag("--previews", s->previews,
	             "Also save each raw file's embedded JPEG beside it, as NAME.preview.jpg");
	app.add_flag("--no-decode", g.no_decode,
	             "Check JPEGs by their structure alone, without decoding them (faster)");
	app.add_flag("--no-sync", g.no_sync,
	             "Do not wait for the targets to reach the disk (for a scratch disk: a "
	             "power cut may leave some empty)");
}

// The settings that the values given say, into s.
void settings_of(const given &g, settings *s)
{
	s->source = path_of(g.source);
	s->target = path_of(g.target);
	s->report = g.report.empty() ? fs::path() : path_of(g.report);
	s->extensions = extension_list(g.ext);
	s->decode = !g.no_decode;
	s->sync = !g.no_sync;
}

// Reads the command line into s. Returns -1 to go on, else the status to end with.
int parse(int argc, char **argv, settings *s)
{
	CLI::App app{"Repair a whole folder of recovered raw files: cut the leading garbage "
	             "from every file under SOURCE_FOLDER into the same layout under "
	             "TARGET_FOLDER, check the structure of each result and report which "
	             "files came back whole.",
	             "cr2trim-batch"};
	app.set_version_flag("--version", "cr2trim-batch " CR2TRIM_VERSION);
	given g;
	add_folders(app, g);
	add_run_options(app, s, g);
	add_repair_options(app, s, g);
	try {
		app.parse(argc, argv);
	} catch (const CLI::Success &e) {
		return app.exit(e); // --help, --version
	} catch (const CLI::ParseError &e) {
		app.exit(e);
		return usage_error;
	}
	settings_of(g, s);
	return -1;
}

// The checks that CLI11 cannot make: folders that overlap, a report among the files.
int check_paths(const settings &s)
{
	std::error_code ec;
	if (!fs::is_directory(s.source, ec))
		return usage(shown_text(shown(s.source)) + " is not a folder");
	if (inside(s.source, s.target))
		return usage(inside(s.target, s.source) ? "TARGET_FOLDER is SOURCE_FOLDER"
		                                        : "TARGET_FOLDER holds SOURCE_FOLDER");
	if (!s.report.empty() && inside(s.report, s.source))
		return usage("the report must not go into SOURCE_FOLDER");
	if (!s.report.empty() && s.dry_run && inside(s.report, s.target))
		return usage(
		    "a dry run writes nothing under TARGET_FOLDER: put the report elsewhere");
	return -1;
}

int run(int argc, char **argv)
{
	try {
		settings s;
		int status = parse(argc, argv, &s);
		if (status < 0)
			status = check_paths(s);
		return status < 0 ? run_batch(s) : status;
	} catch (const std::exception &e) {
		// Out of memory, or a path the system cannot represent.
		std::fprintf(stderr, "cr2trim-batch: %s\n", e.what());
		return 1;
	}
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **wargv)
{
	// CLI11 reads UTF-8; the paths go back to UTF-16 through path_of.
	std::vector<std::string> args;
	for (int i = 0; i < argc; ++i) {
		const int n =
		    WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
		std::string a(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
		WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
		a.resize(a.size() - 1);
		args.push_back(a);
	}
	std::vector<char *> argv(args.size());
	std::transform(args.begin(), args.end(), argv.begin(),
	               [](std::string &a) { return a.data(); });
	SetConsoleOutputCP(CP_UTF8);
	return run(argc, argv.data());
}
#else
int main(int argc, char **argv)
{
	return run(argc, argv);
}
#endif
