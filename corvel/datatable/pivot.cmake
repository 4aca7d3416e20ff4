# The pivot transform: a row set reshaped into a cross-tab.
corvel_library(corvel_pivot EXPORT_NAME Pivot
  SOURCES pivot.cpp pivot_heaparray_p.h pivot_keys.cpp pivot_keys_p.h radixsort_p.h reservedarray_p.h scratcharray_p.h
  HEADERS pivot.h
  LINKS corvel_grouping corvel_values Qt6::Core)

corvel_test(tst_pivot LINKS corvel_pivot)
corvel_bench(engines_bench LINKS corvel_grouping corvel_pivot)
