# Warnings for one target, per compiler; CR2TRIM_WERROR makes them errors.
function(cr2trim_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${CR2TRIM_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wcast-qual -Wformat=2 -Wundef -Wnon-virtual-dtor -Wold-style-cast
      $<$<BOOL:${CR2TRIM_WERROR}>:-Werror>)
  endif()
endfunction()
