# One place for every compile option: each target links tavrin_options.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

option(TAVRIN_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVRIN_TSAN "Build with ThreadSanitizer" OFF)
option(TAVRIN_WERROR "Treat warnings as errors" OFF)
option(TAVRIN_FUZZ "Build the libFuzzer targets in fuzz/ (clang, with TAVRIN_ASAN)" OFF)
option(TAVRIN_CCACHE "Compile through ccache when it is installed" ON)

# A compiler cache speeds up rebuilds where one is installed; nothing needs
# it. A launcher given on the command line or in the environment wins.
if(TAVRIN_CCACHE AND NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER AND NOT DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
  find_program(TAVRIN_CCACHE_PROGRAM ccache)
  if(TAVRIN_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${TAVRIN_CCACHE_PROGRAM})
  endif()
endif()

if(TAVRIN_ASAN AND TAVRIN_TSAN)
  message(FATAL_ERROR "TAVRIN_ASAN and TAVRIN_TSAN cannot be combined")
endif()
if(TAVRIN_FUZZ AND NOT TAVRIN_ASAN)
  message(FATAL_ERROR "The fuzz targets run under ASan + UBSan: TAVRIN_FUZZ needs TAVRIN_ASAN")
endif()
if(TAVRIN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TAVRIN_FUZZ needs clang (libFuzzer); use the \"asan\" or \"fuzz\" preset")
endif()

add_library(tavrin_options INTERFACE)
target_compile_features(tavrin_options INTERFACE cxx_std_20)
target_compile_options(tavrin_options INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
# gcc reports a narrowing conversion inside braces as a warning, clang as an
# error; the sanitized builds use clang, the others gcc, and both must take
# the same code. Clang still shows it as a warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(tavrin_options INTERFACE -Wno-error=c++11-narrowing)
endif()
if(TAVRIN_WERROR)
  target_compile_options(tavrin_options INTERFACE -Werror)
endif()

include(CheckCXXSourceCompiles)
function(tavrin_require_sanitizer flags)
  set(CMAKE_REQUIRED_FLAGS "${flags}")
  separate_arguments(link_list UNIX_COMMAND "${flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${link_list})
  unset(TAVRIN_SANITIZER_WORKS CACHE)
  check_cxx_source_compiles("int main() { return 0; }" TAVRIN_SANITIZER_WORKS)
  if(NOT TAVRIN_SANITIZER_WORKS)
    message(FATAL_ERROR "The compiler cannot build with ${flags}")
  endif()
endfunction()

if(TAVRIN_ASAN)
  set(_san "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
  tavrin_require_sanitizer("${_san}")
  separate_arguments(_san_list UNIX_COMMAND "${_san}")
  target_compile_options(tavrin_options INTERFACE ${_san_list})
  target_link_options(tavrin_options INTERFACE ${_san_list})
  if(TAVRIN_FUZZ)
    # fuzz/ adds the coverage instrumentation to the code its targets reach.
    tavrin_require_sanitizer("-fsanitize=fuzzer-no-link,address,undefined")
  endif()
elseif(TAVRIN_TSAN)
  set(_san "-fsanitize=thread -fno-omit-frame-pointer")
  tavrin_require_sanitizer("${_san}")
  separate_arguments(_san_list UNIX_COMMAND "${_san}")
  target_compile_options(tavrin_options INTERFACE ${_san_list})
  target_link_options(tavrin_options INTERFACE ${_san_list})
endif()
