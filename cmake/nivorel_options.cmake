# Compile options shared by every target of the project.
# Floating point stays exactly as written: no contraction into fused
# multiply-add, no fast-math, no host-specific instruction sets, so results
# are the same on every machine.
add_library(nivorel_options INTERFACE)
target_compile_options(nivorel_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Werror=unused-result
  -ffp-contract=off -fno-fast-math)
target_include_directories(nivorel_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(NIVOREL_SANITIZE)
  target_compile_options(nivorel_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(nivorel_options INTERFACE -fsanitize=address,undefined)
endif()

# nivorel_library(NAME DIR DEPS...): a static library made of every .cpp
# below DIR. Folders gain files without edits to the build.
function(nivorel_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_link_libraries(${name} PUBLIC nivorel_options ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE nivorel_options ${ARGN})
  endif()
endfunction()
