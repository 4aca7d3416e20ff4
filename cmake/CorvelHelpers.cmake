# Shared settings for every library, test and benchmark of the project.

# Leak detection is on in the sanitizer build: a leak in our code fails its test. The suppression
# file names only leaks inside third-party libraries.
set(CORVEL_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")

function(corvel_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CORVEL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# corvel_library(<target> EXPORT_NAME <name> SOURCES ... HEADERS ... LINKS ...)
# A shared library of the project, installed and exported as Corvel::<name>.
function(corvel_library target)
  cmake_parse_arguments(ARG "" "EXPORT_NAME" "SOURCES;HEADERS;LINKS;PRIVATE_LINKS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/ REGEX "^[^/]")
  list(TRANSFORM ARG_HEADERS PREPEND ${CMAKE_CURRENT_LIST_DIR}/ REGEX "^[^/]")
  add_library(${target} SHARED ${ARG_SOURCES} ${ARG_HEADERS})
  corvel_apply_warnings(${target})
  # The headers need C++20, also in an application's build.
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  if(ARG_EXPORT_NAME)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${ARG_EXPORT_NAME})
  endif()
  # Installed, the libraries find each other in their own folder, wherever the prefix is.
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} EXPORT CorvelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(header IN LISTS ARG_HEADERS)
    if(NOT IS_ABSOLUTE ${header})
      set(header ${CMAKE_CURRENT_LIST_DIR}/${header})
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${header})
    get_filename_component(dir ${rel} DIRECTORY)
    install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir})
  endforeach()
endfunction()

# corvel_test(<name> SOURCES ... LINKS ...): a QtTest program tests/<name>.cpp run by CTest.
function(corvel_test name)
  if(NOT CORVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/${name}.cpp)
  endif()
  if(NOT EXISTS ${ARG_SOURCES})
    message(WARNING "${name}: ${ARG_SOURCES} is missing; the test is not built")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  corvel_apply_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LINKS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${CORVEL_SANITIZER_ENVIRONMENT}")
endfunction()

# corvel_bench(<name> SOURCES ... LINKS ...): a benchmark program under bench/, not run by CTest.
function(corvel_bench name)
  if(NOT CORVEL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
  endif()
  if(NOT EXISTS ${ARG_SOURCES})
    message(WARNING "${name}: ${ARG_SOURCES} is missing; the benchmark is not built")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  corvel_apply_warnings(${name})
  target_link_libraries(${name} PRIVATE corvel_dataset ${ARG_LINKS})
endfunction()
