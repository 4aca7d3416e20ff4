# The grid widget: construction, data sources, sort and filter push-down, grouping, pivot,
# editing, export and frozen columns. Applications link Corvel::Grid.
corvel_library(corvel_gridfront EXPORT_NAME Grid
  SOURCES gridfront.cpp gridfront_grouping.cpp gridfront_pivot.cpp gridfront_editing.cpp
  HEADERS gridfront.h
  LINKS corvel_rowwindows corvel_provider corvel_pinpane corvel_catalog corvel_pivot
        corvel_export norvane_core Qt6::Widgets)
add_library(Corvel::Grid ALIAS corvel_gridfront)

foreach(grid_test tst_gridfront tst_gridfront_grouping tst_gridfront_pivot tst_gridfront_editing
    tst_gridfront_sortheader)
  corvel_test(${grid_test} LINKS corvel_gridfront Qt6::Widgets)
  # Colours come from the token library of the build tree.
  if(TARGET ${grid_test})
    add_dependencies(${grid_test} norvane_tokens)
    target_compile_definitions(${grid_test} PRIVATE
      NORVANE_TOKENS_DIR="$<TARGET_FILE_DIR:norvane_tokens>")
  endif()
endforeach()
