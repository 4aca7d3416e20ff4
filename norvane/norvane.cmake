# The core widget library stand-in: columns, the flat table model and the table widget.
corvel_library(norvane_core EXPORT_NAME NorvaneCore
  SOURCES qnorvanedatatablemodel.cpp qnorvanedatatable.cpp designtokens.cpp
  HEADERS columndefinition.h qnorvanedatatablemodel.h qnorvanedatatable.h designtokens.h
  LINKS corvel_values Qt6::Core Qt6::Gui Qt6::Widgets
  PRIVATE_LINKS ${CMAKE_DL_LIBS})

# The design tokens: a plug-in looked up at run time (see designtokens.h), never linked.
add_library(norvane_tokens MODULE ${CMAKE_CURRENT_LIST_DIR}/designtokens_library.cpp)
corvel_apply_warnings(norvane_tokens)
set_target_properties(norvane_tokens PROPERTIES CXX_VISIBILITY_PRESET hidden PREFIX "lib")
install(TARGETS norvane_tokens LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

corvel_test(tst_norvane LINKS norvane_core)
# The tests load the token library from the build tree.
if(TARGET tst_norvane)
  add_dependencies(tst_norvane norvane_tokens)
  target_compile_definitions(tst_norvane PRIVATE
    NORVANE_TOKENS_DIR="$<TARGET_FILE_DIR:norvane_tokens>")
endif()
