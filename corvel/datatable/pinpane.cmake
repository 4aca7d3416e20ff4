# The frozen-column view: a table view whose leftmost columns stay while the others scroll.
corvel_library(corvel_pinpane EXPORT_NAME PinPane
  SOURCES pinpane.cpp
  HEADERS pinpane.h
  LINKS Qt6::Widgets)

corvel_test(tst_pinpane LINKS corvel_pinpane)

if(CORVEL_BUILD_EXAMPLES)
  # Shows a pinned view scrolled right and down, and can save a picture of it.
  add_executable(frozen_columns ${PROJECT_SOURCE_DIR}/examples/frozen_columns.cpp)
  corvel_apply_warnings(frozen_columns)
  target_link_libraries(frozen_columns PRIVATE corvel_pinpane)
endif()
