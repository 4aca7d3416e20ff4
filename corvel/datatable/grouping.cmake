# The grouping engine: reducers, the grouped outline, toggles and aggregate refresh.
corvel_library(corvel_grouping EXPORT_NAME Grouping
  SOURCES reducer.cpp grouping.cpp reducer_p.h grouping_keys_p.h columnreader_p.h columnblock_p.h
    scratcharray_p.h
  HEADERS reducer.h grouping.h
  LINKS corvel_values Qt6::Core)

corvel_test(tst_grouping LINKS corvel_grouping)
