# Compiler settings for one of the project's targets: warnings per compiler (errors
# with CR2TRIM_WERROR) and, with CR2TRIM_SANITIZE, AddressSanitizer and
# UndefinedBehaviorSanitizer that stop at their first finding (unless NO_SANITIZE is
# given, for code that is loaded into a sanitized program from outside).
function(cr2trim_target_options target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_SANITIZE" "" "")
  # Named on the command line even where it is the compiler's default, so that every
  # compiler and tool reading the compile commands sees the same language.
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${CR2TRIM_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wcast-qual -Wformat=2 -Wundef -Wnon-virtual-dtor -Wold-style-cast
      $<$<BOOL:${CR2TRIM_WERROR}>:-Werror>)
  endif()
  if(CR2TRIM_SANITIZE AND NOT arg_NO_SANITIZE)
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${flags})
    target_link_options(${target} PRIVATE ${flags})
  endif()
  if(CR2TRIM_TSAN AND NOT arg_NO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=thread)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# The hardening that distributions build their packages with, for the programs
# themselves: fortified string and I/O calls, a stack protector, read-only
# relocations bound at start-up.
function(cr2trim_hardening target)
  if(WIN32 OR MSVC OR CR2TRIM_SANITIZE OR CR2TRIM_TSAN)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fstack-protector-strong
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
endfunction()
