# Installs the build into a fresh prefix, builds the application of the README's "Use" section
# against it (this folder's CMakeLists.txt) and runs it with no library path set, so installed
# libraries must find each other.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DGENERATOR=...] [-DCXX_COMPILER=...]
#         [-DCOMPILER_LAUNCHER=...] [-DSANITIZE=ON] -P check_install.cmake

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result})")
  endif()
endfunction()

# The text of the first fenced block of the given language in section, without its fences.
function(fenced_block section language out)
  string(FIND "${section}" "```${language}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md: no ${language} block in its Use section")
  endif()
  string(LENGTH "```${language}\n" fence)
  math(EXPR start "${start} + ${fence}")
  string(SUBSTRING "${section}" ${start} -1 rest)
  string(FIND "${rest}" "\n```" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out} "${block}\n" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(parts ${WORK_DIR}/readme)
run_step("Installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The Use section: from its heading to the next one.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Use\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no Use section")
endif()
string(SUBSTRING "${readme}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 section)
string(FIND "${section}" "\n## " end)
string(SUBSTRING "${section}" 0 ${end} section)

# The snippet's #include lines go to the top of main.cpp, the rest into main().
fenced_block("${section}" cpp snippet)
string(REGEX MATCHALL "#include [^\n]*\n" includes "${snippet}")
string(REGEX REPLACE "#include [^\n]*\n" "" body "${snippet}")
list(JOIN includes "" includes)
file(WRITE ${parts}/readme_includes.h "${includes}")
file(WRITE ${parts}/readme_use.inc "${body}")
fenced_block("${section}" cmake cmake_lines)
file(WRITE ${parts}/readme_use.cmake "${cmake_lines}")

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install -B ${WORK_DIR}/build
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH=${prefix} -DCORVEL_README_PARTS=${parts})
if(GENERATOR)
  list(APPEND configure -G ${GENERATOR})
endif()
if(CXX_COMPILER)
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(COMPILER_LAUNCHER)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${COMPILER_LAUNCHER})
endif()
# Libraries built with the sanitizers need an application built with them.
if(SANITIZE)
  list(APPEND configure "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined"
                        "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
run_step("Configuring the application" ${configure})
run_step("Building the application" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run_step("Running the application"
         ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen
         ${WORK_DIR}/build/app)
