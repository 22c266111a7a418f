# Compile options shared by every target of the project.
# Floating point stays exactly as written: no contraction into fused
# multiply-add, no fast-math, no host-specific instruction sets, so results
# are the same on every machine.
add_library(nivorel_options INTERFACE)
target_compile_options(nivorel_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Werror=unused-result
  -ffp-contract=off -fno-fast-math)
# g++ 12 reports -Wrestrict inside <string> for `"text" + std::string` at -O2
# and above (an overlap its own inlined memcpy cannot have); g++ 13 no longer
# does. Only that compiler is told to stay quiet about it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(nivorel_options INTERFACE -Wno-restrict)
endif()
# Every target of the project (libraries, module, tests, benchmarks) builds
# without warnings; a new one fails the build at the line that caused it
# ("error: ... [-Werror=...]"). Headers of GoogleTest and CPython are
# system headers, so their warnings never count. A build with a compiler
# the project is not checked with can turn this off.
option(NIVOREL_WERROR "Treat compiler warnings in the project's own code as errors" ON)
if(NIVOREL_WERROR)
  target_compile_options(nivorel_options INTERFACE -Werror)
endif()
if(NIVOREL_SANITIZE)
  target_compile_options(nivorel_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(nivorel_options INTERFACE -fsanitize=address,undefined)
endif()
if(NIVOREL_SANITIZE_THREAD)
  # ThreadSanitizer does not model atomic_thread_fence and g++ says so
  # (-Wtsan) where one is used: the acquire fence of the belief graph's
  # copy-on-write check, which pairs with the release of shared_ptr's count.
  target_compile_options(nivorel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(nivorel_options INTERFACE -fsanitize=thread)
endif()

# nivorel_library(NAME DIR DEPS...): a static library made of every .cpp
# below DIR. Folders gain files without edits to the build.
#
# Headers are included by their path below src/ ("frontend/ast/ast.hpp"), so
# each library publishes the src/ root as its own include scope: a target sees
# the headers of the libraries it links, and nivorel_options carries compile
# flags only. Which layer may include which is checked by
# scripts/check_layers.py (a CTest test).
function(nivorel_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_link_libraries(${name} PUBLIC nivorel_options ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE nivorel_options ${ARGN})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()
