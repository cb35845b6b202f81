// What the folder program's temporary files have in common on every system: their
// names, and throwing one away.
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "system.h"

namespace {

constexpr const char temp_prefix[] = ".cr2trim-";
constexpr const char temp_suffix[] = ".part";
constexpr std::size_t temp_digits = 16;

} // namespace

std::filesystem::path temp_name()
{
	// A run, a thread and a moment each give other digits.
	thread_local std::mt19937_64 gen{std::random_device{}()};
	char digits[temp_digits + 1];
	std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(gen()));
	return std::string(temp_prefix) + digits + temp_suffix;
}

bool is_temp_name(const std::filesystem::path &name)
{
	const std::string s = name.filename().u8string();
	const std::size_t p = sizeof temp_prefix - 1;
	const std::size_t q = sizeof temp_suffix - 1;
	return s.size() == p + temp_digits + q && s.compare(0, p, temp_prefix) == 0 &&
	       s.compare(p + temp_digits, q, temp_suffix) == 0 &&
	       s.find_first_not_of("0123456789abcdef", p) == p + temp_digits;
}

void discard_temp(temp_file *t)
{
	static_cast<void>(close_temp(t));
	remove_temp(*t);
}

temp_file::temp_file(temp_file &&o) noexcept
    : path(std::exchange(o.path, {})), stream(std::exchange(o.stream, nullptr)),
      fd(std::exchange(o.fd, -1)), st(o.st), in(std::move(o.in)), name(std::exchange(o.name, {}))
{
}

temp_file &temp_file::operator=(temp_file &&o) noexcept
{
	temp_file taken(std::move(o));
	std::swap(path, taken.path);
	std::swap(stream, taken.stream);
	std::swap(fd, taken.fd);
	std::swap(st, taken.st);
	std::swap(in, taken.in);
	std::swap(name, taken.name);
	return *this; // what was here goes with taken
}

temp_file::~temp_file()
{
	discard_temp(this);
}
