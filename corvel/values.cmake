# The value rules, errors, records and row streams that every module uses.
corvel_library(corvel_values EXPORT_NAME Values
  SOURCES values.cpp rowrecord.cpp rowrecord_p.h recordblocks.cpp recordblocks_p.h arraymemory_p.h
    rowstream.cpp rowstream_p.h logging.cpp
  HEADERS values.h errors.h rowrecord.h rowstream.h logging.h
  LINKS Qt6::Core)

corvel_test(tst_values LINKS corvel_values)
corvel_test(tst_rowrecord LINKS corvel_values)
corvel_test(tst_recordblocks LINKS corvel_values)
