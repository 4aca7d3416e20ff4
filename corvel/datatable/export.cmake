# Export writers: CSV and XLSX (a ZIP package written with minizip and zlib; the worksheet
# compressed with ISA-L).
corvel_library(corvel_export EXPORT_NAME Export
  SOURCES export.cpp export_csv.cpp export_xlsx.cpp export_text.cpp export_text.h
          export_target.cpp export_target.h export_limits_p.h export_deflate.cpp export_deflate.h
  HEADERS export.h
  LINKS corvel_values Qt6::Core
  PRIVATE_LINKS PkgConfig::MINIZIP PkgConfig::ISAL ZLIB::ZLIB)

corvel_test(tst_export LINKS corvel_export PkgConfig::MINIZIP ZLIB::ZLIB)

# Reader checks: a helper writes the fixture files, and readers that nobody here wrote read them
# back (Python's csv and zipfile, openpyxl, LibreOffice).
if(CORVEL_BUILD_TESTS)
  add_executable(export_fixtures ${PROJECT_SOURCE_DIR}/tests/readers/export_fixtures.cpp)
  corvel_apply_warnings(export_fixtures)
  target_link_libraries(export_fixtures PRIVATE corvel_export)
  set(CORVEL_EXPORT_FIXTURE_DIR ${CMAKE_BINARY_DIR}/export_fixture_files)
  add_test(NAME export_fixtures COMMAND export_fixtures ${CORVEL_EXPORT_FIXTURE_DIR})
  set_tests_properties(export_fixtures PROPERTIES FIXTURES_SETUP corvel_export_files
    ENVIRONMENT "${CORVEL_SANITIZER_ENVIRONMENT}")
  foreach(check csv zipfile openpyxl libreoffice)
    add_test(NAME export_reader_${check}
      COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/readers/check_${check}.py
              ${CORVEL_EXPORT_FIXTURE_DIR}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(export_reader_${check} PROPERTIES
      FIXTURES_REQUIRED corvel_export_files
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1"
      SKIP_RETURN_CODE 77
      TIMEOUT 300)
  endforeach()
endif()

corvel_bench(export_bench LINKS corvel_export ZLIB::ZLIB)
if(CORVEL_BUILD_BENCH)
  pkg_check_modules(XLSXWRITER IMPORTED_TARGET xlsxwriter)
  if(XLSXWRITER_FOUND)
    add_executable(xlsxwriter_export ${PROJECT_SOURCE_DIR}/bench/peers/xlsxwriter_export.c)
    target_compile_options(xlsxwriter_export PRIVATE -Wall -Wextra -Wpedantic)
    target_link_libraries(xlsxwriter_export PRIVATE PkgConfig::XLSXWRITER)
  endif()
endif()
