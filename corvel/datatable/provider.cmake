# Row providers: the interface, the in-memory provider and the callback adapter.
corvel_library(corvel_provider EXPORT_NAME Provider
  SOURCES provider.cpp provider_textsort_p.h radixsort_p.h scratcharray_p.h
  HEADERS provider.h
  LINKS corvel_values Qt6::Core)

corvel_test(tst_provider LINKS corvel_provider)
corvel_bench(provider_bench LINKS corvel_provider)
