korvex_fuzz(fuzz_string_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzStringList.cpp LIBS korvex_core)
