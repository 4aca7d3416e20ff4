# The catalog registry: widget classes publish descriptors that tools can list.
corvel_library(corvel_catalog EXPORT_NAME Catalog
  SOURCES _catalog.cpp
  HEADERS _catalog.h
  LINKS Qt6::Core)

corvel_test(tst_catalog LINKS corvel_catalog)
