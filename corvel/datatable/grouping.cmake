# The grouping engine: reducers, the grouped outline, toggles and aggregate refresh.
#   grouping.cpp          the public engine: builds, toggles, expand/collapse all, refresh
#   grouping_build.cpp    the pass over the rows that makes the groups
#   grouping_tally.cpp    the aggregates folded per group, application functions, the refresh
#   grouping_outline.cpp  paths, positions and collapse counts, outline entries, headers
corvel_library(corvel_grouping EXPORT_NAME Grouping
  SOURCES reducer.cpp grouping.cpp grouping_build.cpp grouping_tally.cpp grouping_outline.cpp
    reducer_p.h grouping_keys_p.h grouping_tree_p.h grouping_fold_p.h columnreader_p.h
    columnblock_p.h scratcharray_p.h reservedarray_p.h
  HEADERS reducer.h grouping.h
  LINKS corvel_values Qt6::Core)

corvel_test(tst_grouping LINKS corvel_grouping)
