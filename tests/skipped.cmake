# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): says why each skipped test was
# skipped, from the file the tests wrote, so that the run's last lines tell.
#   cmake -DSKIPPED=FILE -P skipped.cmake
if(EXISTS "${SKIPPED}")
  file(STRINGS "${SKIPPED}" lines)
  list(LENGTH lines n)
  list(SORT lines)
  message("${n} tests skipped:")
  foreach(line IN LISTS lines)
    message("  ${line}")
  endforeach()
else()
  message("No test was skipped.")
endif()
