corvel_test(tst_model_grouping LINKS corvel_rowwindows Qt6::Widgets)
corvel_test(tst_model_display LINKS corvel_rowwindows Qt6::Widgets)
corvel_test(tst_model_editing LINKS corvel_rowwindows Qt6::Widgets)
corvel_bench(model_grouping_bench LINKS corvel_rowwindows Qt6::Widgets)
