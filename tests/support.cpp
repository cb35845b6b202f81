// The tests' helpers that work on every system: bytes, files, scratch folders.
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#ifndef CR2TRIM_SAMPLES
#error "CR2TRIM_SAMPLES must name the folder of the real sample files"
#endif

bool under_ci()
{
	const char *ci = std::getenv("CI");
	return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 &&
	       std::strcmp(ci, "0") != 0;
}

namespace {

// Writes why each skipped test was skipped into the file CR2TRIM_SKIPPED names, a line
// each, for the test run's last lines.
class skip_recorder : public testing::EmptyTestEventListener {
	void OnTestEnd(const testing::TestInfo &info) override
	{
		const char *file = std::getenv("CR2TRIM_SKIPPED");
		const testing::TestResult *r = info.result();
		if (file == nullptr || r == nullptr || !r->Skipped())
			return;
		std::string why;
		for (int i = 0; i < r->total_part_count(); ++i)
			if (r->GetTestPartResult(i).skipped())
				why = r->GetTestPartResult(i).message();
		std::ofstream out(file, std::ios::app);
		out << info.test_suite_name() << "." << info.name() << ": " << why << "\n";
	}
};

const bool recording = [] {
	testing::UnitTest::GetInstance()->listeners().Append(new skip_recorder);
	return true;
}();

} // namespace

bytes text(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

bytes concat(const bytes &a, const bytes &b)
{
	bytes r = a;
	r.insert(r.end(), b.begin(), b.end());
	return r;
}

bytes repeated(unsigned char byte, std::size_t n)
{
	return bytes(n, byte);
}

bytes random_bytes(std::size_t n, std::uint32_t seed)
{
	std::mt19937 gen(seed);
	bytes r(n);
	for (auto &b : r)
		b = static_cast<unsigned char>(gen());
	return r;
}

bytes without_marker(bytes data)
{
	for (std::size_t i = 0; i + 2 < data.size(); ++i)
		if (data[i] == 'I' && data[i + 1] == 'I' && data[i + 2] == '*')
			data[i + 2] = 0;
	return data;
}

bytes with_marker_at(bytes data, std::size_t at)
{
	const char marker[] = "II*";
	for (std::size_t i = 0; i < 3 && at + i < data.size(); ++i)
		data[at + i] = static_cast<unsigned char>(marker[i]);
	return data;
}

std::FILE *stream_of(const bytes &data)
{
	std::FILE *f = std::tmpfile();
	if (f != nullptr) {
		if (!data.empty())
			std::fwrite(data.data(), 1, data.size(), f);
		std::rewind(f);
	}
	return f;
}

bytes contents(std::FILE *stream)
{
	std::fflush(stream);
	std::rewind(stream);
	bytes r;
	for (int c; (c = std::fgetc(stream)) != EOF;)
		r.push_back(static_cast<unsigned char>(c));
	return r;
}

void write_file(const std::filesystem::path &path, const bytes &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()),
	        static_cast<std::streamsize>(data.size()));
	ASSERT_TRUE(f.good()) << "cannot write " << path;
}

bytes read_file(const std::filesystem::path &path)
{
	std::ifstream f(path, std::ios::binary);
	return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void ScratchTest::SetUp()
{
	std::random_device seed;
	std::mt19937_64 gen(seed());
	for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
		const std::filesystem::path d = std::filesystem::temp_directory_path() /
		                                ("cr2trim-test-" + std::to_string(gen()));
		std::error_code ec;
		if (std::filesystem::create_directory(d, ec))
			dir = d;
	}
	ASSERT_FALSE(dir.empty()) << "cannot make a scratch folder";
}

void ScratchTest::TearDown()
{
	more_dirs.push_back(dir);
	for (const auto &d : more_dirs) {
		std::error_code ec;
		// Give back permissions a test took away, so that everything can be removed.
		for (auto &e : std::filesystem::recursive_directory_iterator(d, ec))
			std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
			                             std::filesystem::perm_options::add, ec);
		std::filesystem::remove_all(d, ec);
	}
}

std::filesystem::path samples_dir()
{
	std::error_code ec;
	const std::filesystem::path p = CR2TRIM_SAMPLES;
	return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path();
}

// Reads RFC 4180 CSV: quoted fields may hold commas, quotes and line ends.
std::vector<std::vector<std::string>> parse_csv(const std::string &text)
{
	std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
	bool quoted = false;
	for (std::size_t i = 0; i < text.size(); ++i) {
		const char c = text[i];
		std::string &field = rows.back().back();
		if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
			field += '"';
			++i;
		} else if (c == '"') {
			quoted = !quoted;
		} else if (!quoted && c == ',') {
			rows.back().emplace_back();
		} else if (!quoted && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
			rows.emplace_back(1);
			++i;
		} else {
			field += c;
		}
	}
	if (rows.back().size() == 1 && rows.back()[0].empty())
		rows.pop_back();
	return rows;
}

report_rows read_report(const std::filesystem::path &path, const std::filesystem::path &source)
{
	const bytes raw = read_file(path);
	const auto rows = parse_csv(std::string(raw.begin(), raw.end()));
	report_rows out;
	if (rows.empty())
		return out;
	const std::string prefix = source.generic_string() + "/";
	for (std::size_t i = 1; i < rows.size(); ++i) {
		std::map<std::string, std::string> fields;
		for (std::size_t j = 0; j < rows[0].size() && j < rows[i].size(); ++j)
			fields[rows[0][j]] = rows[i][j];
		out[fields["source"].substr(prefix.size())] = fields;
	}
	return out;
}
