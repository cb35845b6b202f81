# The page's module, for CMakeLists.txt under Emscripten (web/build runs it): the library
# from its own source list, web/api.cpp and the reads it asks for, as one JavaScript file
# (cr2trim-module.js) with the WebAssembly inside it and plain C exports (web/exports).

# The JPEG decoder where web/libjpeg has built libjpeg (by default into this build's
# folder); else the structure alone decides, as cr2trim-batch --no-decode does.
set(CR2TRIM_LIBJPEG ${CMAKE_BINARY_DIR}/libjpeg CACHE PATH
  "The folder where web/libjpeg built libjpeg for the page's module")
set(module_libjpeg ${CR2TRIM_LIBJPEG}/libjpeg.a)
if(EXISTS ${module_libjpeg})
  set(module_decoder src/core/formats/decode_libjpeg.cpp web/thumbnail.cpp)
else()
  message(WARNING "no libjpeg in ${CR2TRIM_LIBJPEG} (web/libjpeg builds it): "
    "the module will not decode JPEGs")
  set(module_decoder src/core/formats/decode_none.cpp web/thumbnail_none.cpp)
  set(module_libjpeg)
endif()

add_executable(cr2trim-module ${cr2trim_core_sources} ${cr2trim_preview_sources}
  web/api.cpp web/seek.cpp ${module_decoder})
set_target_properties(cr2trim-module PROPERTIES
  CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF SUFFIX .js)
target_include_directories(cr2trim-module PRIVATE ${cr2trim_core_include})
if(module_libjpeg)
  target_include_directories(cr2trim-module SYSTEM PRIVATE ${CR2TRIM_LIBJPEG})
  target_link_libraries(cr2trim-module PRIVATE ${module_libjpeg})
endif()

# The same flags whatever the build type (no -DNDEBUG, no -g): the page's bytes depend on
# the sources alone, and no path of the folders it is built from gets into them.
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config} "")
endforeach()
target_compile_options(cr2trim-module PRIVATE -O2 -Wall -Werror
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

file(STRINGS web/exports exports REGEX "^_")
list(JOIN exports , exports)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS web/exports)
# Compiled at once from the bytes it carries: compiled as it loads, it would first try to
# fetch its own data: URL, which the page's policy refuses (and reports). The lists go
# without brackets, which a shell would take for a pattern.
target_link_options(cr2trim-module PRIVATE -O2
  "SHELL:--js-library ${PROJECT_SOURCE_DIR}/web/read.js"
  -sMODULARIZE=1 -sEXPORT_NAME=createCr2trim -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1
  -sENVIRONMENT=web,worker,node -sWASM_ASYNC_COMPILATION=0 -sEXPORTED_FUNCTIONS=${exports}
  -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString,stringToUTF8,lengthBytesUTF8,HEAPU8)
set_property(TARGET cr2trim-module APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/web/read.js)
