# The lazily loading table model: loading windows, display roles, grouping adapter, editing and
# the record position of an edit.
corvel_library(corvel_rowwindows EXPORT_NAME RowWindows
  SOURCES rowwindows.cpp rowwindows_display.cpp rowwindows_grouping.cpp rowwindows_editing.cpp
    rowwindows_position.cpp
  HEADERS rowwindows.h
  LINKS corvel_values corvel_provider corvel_grouping norvane_core Qt6::Gui Qt6::Widgets)

corvel_test(tst_rowwindows LINKS corvel_rowwindows)
corvel_bench(model_bench LINKS corvel_rowwindows Qt6::Widgets)
