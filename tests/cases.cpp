/*
 * Reads the tab-separated case table and turns recipes into file bytes. A recipe is a
 * space-separated list of pieces; build_recipe passes each to piece, which generates filler,
 * decodes hex or copies a range of a sample, and joins the results in order. Generated pieces are
 * the same on every run, so a case's cut offset stays valid.
 */
#include "cases.h"

#include <fstream>
#include <sstream>

namespace {

// An empty field between two separators is kept, one after the last is dropped: "a::b" gives three
// parts, "hex:" only one.
std::vector<std::string> split(const std::string &s, char sep)
{
	std::vector<std::string> parts;
	std::stringstream in(s);
	for (std::string p; std::getline(in, p, sep);)
		parts.push_back(p);
	return parts;
}

// The bytes of xorshift32 from seed: the page's tests make the same.
bytes xorshift_bytes(std::size_t n, std::uint32_t seed)
{
	bytes b(n);
	// A state of 0 would stay 0 through every shift and xor, so seed 0 runs as seed 1.
	std::uint32_t x = seed == 0 ? 1 : seed;
	for (auto &v : b) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		v = static_cast<unsigned char>(x & 0xFF);
	}
	return b;
}

bytes sentence(std::size_t n)
{
	static const std::string s = "Recovered by a carver, cluster after cluster. ";
	bytes b(n);
	for (std::size_t i = 0; i < n; ++i)
		b[i] = static_cast<unsigned char>(s[i % s.size()]);
	return b;
}

// One piece of a recipe.
bool piece(const std::string &p, const std::filesystem::path &samples, bytes *out)
{
	const std::vector<std::string> f = split(p, ':');
	if (f.size() >= 2 &&
	    (f[0] == "zeros" || f[0] == "ff" || f[0] == "text" || f[0] == "random")) {
		const auto n = static_cast<std::size_t>(std::stoull(f[1]));
		// Only random needs a third field, its seed; without one the piece fails.
		if (f[0] == "random")
			*out = f.size() == 3
			           ? xorshift_bytes(n, static_cast<std::uint32_t>(std::stoul(f[2])))
			           : bytes();
		else
			*out = f[0] == "text" ? sentence(n) : repeated(f[0] == "ff" ? 0xFF : 0, n);
		return f[0] != "random" || f.size() == 3;
	}
	if (f.size() == 2 && f[0] == "hex") {
		out->clear();
		for (std::size_t i = 0; i + 1 < f[1].size(); i += 2)
			out->push_back(
			    static_cast<unsigned char>(std::stoul(f[1].substr(i, 2), nullptr, 16)));
		return f[1].size() % 2 == 0;
	}
	const std::size_t at = p.find('@');
	const std::filesystem::path file = samples / p.substr(0, at);
	if (!std::filesystem::is_regular_file(file))
		return false;
	bytes all = read_file(file);
	std::size_t from = 0;
	std::size_t to = all.size();
	// Either end of the range may be left out: "@:100" takes the first 100 bytes, "@100:" all from
	// 100 on. An end past the file is clamped; a start past the end gives no bytes, yet succeeds.
	if (at != std::string::npos) {
		const std::string range = p.substr(at + 1);
		const std::size_t colon = range.find(':');
		if (colon == std::string::npos)
			return false;
		if (colon > 0)
			from = static_cast<std::size_t>(std::stoull(range.substr(0, colon)));
		if (colon + 1 < range.size())
			to = std::min(
			    to, static_cast<std::size_t>(std::stoull(range.substr(colon + 1))));
	}
	*out = from <= to ? bytes(all.begin() + static_cast<long>(from),
	                          all.begin() + static_cast<long>(to))
	                  : bytes();
	return true;
}

} // namespace

std::vector<cut_case> read_cut_cases(const std::filesystem::path &path)
{
	std::vector<cut_case> cases;
	std::ifstream in(path);
	EXPECT_TRUE(in.good()) << path;
	for (std::string line; std::getline(in, line);) {
		if (line.empty() || line[0] == '#')
			continue;
		const std::vector<std::string> f = split(line, '\t');
		EXPECT_EQ(f.size(), 5u) << line;
		// EXPECT_EQ does not stop the function, so a short line must be skipped before its fields
		// are indexed.
		if (f.size() != 5)
			continue;
		cases.push_back({f[0], f[1], std::stoll(f[2]), f[3], f[4]});
	}
	return cases;
}

bool build_recipe(const std::string &recipe, const std::filesystem::path &samples, bytes *out)
{
	out->clear();
	for (const std::string &p : split(recipe, ' ')) {
		// Doubled spaces give empty pieces.
		if (p.empty())
			continue;
		bytes b;
		if (!piece(p, samples, &b))
			return false;
		out->insert(out->end(), b.begin(), b.end());
	}
	return true;
}
