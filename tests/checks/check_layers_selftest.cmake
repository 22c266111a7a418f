# Runs scripts/check_layers.py on a small tree written here: clean first,
# then with one upward include, then with a cycle between two folders. The
# checker must accept the first and reject the others, naming the fault.
#   cmake -DPYTHON=... -DCHECKER=... -DWORK=dir -P check_layers_selftest.cmake
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/src/util/base.hpp" "#pragma once\n")
file(WRITE "${WORK}/src/frontend/tree/tree.hpp" "#pragma once\n#include \"util/base.hpp\"\n")
file(WRITE "${WORK}/src/core/run.cpp"
     "#include \"frontend/tree/tree.hpp\"\n// #include \"python/module.hpp\"\n#include <vector>\n")

function(run_checker expect_rc expect_text)
  execute_process(COMMAND "${PYTHON}" "${CHECKER}" ${ARGN} "${WORK}/src"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "checker exit ${rc}, expected ${expect_rc}:\n${out}${err}")
  endif()
  if(expect_text AND NOT out MATCHES "${expect_text}")
    message(FATAL_ERROR "checker output lacks '${expect_text}':\n${out}")
  endif()
endfunction()

run_checker(0 "" --folder-cycles)

# One upward include: util reaching into core.
file(WRITE "${WORK}/src/util/bad.hpp" "#pragma once\n\n#include \"core/run.hpp\"\n")
run_checker(1 "util/bad.hpp:3: layer 'util' includes 'core/run.hpp'")
file(REMOVE "${WORK}/src/util/bad.hpp")
run_checker(0 "")

# Two folders of one layer including each other.
file(WRITE "${WORK}/src/ir/a/a.hpp" "#pragma once\n#include \"ir/b/b.hpp\"\n")
file(WRITE "${WORK}/src/ir/b/b.cpp" "#include \"ir/a/a.hpp\"\n")
run_checker(0 "")
run_checker(1 "folders include each other: ir/a, ir/b" --folder-cycles)
