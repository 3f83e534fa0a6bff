korvex_fuzz(fuzz_string_functions SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzStringFunctions.cpp LIBS korvex_core)
